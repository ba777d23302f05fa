// Draws the main window's skin: every bitmap at its exact size, written as
// "<number>.png" into the directory given on the command line, and every
// bitmap that is painted (not the masks and the window's shape) once more at
// twice the size as "<number>@2x.png", for screens with more device pixels.
// With a second directory, the program's icon goes there as an icon theme's
// "<size>x<size>/apps/revudovizazo.png" at the usual sizes.
//   skin_art <output directory> [<icon theme directory>]
// The positions below follow the main window's control layout, so that the
// labels, frames and grooves of the background sit under their controls.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <functional>

#include "assets/skin/SkinArt.h"

namespace skin {

QFont SkinFont(int pixelSize, int weight) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

constexpr int kWidth = 655;
constexpr int kHeight = 451;
constexpr int kCorner = 12;

const QColor kAccent(53, 198, 255);
const QColor kText(223, 231, 245);
const QColor kMuted(132, 148, 178);

// The emblem's four-pointed star with concave sides.
void PaintStar(QPainter& p, QPointF c, double r) {
    QPainterPath star;
    star.moveTo(c + QPointF(0, -r));
    star.quadTo(c, c + QPointF(r, 0));
    star.quadTo(c, c + QPointF(0, r));
    star.quadTo(c, c + QPointF(-r, 0));
    star.quadTo(c, c + QPointF(0, -r));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 226, 160));
    p.drawPath(star);
}

