#pragma once
// The completion dialogs are laid out in dialog units of an 8-point dialog
// font: a horizontal unit is a quarter and a vertical unit an eighth of the
// font's base character cell (6 × 13 pixels at 96 dots per inch).
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace package {

inline int DialogUnitsX(int units) {
    return (units * 6 + 2) / 4;
}
inline int DialogUnitsY(int units) {
    return (units * 13 + 4) / 8;
}
inline QRect DialogRect(int x, int y, int width, int height) {
    return {DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(width), DialogUnitsY(height)};
}
inline QSize DialogSize(int width, int height) {
    return {DialogUnitsX(width), DialogUnitsY(height)};
}

// The dialog font: the system's sans serif at 8 points (12 pixels keep the
// Chinese glyphs legible inside the unit grid).
inline QFont DialogFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// A dialog's control, named after its identifier as the tests find it.
template <typename Widget>
Widget* Place(Widget* widget, int id, const QRect& rect) {
    widget->setObjectName(QStringLiteral("control%1").arg(id));
    widget->setGeometry(rect);
    return widget;
}

}  // namespace package
