#pragma once
// Keeping the main window on the screen when the desktop scales it up: the
// window has a fixed size in pixels, so at a large scale on a small screen it
// would reach past the screen's edges. The scale is then lowered to one at
// which the window fits the screen's available area.
#include <QSize>

namespace app {

// The main window's size in pixels (its skin's size).
inline constexpr QSize kMainWindowSize(655, 451);

// The largest scale, in quarter steps from `ratio` down to 1, at which a
// window of `window` pixels fits `available` device pixels; `ratio` itself
// when it fits or is at most 1, and 1 when nothing fits.
double FittingScale(QSize window, QSize available, double ratio);

// Before the application object exists: asks the primary screen (through a
// short-lived application object of its own) for its device pixel ratio and
// available area and, when the main window would not fit, lowers Qt's scale
// factor for the application object that follows. Returns the scale in use.
double FitScaleToPrimaryScreen(int& argc, char** argv);

}  // namespace app