void PaintBackground(QPainter& p, const QImage& keyArt) {
    QLinearGradient base(0, 0, 0, kHeight);
    base.setColorAt(0.0, QColor(19, 27, 46));
    base.setColorAt(0.5, QColor(12, 18, 32));
    base.setColorAt(1.0, QColor(8, 12, 22));
    p.fillRect(0, 0, kWidth, kHeight, base);

    // Header: a faint glow of the key art's colours and a thin accent line.
    QRadialGradient glow(QPointF(140, -40), 360);
    glow.setColorAt(0.0, QColor(120, 70, 160, 90));
    glow.setColorAt(1.0, QColor(120, 70, 160, 0));
    p.fillRect(0, 0, kWidth, 110, glow);
    QLinearGradient line(0, 0, kWidth, 0);
    line.setColorAt(0.0, QColor(53, 198, 255, 0));
    line.setColorAt(0.3, QColor(53, 198, 255, 170));
    line.setColorAt(0.7, QColor(255, 190, 110, 150));
    line.setColorAt(1.0, QColor(255, 190, 110, 0));
    p.fillRect(QRectF(0, 62, kWidth, 1), line);

    // Emblem: a four-pointed star in a ring, then the title and subtitle.
    p.setRenderHint(QPainter::Antialiasing);
    QPointF c(44, 31);
    p.setPen(QPen(QColor(255, 214, 130), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 15, 15);
    PaintStar(p, c, 12);
    p.setFont(SkinFont(19, QFont::Bold));
    p.setPen(kText);
    p.drawText(QPointF(70, 30), QStringLiteral("星穹远征：云海之歌"));
    p.setFont(SkinFont(11));
    p.setPen(kMuted);
    p.drawText(QPointF(71, 48), QStringLiteral("游戏客户端下载器  ·  高速 P2P 下载"));

    // The strip beside the website button.
    p.setFont(SkinFont(12));
    p.setPen(kMuted);
    p.drawText(QPointF(122, 95),
               QStringLiteral("新资料片「云海之歌」现已开放 · 浮空群岛与全新星舰等你启航"));

    // Picture frame.
    p.setPen(QPen(QColor(53, 198, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(26.5, 112.5, 490, 192));
    p.drawImage(QPoint(28, 114), keyArt);

    // Side card: recommended system.
    QRectF card(528.5, 112.5, 104, 192);
    QLinearGradient cardFill(0, card.top(), 0, card.bottom());
    cardFill.setColorAt(0.0, QColor(30, 42, 68));
    cardFill.setColorAt(1.0, QColor(18, 26, 44));
    p.setPen(QPen(QColor(70, 92, 130), 1));
    p.setBrush(cardFill);
    p.drawRoundedRect(card, 6, 6);
    p.setFont(SkinFont(13, QFont::Bold));
    p.setPen(QColor(255, 214, 130));
    p.drawText(QRectF(card.left(), card.top() + 10, card.width(), 18), Qt::AlignCenter,
               QStringLiteral("推荐配置"));
    p.fillRect(QRectF(card.left() + 20, card.top() + 33, card.width() - 40, 1),
               QColor(255, 214, 130, 120));
    const char16_t* rows[][2] = {{u"处理器", u"四核 3.0GHz"},
                                 {u"内存", u"16 GB"},
                                 {u"显卡", u"6 GB 显存"},
                                 {u"硬盘", u"80 GB 可用"}};
    double y = card.top() + 46;
    for (const auto& row : rows) {
        p.setFont(SkinFont(11));
        p.setPen(kMuted);
        p.drawText(QRectF(card.left() + 12, y, 80, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf16(row[0]));
        p.setFont(SkinFont(12, QFont::Bold));
        p.setPen(kText);
        p.drawText(QRectF(card.left() + 12, y + 14, 86, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf16(row[1]));
        y += 36;
    }

    // Lower panel with the save directory field and the progress groove.
    QRectF panel(16.5, 322.5, kWidth - 33, 86);
    p.setPen(QPen(QColor(44, 60, 92), 1));
    p.setBrush(QColor(16, 24, 40, 220));
    p.drawRoundedRect(panel, 8, 8);
    p.setFont(SkinFont(12, QFont::Bold));
    p.setPen(kText);
    p.drawText(QRectF(34, 345, 74, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("保存路径:"));
    p.drawText(QRectF(34, 380, 74, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("下载进度:"));
    // The save directory is written in black over this light field.
    p.setPen(QPen(QColor(120, 140, 180), 1));
    p.setBrush(QColor(214, 222, 236));
    p.drawRoundedRect(QRectF(106.5, 341.5, 322, 23), 4, 4);
    // Groove under the progress bar.
    p.setPen(QPen(QColor(60, 80, 116), 1));
    p.setBrush(QColor(6, 8, 14));
    p.drawRoundedRect(QRectF(104.5, 377.5, 412, 19), 5, 5);

    // Status strip.
    p.fillRect(QRectF(28, 413, kWidth - 56, 1), QColor(53, 198, 255, 50));
    // The version text below the strip is the window's: it draws the build's own.

    // Window outline.
    p.setPen(QPen(QColor(53, 198, 255, 120), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), kCorner, kCorner);
}

// White outside the window's rounded outline, black inside; drawn without
// smoothing so that every edge pixel is either in or out.
QImage PaintShape() {
    QImage shape(kWidth, kHeight, QImage::Format_RGB32);
    shape.fill(Qt::white);
    QPainter p(&shape);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRect(0, 0, kWidth, kHeight), kCorner, kCorner);
    return shape;
}

// A mask for a button of `size`: black rounded body, white corners.
QImage PaintMask(QSize size, int radius) {
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRect(QPoint(0, 0), size), radius, radius);
    return mask;
}

struct Face {
    QColor top;
    QColor bottom;
    QColor border;
    QColor text;
};

// The part of `background` under a control at `at`, in the background's own
// device pixels.
QImage Under(const QImage& background, QPoint at, QSize size) {
    const int r = static_cast<int>(background.devicePixelRatio());
    QImage image = background.copy(QRect(at * r, size * r));
    image.setDevicePixelRatio(r);
    return image;
}

QImage PaintButton(const QImage& background, QPoint at, QSize size, int radius, const Face& face,
                   const QString& label, int textSize) {
    QImage image = Under(background, at, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0.0, face.top);
    fill.setColorAt(1.0, face.bottom);
    p.setPen(QPen(face.border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    // A soft highlight on the upper half.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 34));
    p.drawRoundedRect(QRectF(1.5, 1.5, size.width() - 3, size.height() / 2.0 - 1), radius - 1,
                      radius - 1);
    p.setFont(SkinFont(textSize, QFont::Bold));
    p.setPen(face.text);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, label);
    return image;
}

enum class Glyph { kMinimise, kMenu, kClose };

QImage PaintTitleButton(const QImage& background, QPoint at, Glyph glyph, bool hover) {
    QImage image = Under(background, at, QSize(23, 23));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(glyph == Glyph::kClose ? QColor(224, 72, 79) : QColor(255, 255, 255, 48));
        p.drawRoundedRect(QRectF(1, 1, 21, 21), 5, 5);
    }
    p.setPen(QPen(hover ? Qt::white : QColor(190, 202, 224), 1.6, Qt::SolidLine, Qt::RoundCap));
    switch (glyph) {
        case Glyph::kMinimise:
            p.drawLine(QPointF(7, 12), QPointF(16, 12));
            break;
        case Glyph::kMenu:
            for (double y : {7.5, 11.5, 15.5}) {
                p.drawLine(QPointF(7, y), QPointF(16, y));
            }
            break;
        case Glyph::kClose:
            p.drawLine(QPointF(7.5, 7.5), QPointF(15.5, 15.5));
            p.drawLine(QPointF(15.5, 7.5), QPointF(7.5, 15.5));
            break;
    }
    return image;
}

// The progress fill: a cyan-to-blue bar with a gloss; its pure black corner
// pixels round the bar off, as black is cut from the control's shape.
QImage PaintProgressFill(int ratio) {
    QImage fill(406 * ratio, 14 * ratio, QImage::Format_RGB32);
    fill.setDevicePixelRatio(ratio);
    const QRect all(0, 0, 406, 14);
    QPainter p(&fill);
    QLinearGradient across(0, 0, 406, 0);
    across.setColorAt(0.0, QColor(38, 214, 255));
    across.setColorAt(1.0, QColor(62, 110, 255));
    p.fillRect(all, across);
    QLinearGradient gloss(0, 0, 0, 14);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 110));
    gloss.setColorAt(0.5, QColor(255, 255, 255, 20));
    gloss.setColorAt(0.51, QColor(0, 0, 40, 30));
    gloss.setColorAt(1.0, QColor(0, 0, 40, 60));
    p.fillRect(all, gloss);
    // Diagonal stripes for a sense of motion.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 22));
    for (int x = -14; x < 406; x += 16) {
        QPolygonF stripe(
            {QPointF(x, 14), QPointF(x + 6, 14), QPointF(x + 20, 0), QPointF(x + 14, 0)});
        p.drawPolygon(stripe);
    }
    p.end();
    const QPoint corners[] = {{0, 0},  {1, 0},  {0, 1},  {405, 0},  {404, 0},  {405, 1},
                              {0, 13}, {1, 13}, {0, 12}, {405, 13}, {404, 13}, {405, 12}};
    for (QPoint c : corners) {
        for (int dy = 0; dy < ratio; ++dy) {
            for (int dx = 0; dx < ratio; ++dx) {
                fill.setPixel(c * ratio + QPoint(dx, dy), qRgb(0, 0, 0));
            }
        }
    }
    return fill;
}

// The program's icon, drawn on a 64-pixel grid and brought to `size`.
QImage PaintIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient g(0, 0, 64, 64);
    g.setColorAt(0.0, QColor(70, 52, 140));
    g.setColorAt(1.0, QColor(20, 30, 60));
    p.setPen(QPen(QColor(255, 214, 130), 2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 14, 14);
    QPointF c(32, 32);
    PaintStar(p, c, 22);
    // A downward arrow for the downloader.
    p.setBrush(kAccent);
    QPolygonF arrow({QPointF(44, 40), QPointF(56, 40), QPointF(50, 50)});
    p.drawPolygon(arrow);
    p.drawRect(QRectF(48, 30, 4, 11));
    return icon;
}

bool SaveFile(const QString& path, const QImage& image) {
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "skin_art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Saves a bitmap drawn at `ratio` under its number, "@2x" for twice the size.
bool Save(const QString& dir, int number, const QImage& image) {
    const int ratio = static_cast<int>(image.devicePixelRatio());
    const QString suffix = ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio);
    return SaveFile(dir + QStringLiteral("/%1%2.png").arg(number).arg(suffix), image);
}

bool SaveShapes(const QString& dir) {
    const QSize wide(83, 22), webSize(78, 27);
    bool ok = true;
    ok &= Save(dir, 208, PaintShape());
    ok &= Save(dir, 171, PaintMask(wide, 5));
    ok &= Save(dir, 229, PaintMask(wide, 5));
    ok &= Save(dir, 227, PaintMask(webSize, 13));
    return ok;
}

// Every painted bitmap with `ratio` device pixels per pixel.
bool SaveFaces(const QString& dir, int ratio) {
    QImage keyArt = PaintKeyArt(ratio);
    QImage background(kWidth * ratio, kHeight * ratio, QImage::Format_RGB32);
    background.setDevicePixelRatio(ratio);
    {
        QPainter p(&background);
        PaintBackground(p, keyArt);
    }

    const Face gold{QColor(255, 212, 112), QColor(232, 146, 44), QColor(255, 228, 160),
                    QColor(70, 36, 8)};
    const Face goldHover{QColor(255, 230, 150), QColor(246, 170, 70), QColor(255, 244, 200),
                         QColor(70, 36, 8)};
    const Face grey{QColor(84, 92, 110), QColor(62, 68, 84), QColor(96, 104, 122),
                    QColor(150, 158, 176)};
    const Face steel{QColor(34, 52, 84), QColor(24, 36, 62), kAccent, QColor(207, 230, 255)};
    const Face steelHover{QColor(44, 76, 122), QColor(30, 52, 92), QColor(120, 220, 255),
                          Qt::white};
    const Face web{QColor(26, 58, 92), QColor(18, 38, 64), QColor(53, 198, 255, 200),
                   QColor(207, 230, 255)};
    const Face webHover{QColor(40, 90, 140), QColor(26, 58, 96), QColor(140, 226, 255), Qt::white};

    const QPoint start(545, 379), browse(545, 343), website(29, 77);
    const QSize wide(83, 22), webSize(78, 27);
    const QString startText = QStringLiteral("开始下载");
    const QString browseText = QStringLiteral("更改目录");
    const QString webText = QStringLiteral("官方网站");

    QImage icon = PaintIcon(64 * ratio);
    icon.setDevicePixelRatio(ratio);

    bool ok = true;
    ok &= Save(dir, 150, background);
    ok &= Save(dir, 218, keyArt);
    ok &= Save(dir, 242, PaintProgressFill(ratio));
    ok &= Save(dir, 147, icon);
    ok &= Save(dir, 160, PaintTitleButton(background, {561, 13}, Glyph::kMinimise, false));
    ok &= Save(dir, 159, PaintTitleButton(background, {561, 13}, Glyph::kMinimise, true));
    ok &= Save(dir, 163, PaintTitleButton(background, {617, 13}, Glyph::kClose, false));
    ok &= Save(dir, 162, PaintTitleButton(background, {617, 13}, Glyph::kClose, true));
    ok &= Save(dir, 209, PaintTitleButton(background, {590, 13}, Glyph::kMenu, false));
    ok &= Save(dir, 211, PaintTitleButton(background, {590, 13}, Glyph::kMenu, true));
    ok &= Save(dir, 165, PaintButton(background, start, wide, 5, gold, startText, 13));
    ok &= Save(dir, 164, PaintButton(background, start, wide, 5, goldHover, startText, 13));
    ok &= Save(dir, 213, PaintButton(background, start, wide, 5, grey, startText, 13));
    ok &= Save(dir, 205, PaintButton(background, browse, wide, 5, steel, browseText, 12));
    ok &= Save(dir, 204, PaintButton(background, browse, wide, 5, steelHover, browseText, 12));
    ok &= Save(dir, 214, PaintButton(background, browse, wide, 5, grey, browseText, 12));
    ok &= Save(dir, 228, PaintButton(background, website, webSize, 13, web, webText, 12));
    ok &= Save(dir, 230, PaintButton(background, website, webSize, 13, webHover, webText, 12));
    return ok;
}

// The icon at the sizes desktops ask an icon theme for.
bool SaveIconTheme(const QString& dir) {
    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        ok &= SaveFile(dir + QStringLiteral("/%1x%1/apps/revudovizazo.png").arg(size),
                       PaintIcon(size));
    }
    return ok;
}

}  // namespace
}  // namespace skin

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: skin_art <output directory> [<icon theme directory>]\n");
        return 2;
    }
    using namespace skin;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = SaveShapes(dir) && SaveFaces(dir, 1) && SaveFaces(dir, 2);
    if (argc == 3) {
        ok = ok && SaveIconTheme(QString::fromLocal8Bit(argv[2]));
    }
    return ok ? 0 : 1;
}
