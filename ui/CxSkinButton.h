#pragma once
// A button drawn from bitmaps: one per state (normal, pressed, hovered,
// disabled, focused) and an optional mask whose white pixels lie outside the
// button. The mask shapes the button window, so clicks there reach whatever
// lies behind, and makes the images transparent there.
#include <QAbstractButton>
#include <QColor>
#include <QImage>

namespace ui {

class CxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
    enum DrawMode { kNaturalSize = 0, kStretched = 1, kTiled = 2 };

    explicit CxSkinButton(QWidget* parent = nullptr, Kind kind = kPushButton);
    ~CxSkinButton() override;

    // Loads the images by skin number (0: none). A disabled number of 0 uses the
    // normal image. Draw mode below 0 becomes 0, above 1 becomes 2; a negative
    // focus margin becomes 0. In natural-size mode the button takes the mask's size.
    void SetSkin(int normal, int down, int over, int disabled, int focus, int mask,
                 int drawMode = kStretched, int border = 0, int focusMargin = 0);

    Kind kind() const { return kind_; }
    bool hovering() const { return hover_; }
    int drawMode() const { return drawMode_; }
    void SetTextColor(const QColor& color);
    // The shape built from the mask (empty when there is none).
    QRegion shapeRegion() const { return region_; }

    // Which image the last paint used; for tests and the screenshot tool.
    enum class Face { kFill, kNormal, kDown, kOver, kDisabled, kFocus };
    Face lastFace() const { return lastFace_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void DrawImage(QPainter& painter, const QImage& image, const QRect& rect) const;
    void LoadSharpFaces();

    // The faces drawn at twice the size, for screens with more than one
    // device pixel per pixel: loaded on the first paint there; a null one
    // falls back to the face above.
    struct SharpFaces {
        QImage normal;
        QImage down;
        QImage disabled;
        QImage over;
        QImage focus;
        bool loaded = false;
    };

    Kind kind_;
    bool hover_ = false;
    QImage normal_;
    QImage down_;
    QImage disabled_;
    QImage mask_;
    QImage over_;
    QImage focus_;
    SharpFaces sharp_;
    int numbers_[5] = {};  // normal, down, disabled, over, focus
    int maskNumber_ = 0;
    int focusMargin_ = 0;
    QColor textColor_;
    QRegion region_;
    int border_ = 0;
    int drawMode_ = kStretched;
    Face lastFace_ = Face::kFill;
};

}  // namespace ui
