/*
 * Draws a progress bar from a fill bitmap. SetRange and SetPos keep a clamped position, and
 * FilledPercent turns it into a share from 0 to 100. paintEvent covers that share of the inset
 * area with copies of the bitmap, then draws the text. Without a bitmap the stock QProgressBar
 * paints instead. A twice-size bitmap is looked up once, on the first paint on a high-density
 * screen, from the skin number SetBitmap recorded.
 */
#include "ui/CProgressCtrlST.h"

#include <QPainter>
#include <cstdlib>

#include "ui/SkinImages.h"

namespace ui {

CProgressCtrlST::CProgressCtrlST(QWidget* parent) : QProgressBar(parent) {
    // The base range matches the default lower_ 0 and upper_ 100. The bar's own text is hidden
    // because paintEvent draws text_ itself.
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(false);
}

void CProgressCtrlST::SetBitmap(int number) {
    SetBitmapImage(LoadSkinImage(number));
    // Stored after SetBitmapImage, which resets the number to 0 for images given directly.
    bitmapNumber_ = number;
}

void CProgressCtrlST::SetBitmapImage(const QImage& image) {
    bitmap_ = image;
    bitmapNumber_ = 0;
    sharpBitmap_ = QImage();
    sharpLoaded_ = false;
    update();
}

void CProgressCtrlST::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    // At least 1, so FilledPercent never divides by zero when lower equals upper.
    rangeWidth_ = std::max(1, std::abs(upper - lower));
    QProgressBar::setRange(std::min(lower, upper), std::max(lower, upper));
    if (!bitmap_.isNull()) {
        ApplyShape();
    }
}

void CProgressCtrlST::ApplyShape() {
    QRegion shape = RegionWithoutColour(bitmap_, qRgb(0, 0, 0));
    if (!shape.isEmpty()) {
        setMask(shape);
    }
}

void CProgressCtrlST::SetPos(int position) {
    position_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
    QProgressBar::setValue(position_);
    update();
}

void CProgressCtrlST::SetText(const QString& text) {
    text_ = text;
    update();
}

int CProgressCtrlST::FilledPercent() const {
    // Example: a range of -50..50 at position 0 gives (50 + 0) * 100 / 100 = 50.
    long long share = (static_cast<long long>(std::abs(lower_)) + position_) * 100 / rangeWidth_;
    return static_cast<int>(std::clamp<long long>(share, 0, 100));
}

void CProgressCtrlST::paintEvent(QPaintEvent* event) {
    if (bitmap_.isNull()) {
        QProgressBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRect area = rect();
    painter.fillRect(area, Qt::black);
    area.adjust(1, 1, -1, -1);
    const int percent = FilledPercent();
    if (devicePixelRatioF() > 1.0 && !sharpLoaded_) {
        sharpLoaded_ = true;
        QImage sharp = LoadSkinImage(bitmapNumber_, 2.0);
        if (sharp.devicePixelRatio() > 1.0) {
            sharpBitmap_ = sharp;
        }
    }
    const QImage& fill =
        devicePixelRatioF() > 1.0 && !sharpBitmap_.isNull() ? sharpBitmap_ : bitmap_;
    const QSize step = fill.deviceIndependentSize().toSize();
    painter.save();
    if (orientation() == Qt::Horizontal) {
        // Example: a 200-pixel-wide bar has a 198-pixel area, so 40 percent fills 79 pixels from
        // the left, and the clip cuts off the last tile.
        QRect filled(area.left(), area.top(), area.width() * percent / 100, area.height());
        painter.setClipRect(filled);
        for (int x = filled.left(); x < filled.right() + 1; x += step.width()) {
            painter.drawImage(QPoint(x, filled.top()), fill);
        }
    } else {
        int h = area.height() * percent / 100;
        QRect filled(area.left(), area.bottom() + 1 - h, area.width(), h);
        painter.setClipRect(filled);
        for (int y = filled.top(); y < filled.bottom() + 1; y += step.height()) {
            painter.drawImage(QPoint(filled.left(), y), fill);
        }
    }
    painter.restore();
    if (!text_.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
    }
}

}  // namespace ui
