/*
 * Reads the start mode from the text just before the first ";" of the command line, and rebuilds
 * that line from argv.
 */
#include "app/StartMode.h"

#include "platform/TextCodec.h"

namespace app {

StartOptions ParseStartMode(std::u16string_view commandLine) {
    StartOptions options;
    std::size_t semicolon = commandLine.find(u';');
    if (semicolon == std::u16string_view::npos) {
        return options;
    }
    std::u16string_view before = commandLine.substr(0, semicolon);
    // This is a suffix match, so "app bin_start;u" counts and "bin_start app;u" does not. The URL
    // keeps at most 260 characters after the ";", or fewer if the line ends first.
    if (before.size() >= 9 && before.substr(before.size() - 9) == u"bin_start") {
        options.binStart = true;
        options.updateUrl = std::u16string(commandLine.substr(semicolon + 1, kUpdateUrlChars));
    } else if (before.size() >= 12 && before.substr(before.size() - 12) == u"updateFailed") {
        options.updateFailed = true;
    }
    return options;
}

std::u16string CommandLineFromArguments(int argc, const char* const* argv) {
    std::u16string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line += u' ';
        }
        // Arguments are joined as they are, with no quoting added around ones that contain blanks.
        line += platform::AnsiToWide(argv[i]);
    }
    return line;
}

}  // namespace app
