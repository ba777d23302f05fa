// The picture of the main window: invented key art for the package's game, a
// sea of clouds at dusk under a ringed planet, floating islands and a ship.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>

#include "assets/skin/SkinArt.h"

namespace skin {
namespace {

// The key art's logical size. PaintKeyArt multiplies it by the ratio for device pixels, so ratio 2
// gives 976 × 378, while every painter coordinate below stays in this 488 × 189 space.
constexpr int kW = 488;
constexpr int kH = 189;

// Painted first because its fill is opaque and covers the whole canvas; everything else is layered
// on top.
void PaintSky(QPainter& p) {
    QLinearGradient sky(0, 0, 0, kH);
    sky.setColorAt(0.0, QColor(12, 14, 44));
    sky.setColorAt(0.35, QColor(46, 32, 92));
    sky.setColorAt(0.62, QColor(150, 72, 128));
    sky.setColorAt(0.78, QColor(246, 158, 96));
    sky.setColorAt(1.0, QColor(255, 214, 150));
    p.fillRect(0, 0, kW, kH, sky);

    // The sun low behind the clouds.
    QRadialGradient sun(QPointF(300, 150), 150);
    // The glow fades to alpha 0 at its 150-pixel radius, so its edge blends into the sky.
    sun.setColorAt(0.0, QColor(255, 240, 200, 230));
    sun.setColorAt(0.25, QColor(255, 190, 120, 120));
    sun.setColorAt(1.0, QColor(255, 150, 100, 0));
    p.fillRect(0, 0, kW, kH, sun);

    // Stars fading towards the horizon.
    QRandomGenerator rng(20240618);
    // The fixed seed places the same 170 stars on every call, so the ratio-1 and ratio-2 pictures
    // match.
    for (int i = 0; i < 170; ++i) {
        double x = rng.bounded(kW);
        // Raising a value in [0, 1) to 1.8 pushes it towards 0, crowding stars near the top. For
        // example 0.5 gives about 0.287, so y is about 30, and y always stays below 105.
        double y = std::pow(rng.generateDouble(), 1.8) * 105;
        // Alpha falls with height: 230 at y 0 and about 10 just above y 105, so it stays positive.
        int alpha = static_cast<int>(230 * (1.0 - y / 110));
        // About one star in ten is drawn larger.
        double r = rng.bounded(10) == 0 ? 1.2 : 0.6;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, alpha));
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// Draws the ring in two halves: the far half, then the body covering it, clipped bands, the near
// half on top, and a moon.
void PaintPlanet(QPainter& p) {
    const QPointF c(392, 44);
    const double r = 58;
    // The far half of the ring, behind the planet.
    p.save();
    // Moves the origin to the planet's centre and tilts it 14 degrees, so the ring's ellipse is
    // centred on the planet.
    p.translate(c);
    p.rotate(-14);
    QPen ring(QColor(250, 220, 190, 110), 5);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree. 0 to 180 × 16 is the upper half, which the body
    // then hides.
    p.drawArc(QRectF(-105, -20, 210, 40), 0, 180 * 16);
    p.restore();

    // The gradient's centre sits below and left of the planet's centre, so the light side faces
    // the low sun. Its radius is 1.5 × 58 = 87.
    QRadialGradient body(c + QPointF(-22, 26), r * 1.5);
    body.setColorAt(0.0, QColor(255, 214, 176));
    body.setColorAt(0.45, QColor(206, 120, 140));
    body.setColorAt(1.0, QColor(40, 26, 74));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(c, r, r);
    // Bands across the face.
    p.save();
    QPainterPath disc;
    disc.addEllipse(c, r, r);
    // Clipping to the disc keeps the 1.6 × r wide bands from spilling past the planet's edge.
    p.setClipPath(disc);
    for (int i = 0; i < 6; ++i) {
        // Band alpha cycles through 18, 24 and 30.
        p.setBrush(QColor(255, 235, 220, 18 + 6 * (i % 3)));
        // The bands start at y = 44 − 58 + 14 = 0 and step by 19 down to 95. Their heights
        // alternate between 5 and 8.
        p.drawEllipse(QPointF(c.x() - 10, c.y() - r + 14 + i * 19), r * 1.6, 5 + (i % 2) * 3);
    }
    p.restore();
    // The near half of the ring, in front.
    p.save();
    p.translate(c);
    p.rotate(-14);
    p.setPen(QPen(QColor(255, 232, 205, 200), 4));
    p.setBrush(Qt::NoBrush);
    // The lower half, 180° to 360°, is drawn after the body so it crosses in front of it.
    p.drawArc(QRectF(-105, -20, 210, 40), 180 * 16, 180 * 16);
    p.setPen(QPen(QColor(255, 240, 220, 90), 1.5));
    // A fainter, thinner and wider outer ring.
    p.drawArc(QRectF(-115, -25, 230, 50), 180 * 16, 180 * 16);
    p.restore();

    // A small moon.
    QRadialGradient moon(QPointF(262, 30), 12);
    moon.setColorAt(0.0, QColor(240, 236, 255));
    moon.setColorAt(1.0, QColor(150, 140, 200));
    p.setBrush(moon);
    p.drawEllipse(QPointF(265, 32), 7, 7);
}

// One floating island: a flat top with spires, a rocky cone below.
void PaintIsland(QPainter& p, QPointF at, double scale, const QColor& rock, const QColor& rim) {
    // save/restore confine the translate and scale to this island. Coordinates below are relative
    // to `at` as the centre of its top, so scale 0.55 makes the 122-wide top about 67 pixels.
    p.save();
    p.translate(at);
    p.scale(scale, scale);
    QPainterPath body;
    // The top edge bows slightly upward from −60 to 62, then the outline narrows to the tip at (0,
    // 82) and returns to the start.
    body.moveTo(-60, 0);
    body.cubicTo(-40, -6, 40, -7, 62, 0);
    body.cubicTo(50, 14, 30, 22, 16, 40);
    body.cubicTo(10, 52, 4, 70, 0, 82);
    body.cubicTo(-6, 64, -16, 46, -28, 30);
    body.cubicTo(-42, 20, -54, 10, -60, 0);
    // Spans the whole height, from the top at −8 to the tip at 82.
    QLinearGradient g(0, -8, 0, 82);
    g.setColorAt(0.0, rock.lighter(130));
    g.setColorAt(1.0, rock.darker(220));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(body);
    // Grass and the light from the setting sun on its rim.
    p.setBrush(QColor(70, 120, 110));
    p.drawEllipse(QRectF(-60, -7, 122, 12));
    p.setPen(QPen(rim, 1.6));
    p.setBrush(Qt::NoBrush);
    // 200° to 340° is the lower, front side of the grass ellipse, so the rim light lies along the
    // near edge.
    p.drawArc(QRectF(-60, -7, 122, 12), 200 * 16, 140 * 16);
    // Spires of a sky city.
    p.setPen(Qt::NoPen);
    // Each spire is {x centre, height, width}. For example {−4, 58, 8} rises from x −8 to 0 to a
    // peak at y −58.
    const double spires[][3] = {{-30, 26, 6}, {-18, 40, 7}, {-4, 58, 8}, {10, 34, 7}, {24, 22, 6}};
    for (const auto& s : spires) {
        QPainterPath tower;
        tower.moveTo(s[0] - s[2] / 2, -2);
        // The shoulders 6 below the peak give each spire a pointed roof.
        tower.lineTo(s[0] - s[2] / 2, -s[1] + 6);
        tower.lineTo(s[0], -s[1]);
        tower.lineTo(s[0] + s[2] / 2, -s[1] + 6);
        tower.lineTo(s[0] + s[2] / 2, -2);
        QLinearGradient tg(s[0] - s[2], 0, s[0] + s[2], 0);
        tg.setColorAt(0.0, QColor(50, 46, 90));
        tg.setColorAt(1.0, QColor(230, 170, 150));
        p.setBrush(tg);
        p.drawPath(tower);
        p.setBrush(QColor(255, 236, 170));
        // A lit window 12 below each peak.
        p.drawEllipse(QPointF(s[0], -s[1] + 12), 1.1, 1.1);
    }
    // A waterfall off the edge.
    QLinearGradient fall(0, 0, 0, 46);
    fall.setColorAt(0.0, QColor(220, 240, 255, 200));
    fall.setColorAt(1.0, QColor(220, 240, 255, 0));
    p.setBrush(fall);
    // A 3-pixel strip at x 44 that fades to transparent over its 46-pixel height.
    p.drawRect(QRectF(44, 0, 3, 46));
    p.restore();
}

// Four bands of soft overlapping puffs, from far to near. Each nearer band is lower, bigger and
// more opaque, and the fixed seed repeats the same clouds on every call.
void PaintClouds(QPainter& p) {
    QRandomGenerator rng(7);
    struct Layer {
        double y;
        double spread;
        QColor color;
        double size;
    };
    const Layer layers[] = {
        {130, 10, QColor(255, 200, 170, 70), 26},
        {150, 12, QColor(255, 216, 190, 110), 32},
        {170, 12, QColor(255, 232, 214, 160), 40},
        {186, 8, QColor(255, 244, 232, 210), 46},
    };
    p.setPen(Qt::NoPen);
    for (const Layer& layer : layers) {
        // Stepping by 0.7 of the size makes the puffs overlap, and the range runs past both edges.
        // With size 26 the step is 18.2, giving 31 puffs from −30 to 516.
        for (double x = -30; x < kW + 40; x += layer.size * 0.7) {
            // Jitters each puff vertically by up to half the layer's spread either way.
            double y = layer.y + (rng.generateDouble() - 0.5) * layer.spread;
            // The horizontal radius varies from 0.8 to 1.4 times the size, and the height is 0.42
            // of it.
            double rx = layer.size * (0.8 + rng.generateDouble() * 0.6);
            double ry = rx * 0.42;
            // The gradient centre is raised by 0.3 × ry so the top of each puff is brightest, and
            // it reaches its transparent edge at rx.
            QRadialGradient puff(QPointF(x, y - ry * 0.3), rx);
            QColor top = layer.color;
            QColor edge = top;
            edge.setAlpha(0);
            puff.setColorAt(0.0, top.lighter(106));
            puff.setColorAt(0.7, top);
            puff.setColorAt(1.0, edge);
            p.setBrush(puff);
            p.drawEllipse(QPointF(x, y), rx, ry);
        }
    }
}

// The nose points to −x, so the trail runs towards +x behind it.
void PaintShip(QPainter& p) {
    // The expedition's ship crossing from right to left with its trail.
    p.save();
    // Places the ship at (250, 70) and tilts it 8 degrees.
    p.translate(250, 70);
    p.rotate(-8);
    // The core trail fades to transparent over 170 pixels, and a wider, fainter glow covers the
    // first 90.
    QLinearGradient trail(0, 0, 170, 0);
    trail.setColorAt(0.0, QColor(120, 230, 255, 220));
    trail.setColorAt(1.0, QColor(120, 230, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(trail);
    p.drawRect(QRectF(14, -1.2, 170, 2.4));
    p.setBrush(QColor(120, 230, 255, 60));
    p.drawRect(QRectF(14, -3, 90, 6));

    QPainterPath hull;
    hull.moveTo(-26, 0);
    hull.cubicTo(-16, -6, 6, -7, 16, -3);
    hull.lineTo(18, 3);
    hull.cubicTo(6, 6, -14, 5, -26, 0);
    p.setBrush(QColor(28, 26, 52));
    p.drawPath(hull);
    QPainterPath wing;
    wing.moveTo(-4, -2);
    wing.lineTo(12, -14);
    wing.lineTo(16, -13);
    wing.lineTo(8, -2);
    // The second moveTo starts a separate subpath, so one path holds both the upper and the lower
    // wing.
    wing.moveTo(-4, 3);
    wing.lineTo(10, 12);
    wing.lineTo(14, 11);
    wing.lineTo(8, 3);
    p.drawPath(wing);
    p.setPen(QPen(QColor(255, 200, 150, 200), 0.8));
    p.drawLine(QPointF(-22, -1), QPointF(12, -5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 240, 255));
    // The engine glow sits at the stern, where the trail begins.
    p.drawEllipse(QPointF(17, 0), 2.2, 2.2);
    p.restore();
}

// Draws the title art in the top-left area.
void PaintTitle(QPainter& p) {
    // The game's title with a soft glow, bottom left.
    QFont big = SkinFont(34, QFont::Black);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    QPainterPath title;
    // Turning the text into a path lets it be stroked for the glow and then filled with a
    // gradient. Its baseline is at y 64.
    title.addText(QPointF(24, 64), big, QStringLiteral("星穹远征"));
    // Six overlapping strokes, 12 pixels wide down to 2, each at alpha 18. The glow builds up
    // thickest nearest the glyphs.
    for (int i = 6; i >= 1; --i) {
        p.setPen(
            QPen(QColor(120, 200, 255, 18), i * 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(title);
    }
    QLinearGradient fill(0, 30, 0, 66);
    fill.setColorAt(0.0, QColor(255, 255, 255));
    fill.setColorAt(1.0, QColor(186, 226, 255));
    p.setPen(QPen(QColor(20, 30, 70, 160), 1.2));
    p.setBrush(fill);
    // The gradient fill with a thin dark outline is drawn last, over the glow.
    p.drawPath(title);

    // The chapter name between two gold rules.
    QFont sub = SkinFont(15, QFont::Bold);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(sub);
    p.setPen(QColor(255, 214, 130));
    // The subtitle is centred in the 24-to-194 box, between the rules at 28–58 and 160–190.
    p.drawText(QRectF(24, 72, 170, 22), Qt::AlignCenter, QStringLiteral("云海之歌"));
    p.setPen(QPen(QColor(255, 214, 130, 170), 1));
    p.drawLine(QPointF(28, 83), QPointF(58, 83));
    p.drawLine(QPointF(160, 83), QPointF(190, 83));

    // A tag for the new chapter.
    QRectF tag(26, 100, 82, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(232, 84, 92, 220));
    // A rounded red tag with its text centred inside.
    p.drawRoundedRect(tag, 3, 3);
    p.setFont(SkinFont(11, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(tag, Qt::AlignCenter, QStringLiteral("全新资料片上线"));
}

}  // namespace

// Sets the device pixel ratio so the painters work in logical coordinates. The format has no
// alpha, and the sky's full fill supplies every pixel.
QImage PaintKeyArt(int ratio) {
    QImage art(kW * ratio, kH * ratio, QImage::Format_RGB32);
    art.setDevicePixelRatio(ratio);
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    PaintSky(p);
    PaintPlanet(p);
    // The two small islands come first and the large one last, so it overlaps them. The ship and
    // clouds follow; the clouds cover the islands' lower parts.
    PaintIsland(p, QPointF(108, 150), 0.55, QColor(96, 70, 110), QColor(255, 190, 130));
    PaintIsland(p, QPointF(440, 128), 0.42, QColor(90, 64, 104), QColor(255, 200, 140));
    PaintIsland(p, QPointF(250, 120), 0.95, QColor(110, 78, 120), QColor(255, 196, 120));
    PaintShip(p);
    PaintClouds(p);
    PaintTitle(p);
    // A thin vignette to sit the picture into the dark frame.
    QLinearGradient edge(0, 0, kW, 0);
    edge.setColorAt(0.0, QColor(0, 0, 0, 70));
    edge.setColorAt(0.12, QColor(0, 0, 0, 0));
    edge.setColorAt(0.88, QColor(0, 0, 0, 0));
    edge.setColorAt(1.0, QColor(0, 0, 0, 70));
    p.fillRect(QRect(0, 0, kW, kH), edge);
    return art;
}

}  // namespace skin
