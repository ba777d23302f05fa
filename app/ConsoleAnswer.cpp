/*
 * Answers the command-line questions before any window exists. ConsoleAnswer gives the version
 * line, or the version line followed by the help text, only when the single argument is one it
 * knows. DisplayAvailable reads environment variables, and UnknownOptionUsage scans the arguments
 * for an option-like word. None of them keep state, so they may be called in any order.
 */
#include "app/ConsoleAnswer.h"

#include <cstdlib>
#include <string_view>

#include "ProgramVersion.h"
#include "platform/TextCodec.h"

namespace app {
namespace {

// The wide version constant is converted with WideToAnsi, and the newline lets callers print the
// result unchanged.
std::string VersionLine() {
    return "ReVudovizazo " + platform::WideToAnsi(std::u16string(kDownloaderVersion)) + "\n";
}

constexpr std::string_view kHelp =
    "Usage: ReVudovizazo [--version | --help]\n"
    "\n"
    "Downloads the game's installation package: opens the downloader's window,\n"
    "checks the update host for a newer downloader, then fetches every package\n"
    "file into the save directory you choose and starts the installer.\n"
    "\n"
    "  --version   print the version and exit\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "The self-update restarts the program with \"bin_start;URL\" or\n"
    "\"updateFailed;start\"; those are not meant to be typed. Installed in a\n"
    "read-only place (a system-wide package), the program does not update\n"
    "itself: it says so in its status line and keeps running; update it\n"
    "through the package instead.\n"
    "\n"
    "Files: settings in $XDG_CONFIG_HOME/ReVudovizazo (default ~/.config),\n"
    "log and work files under $TMPDIR (default /tmp/ReVudovizazo-UID).\n";

// An unset variable and one set to an empty string both count as absent.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
    // A non-empty platform name such as "offscreen" needs no display. An empty name, or one
    // starting with "xcb" or "wayland", falls through to the DISPLAY and WAYLAND_DISPLAY check.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr) {
        const std::string_view name = platform;
        if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland")) {
            return true;
        }
    }
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

std::optional<std::string> UnknownOptionUsage(int argc, const char* const* argv) {
    // Only the first offending word is reported, so {"prog", "x", "--foo"} names '--foo'. A lone
    // "-" is one character long and passes, as does "bin_start;URL".
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.size() > 1 && word.front() == '-') {
            return "ReVudovizazo: unknown option '" + std::string(word) +
                   "'\nUsage: ReVudovizazo [--version | --help]\n";
        }
    }
    return std::nullopt;
}

std::optional<std::string> ConsoleAnswer(int argc, const char* const* argv) {
    // Any other argument count starts the program, so "--version --help" together opens the
    // window.
    if (argc != 2) {
        return std::nullopt;
    }
    const std::string_view word = argv[1];
    if (word == "--version") {
        return VersionLine();
    }
    if (word == "--help" || word == "-h") {
        return VersionLine() + std::string(kHelp);
    }
    return std::nullopt;
}

}  // namespace app
