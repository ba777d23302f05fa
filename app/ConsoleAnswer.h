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

}  // namespace app
