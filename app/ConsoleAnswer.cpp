#include "app/ConsoleAnswer.h"

#include <string_view>

#include "ProgramVersion.h"
#include "platform/TextCodec.h"

namespace app {
namespace {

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

}  // namespace

std::optional<std::string> ConsoleAnswer(int argc, const char* const* argv) {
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
