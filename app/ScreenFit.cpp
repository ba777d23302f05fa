#include "app/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <vector>

namespace app {

double FittingScale(QSize window, QSize available, double ratio) {
    if (ratio <= 1.0) {
        return ratio;
    }
    auto fits = [&](double scale) {
        return std::ceil(window.width() * scale) <= available.width() &&
               std::ceil(window.height() * scale) <= available.height();
    };
    if (fits(ratio)) {
        return ratio;
    }
    for (double scale = std::floor(ratio * 4.0) / 4.0; scale > 1.0; scale -= 0.25) {
        if (scale < ratio && fits(scale)) {
            return scale;
        }
    }
    return 1.0;
}

double FitScaleToPrimaryScreen(int& argc, char** argv) {
    double ratio = 1.0;
    QSize available;
    {
        // Its own copy of the arguments: the application object takes Qt's
        // options out of the list it is given, and the real one needs them.
        std::vector<char*> arguments(argv, argv + argc);
        arguments.push_back(nullptr);
        int count = argc;
        QGuiApplication probe(count, arguments.data());
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            return ratio;
        }
        ratio = screen->devicePixelRatio();
        const QRect area = screen->availableGeometry();
        available = QSize(static_cast<int>(std::floor(area.width() * ratio)),
                          static_cast<int>(std::floor(area.height() * ratio)));
    }
    const double scale = FittingScale(kMainWindowSize, available, ratio);
    if (scale < ratio) {
        // The user's own factor is part of the ratio: lowered in proportion.
        bool set = false;
        double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
        if (!set || factor <= 0.0) {
            factor = 1.0;
        }
        qputenv("QT_SCALE_FACTOR", QByteArray::number(factor * scale / ratio, 'g', 6));
    }
    return scale;
}

}  // namespace app
