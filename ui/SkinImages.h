#pragma once
// The skin's bitmaps, by the resource numbers the windows use. The images are
// compiled into the program as ":/skin/<number>.png"; a number without an
// image gives a null QImage, and the controls then fall back to plain fills.
#include <QImage>
#include <QRegion>
#include <QRgb>

namespace ui {

enum SkinId : int {
    kIconMain = 147,
    kBackground = 150,
    kMinimiseHover = 159,
    kMinimiseNormal = 160,
    kCloseHover = 162,
    kCloseNormal = 163,
    kStartHover = 164,
    kStartNormal = 165,
    kStartMask = 171,
    kBrowseHover = 204,
    kBrowseNormal = 205,
    kWindowShape = 208,
    kMenuNormal = 209,
    kMenuHover = 211,
    kStartDisabled = 213,
    kBrowseDisabled = 214,
    kPicture = 218,
    kWebsiteMask = 227,
    kWebsiteNormal = 228,
    kBrowseMask = 229,
    kWebsiteHover = 230,
    kProgressFill = 242,
};

// The bitmap with `number`, or a null image (number 0 included).
QImage LoadSkinImage(int number);

// The bitmap with `number` to paint on a device with `ratio` device pixels
// per pixel: above 1 its drawing at twice the size (":/skin/<number>@2x.png",
// device pixel ratio 2) when there is one and the bitmap is not replaced,
// else the bitmap itself. Sizes and shapes always come from the bitmap.
QImage LoadSkinImage(int number, qreal ratio);

// Puts `image` in place of (or in addition to) the built-in bitmap `number`;
// a null image removes the replacement. For tools and tests.
void ReplaceSkinImage(int number, const QImage& image);

// The pixels of `image` whose colour is not `outside`, as a region made of
// one-pixel-high runs: the shape of a mask (outside white) or of a fill
// bitmap with black cut away. A null image gives an empty region.
QRegion RegionWithoutColour(const QImage& image, QRgb outside);

}  // namespace ui
