#pragma once
// A progress bar drawn from a fill bitmap: black background, the filled share
// covered by copies of the bitmap, and a white text centred over it. With a
// bitmap set, the control's shape is the bitmap's rectangle minus its pure
// black pixels.
#include <QImage>
#include <QProgressBar>
#include <QString>

namespace ui {

class CProgressCtrlST : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressCtrlST(QWidget* parent = nullptr);

    // Skin number of the fill bitmap (0 or a missing image: the plain look).
    void SetBitmap(int number);
    void SetBitmapImage(const QImage& image);
    void SetRange(int lower, int upper);
    // Clamped into [lower, upper].
    void SetPos(int position);
    void SetText(const QString& text);

    int pos() const { return position_; }
    QString barText() const { return text_; }
    // The filled percentage as the control draws it.
    int FilledPercent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyShape();

    int lower_ = 0;
    int upper_ = 100;
    int rangeWidth_ = 100;
    int position_ = 0;
    QString text_;
    QImage bitmap_;
    // The fill drawn at twice the size for screens with more device pixels
    // (loaded on the first paint there; null when there is none).
    int bitmapNumber_ = 0;
    QImage sharpBitmap_;
    bool sharpLoaded_ = false;
};

}  // namespace ui
