/*
 * Loads skin bitmaps by number from compiled-in resources, with a process-wide table of
 * replacement images, guarded by one mutex, that takes precedence over them. The ratio overload
 * looks for an @2x resource only when no replacement exists, then falls back to the plain lookup.
 * RegionWithoutColour scans an image row by row into runs of pixels not of the given colour and
 * merges equal consecutive rows into bands for QRegion::setRects.
 */
#include "ui/SkinImages.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <vector>

namespace ui {
namespace {

QMutex& ReplacementLock() {
    static QMutex lock;
    return lock;
}

QHash<int, QImage>& Replacements() {
    static QHash<int, QImage> images;
    return images;
}

}  // namespace

QImage LoadSkinImage(int number) {
    // Number 0 is null before the table is consulted, so a replacement stored under 0 is never
    // returned.
    if (number == 0) {
        return {};
    }
    {
        QMutexLocker locker(&ReplacementLock());
        auto it = Replacements().constFind(number);
        if (it != Replacements().constEnd()) {
            return *it;
        }
    }
    return QImage(QStringLiteral(":/skin/%1.png").arg(number));
}

QImage LoadSkinImage(int number, qreal ratio) {
    if (ratio > 1.0 && number != 0) {
        bool replaced = false;
        {
            QMutexLocker locker(&ReplacementLock());
            replaced = Replacements().contains(number);
        }
        if (!replaced) {
            QImage sharp(QStringLiteral(":/skin/%1@2x.png").arg(number));
            if (!sharp.isNull()) {
                // Ratio 2 makes the double-size drawing paint at the bitmap's logical size.
                sharp.setDevicePixelRatio(2.0);
                return sharp;
            }
        }
    }
    return LoadSkinImage(number);
}

void ReplaceSkinImage(int number, const QImage& image) {
    QMutexLocker locker(&ReplacementLock());
    if (image.isNull()) {
        Replacements().remove(number);
    } else {
        Replacements().insert(number, image);
    }
}

QRegion RegionWithoutColour(const QImage& image, QRgb outside) {
    if (image.isNull()) {
        return {};
    }
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Alpha is forced to opaque on both sides of each comparison, so only the colour channels
    // decide.
    const QRgb key = outside | 0xff000000u;
    // Each row's runs, one pixel high; rows with the same runs are merged into
    // one band, so the rectangles form the banded list QRegion expects and the
    // region is built in one step instead of one union per run.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band;  // runs of the open band: x, width
    std::vector<std::pair<int, int>> row;
    int bandTop = 0;
    auto flush = [&](int bottom) {
        for (auto [x, w] : band) {
            rects.emplace_back(x, bandTop, w, bottom - bandTop);
        }
    };
    const int width = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        row.clear();
        int x = 0;
        while (x < width) {
            while (x < width && (line[x] | 0xff000000u) == key) {
                ++x;
            }
            int start = x;
            while (x < width && (line[x] | 0xff000000u) != key) {
                ++x;
            }
            // A row that ends in outside pixels leaves an empty last run, which is dropped here.
            if (x > start) {
                row.emplace_back(start, x - start);
            }
        }
        // Rows 0 to 2, each with the single run (2, 5), stay one band; a differing row 3 closes it
        // as the rectangle (2, 0, 5, 3).
        if (row != band) {
            flush(y);
            band = row;
            bandTop = y;
        }
    }
    flush(rgb.height());
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace ui
