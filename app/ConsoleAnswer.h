#pragma once
// The two questions a user may ask the program on the command line instead
// of starting it: "--version" and "--help" (also "-h"), each as the only
// argument. Every other command line starts the program as before, the
// self-update's "bin_start;URL" and "updateFailed;start" included.
#include <optional>
#include <string>

namespace app {

// The text to print on standard output, or nothing when the program starts.
std::optional<std::string> ConsoleAnswer(int argc, const char* const* argv);

// Whether the toolkit will find a display: a platform other than X11 or
// Wayland is named (offscreen, ...), or DISPLAY or WAYLAND_DISPLAY is set.
bool DisplayAvailable();

// An option the program does not know ("-" followed by anything): the short
// usage to print on standard error before ending with code 2. Asked only
// without a display; with one, the window opens as before.
std::optional<std::string> UnknownOptionUsage(int argc, const char* const* argv);

}  // namespace app
