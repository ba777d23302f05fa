/*
 * Paints the label's text cut in its middle to the contents width, recomputed on every paint;
 * SetWholeText and each resize refresh the tool tip, which holds the whole text only while the
 * shown text is cut.
 */
#include "ui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Plain text, so the characters measured and elided are the ones painted.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::SetWholeText(const QString& text) {
    setText(text);
    UpdateToolTip();
}

QString ElidedLabel::displayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), displayedText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void ElidedLabel::UpdateToolTip() {
    setToolTip(displayedText() == text() ? QString() : text());
}

}  // namespace ui
