/*
 * Paints a button from per-state skin images. SetSkin loads the faces and the optional mask; the
 * mask cuts the widget's shape and makes the masked pixels of the faces transparent. paintEvent
 * picks one face by state, checking disabled first, then pressed or checked, then hover, focus and
 * normal, and draws it in the chosen mode. The mouse overrides track hover. Twice-size faces are
 * loaded on the first high-density paint, from the skin numbers SetSkin kept.
 */
#include "ui/CxSkinButton.h"

#include <qdrawutil.h>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <iterator>

#include "ui/SkinImages.h"

namespace ui {
namespace {

const QRgb kMaskOutside = qRgb(255, 255, 255);
const QColor kDisabledText(200, 200, 200);

// The image with every pixel transparent where the mask is white, the mask
// first brought to the image's size as the image will be drawn.
QImage ApplyMask(const QImage& image, const QImage& mask) {
    if (image.isNull() || mask.isNull()) {
        return image;
    }
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    QImage m = mask.size() == image.size()
                   ? mask.convertToFormat(QImage::Format_RGB32)
                   : mask.scaled(image.size()).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        const auto* in = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            // Alpha is ignored on both sides, so any pure white mask pixel counts as outside and
            // makes the image pixel fully transparent.
            if ((in[x] | 0xff000000u) == (kMaskOutside | 0xff000000u)) {
                out[x] = 0;
            }
        }
    }
    return result;
}

}  // namespace

CxSkinButton::CxSkinButton(QWidget* parent, Kind kind) : QAbstractButton(parent), kind_(kind) {
    textColor_ = palette().color(QPalette::ButtonText);
    setCheckable(kind != kPushButton);
    // Only radio buttons uncheck their siblings under the same parent.
    setAutoExclusive(kind == kRadioButton);
    // Tracking delivers moves without a button held, which is what turns hover_ on. Qt's own hover
    // attribute is left off.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    // The skin behind shows through transparent parts of the images.
    setAttribute(Qt::WA_NoSystemBackground);
}

CxSkinButton::~CxSkinButton() = default;

void CxSkinButton::SetSkin(int normal, int down, int over, int disabled, int focus, int mask,
                           int drawMode, int border, int focusMargin) {
    normal_ = LoadSkinImage(normal);
    down_ = LoadSkinImage(down);
    over_ = LoadSkinImage(over);
    focus_ = LoadSkinImage(focus);
    disabled_ = LoadSkinImage(disabled != 0 ? disabled : normal);
    mask_ = QImage();
    // Same order as the faces in LoadSharpFaces, which reads them by index.
    const int numbers[] = {normal, down, disabled != 0 ? disabled : normal, over, focus};
    std::copy(std::begin(numbers), std::end(numbers), std::begin(numbers_));
    maskNumber_ = mask;
    // Dropping the old sharp faces makes the next high-density paint reload them for the new
    // numbers.
    sharp_ = SharpFaces();

    // Example: -1 becomes natural size, 1 stays stretched, and 7 becomes tiled.
    drawMode_ = drawMode < 0 ? kNaturalSize : (drawMode > 1 ? kTiled : drawMode);
    border_ = border;
    focusMargin_ = focusMargin < 0 ? 0 : focusMargin;

    if (mask != 0) {
        mask_ = LoadSkinImage(mask);
        region_ = RegionWithoutColour(mask_, kMaskOutside);
        // An empty region, as from an all-white mask, leaves the widget's shape unchanged.
        if (!region_.isEmpty()) {
            setMask(region_);
        }
        // Tiled faces keep their pixels; only the window shape cuts them.
        if (drawMode_ != kTiled && !mask_.isNull()) {
            for (QImage* image : {&normal_, &down_, &over_, &focus_, &disabled_}) {
                *image = ApplyMask(*image, mask_);
            }
        }
    }
    if (drawMode_ == kNaturalSize && !mask_.isNull()) {
        resize(mask_.size());
    }
    update();
}

void CxSkinButton::LoadSharpFaces() {
    // Marked first, so a failed lookup is not retried on every paint.
    sharp_.loaded = true;
    QImage* faces[] = {&sharp_.normal, &sharp_.down, &sharp_.disabled, &sharp_.over, &sharp_.focus};
    for (int i = 0; i < 5; ++i) {
        QImage image = LoadSkinImage(numbers_[i], 2.0);
        if (image.devicePixelRatio() <= 1.0) {
            continue;  // no sharper drawing: the face itself is used
        }
        // The mask's corners cut the same pixels, brought to the drawing's size.
        if (maskNumber_ != 0 && drawMode_ != kTiled && !mask_.isNull()) {
            image = ApplyMask(image, mask_);
        }
        *faces[i] = image;
    }
}

