#pragma once
// Shared pieces of the skin generator.
#include <QColor>
#include <QFont>
#include <QImage>

namespace skin {

// The product's invented key art, 488 × 189 pixels, drawn with `ratio`
// device pixels per pixel.
QImage PaintKeyArt(int ratio = 1);

// The skin's font family list (a CJK sans serif) at `pixelSize`.
QFont SkinFont(int pixelSize, int weight = QFont::Normal);

}  // namespace skin
