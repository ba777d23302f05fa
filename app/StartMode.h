#pragma once
// How the program was started, read from its command line.
#include <string>
#include <string_view>

namespace app {

constexpr std::size_t kUpdateUrlChars = 260;

struct StartOptions {
    bool binStart = false;      // second stage of the self-update
    bool updateFailed = false;  // restart after a failed self-update
    std::u16string updateUrl;   // bin-start only: the text after the first ";"
};

// Only the first ";" counts: "bin_start" or "updateFailed" must stand right
// before it (exact, case-sensitive). The update URL is cut to 260 characters.
StartOptions ParseStartMode(std::u16string_view commandLine);

// The command line as one text, as the platform gives it: the arguments
// separated by single blanks, the program first.
std::u16string CommandLineFromArguments(int argc, const char* const* argv);

}  // namespace app