void CxSkinButton::SetTextColor(const QColor& color) {
    textColor_ = color;
    update();
}

QSize CxSkinButton::sizeHint() const {
    return normal_.isNull() ? QSize(75, 23) : normal_.size();
}

bool CxSkinButton::hitButton(const QPoint& pos) const {
    // With a mask, only points inside its region press the button.
    return region_.isEmpty() ? rect().contains(pos) : region_.contains(pos);
}

void CxSkinButton::DrawImage(QPainter& painter, const QImage& image, const QRect& rect) const {
    if (drawMode_ == kTiled) {
        painter.save();
        painter.setClipRect(rect);
        // Steps in pixels, whatever the image's device pixel ratio.
        const QSize step = image.deviceIndependentSize().toSize();
        for (int y = rect.top(); y <= rect.bottom(); y += step.height()) {
            for (int x = rect.left(); x <= rect.right(); x += step.width()) {
                painter.drawImage(QPoint(x, y), image);
            }
        }
        painter.restore();
    } else if (drawMode_ == kNaturalSize) {
        // The source is in the image's own pixels.
        const qreal ratio = image.devicePixelRatio();
        if (ratio == 1.0) {
            // Example: a 40 × 20 rect takes the image's top-left 40 × 20 pixels unscaled. At ratio
            // 2 the source is 80 × 40 image pixels drawn into the same rect.
            painter.drawImage(rect.topLeft(), image, QRect(QPoint(0, 0), rect.size()));
        } else {
            painter.drawImage(QRectF(rect), image,
                              QRectF(0, 0, rect.width() * ratio, rect.height() * ratio));
        }
    } else {
        // Stretched mode scales the whole image into the rectangle.
        painter.drawImage(rect, image);
    }
}

void CxSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect item = rect();
    // The text keeps focusMargin + 2 pixels clear on each side; a margin of 3 leaves 5.
    QRect textRect = item.adjusted(focusMargin_ + 2, 0, -(focusMargin_ + 2), 0);
    const QColor face = palette().color(QPalette::Button);
    const bool sharp = devicePixelRatioF() > 1.0;
    if (sharp && !sharp_.loaded) {
        LoadSharpFaces();
    }
    auto drawOrFill = [&](const QImage& image, const QImage& sharpImage, Face which) {
        if (image.isNull()) {
            painter.fillRect(item, face);
            lastFace_ = Face::kFill;
        } else {
            DrawImage(painter, sharp && !sharpImage.isNull() ? sharpImage : image, item);
            lastFace_ = which;
        }
    };

    QColor textColor = textColor_;
    if (!isEnabled()) {
        drawOrFill(disabled_, sharp_.disabled, Face::kDisabled);
        if (border_ != 0) {
            qDrawWinPanel(&painter, item, palette(), false);
        }
        textColor = kDisabledText;
        // Disabled text moves up and left by one pixel, while pressed text below moves down and
        // right by one.
        textRect.translate(-1, -1);
    } else if (isDown() || isChecked()) {
        drawOrFill(down_, sharp_.down, Face::kDown);
        textRect.translate(1, 1);
        if (border_ != 0) {
            qDrawWinPanel(&painter, item, palette(), true);
        }
    } else {
        // Without a normal image the face is the palette's button colour, whatever the hover or
        // focus state.
        if (normal_.isNull()) {
            drawOrFill(normal_, sharp_.normal, Face::kNormal);
        } else if (hover_ && !over_.isNull()) {
            drawOrFill(over_, sharp_.over, Face::kOver);
        } else if (hasFocus() && !focus_.isNull()) {
            drawOrFill(focus_, sharp_.focus, Face::kFocus);
        } else {
            drawOrFill(normal_, sharp_.normal, Face::kNormal);
        }
        if (border_ != 0) {
            qDrawWinPanel(&painter, item, palette(), false);
        }
        if (hasFocus() && focusMargin_ > 0) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = item.adjusted(focusMargin_, focusMargin_, -focusMargin_, -focusMargin_);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
    QString label = text();
    if (!label.isEmpty()) {
        painter.setPen(textColor);
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
    }
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
    // While held, QAbstractButton follows the cursor on and off the button
    // (down image on, normal image off); hovering starts on the first move.
    if (!(event->buttons() & Qt::LeftButton) && !hover_) {
        hover_ = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
    if (hover_) {
        // Because a press clears hover, the normal face shows after release until the next move.
        hover_ = false;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
    // Leaving always drops hover, even while a button is held.
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace ui
