#pragma once
// A one-line static whose text, when wider than the static, is shown with its
// middle left out ("/home/user/…/Games/Package"), so that both the start and
// the end of a path stay readable. text() stays whole, and the whole text is
// the tool tip while part of it is left out.
#include <QLabel>

namespace ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Replaces QLabel::setText for this static: keeps the tool tip in step.
    void SetWholeText(const QString& text);
    // What the static shows at its current width and font.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();
};

}  // namespace ui
