/*
 * Reads the window's General settings and holds the small rules the window applies without
 * widgets: decimal parsing, the tray tip, the exit question and the reset at each start.
 * LoadWindowSettings draws each value from the setting text through General. BeginRun clears the
 * per-file table and the worker handshake before a new run.
 */
#include "app/MainWindowState.h"

#include <cctype>
#include <climits>

#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "platform/TextCodec.h"

namespace app {
namespace {

constexpr std::size_t kSettingBuffer = 256;
constexpr std::size_t kTrayTipCharacters = 127;

// Each lookup reads the setting text anew, and the value it returns is bounded by the 256-byte
// buffer handed to the lookup.
std::string General(const char* key, const char* defaultText) {
    char buffer[kSettingBuffer];
    config::LookupSetting("General", key, buffer, sizeof buffer, defaultText,
                          config::LoadSettingText());
    return buffer;
}

}  // namespace

std::int64_t ParseDecimal64(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        unsigned digit = static_cast<unsigned>(*text - '0');
        // Checked before multiplying, so the sum never passes INT64_MAX. For "9223372036854775807"
        // the last step has value 922337203685477580 and limit (INT64_MAX - 7) / 10 =
        // 922337203685477580, so it passes; a final 8, or one more digit, saturates.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;  // out of range saturates
        }
        value = value * 10 + digit;
    }
    auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

WindowSettings LoadWindowSettings() {
    WindowSettings s;
    // An empty or missing InstallPacketSize parses to 0.
    s.packageSize = ParseDecimal64(General("InstallPacketSize", "").c_str());
    s.productTitle = platform::AnsiToWide(General("ProductTitle", "NUV"));
    s.infoFileUrl = platform::AnsiToWide(General("configureFileDownloadUrl", ""));
    s.websiteUrl = General("websiteUrl", "");
    s.settingsKeyPath = config::SettingKeyPath(config::ProductRegistryKey());
    return s;
}

std::u16string TrayTip(const std::u16string& productTitle) {
    std::u16string tip = productTitle + u" DownLoader";
    // " DownLoader" adds 11 characters, so only a title longer than 116 characters is cut.
    if (tip.size() > kTrayTipCharacters) {
        tip.resize(kTrayTipCharacters);
    }
    return tip;
}

bool ExitNeedsConfirmation(bool hasTask, std::int32_t engineState) {
    return hasTask && engineState != REZA_STATE_FINISHED && engineState != REZA_STATE_SEEDING;
}

void BeginRun(MainWindowState& state) {
    config::PackageFileTable& files = state.packageFiles;
    files.completedCount = 0;
    files.startedCount = 0;
    files.fileState.fill(config::kFileNotStarted);
    for (config::WidePath& path : files.savePath) {
        path.fill(u'\0');
    }
    state.downloadState = kStatePreparing;
    state.stopRequested = false;
    if (state.betweenFilesEvent) {
        // A fresh event: a worker of an earlier run that has yet to wake
        // keeps the old one and cannot take this run's signals.
        state.betweenFilesEvent = std::make_shared<AutoResetEvent>();
    }
}

}  // namespace app
