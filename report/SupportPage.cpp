/*
 * Reads the support page address from the deployment settings and, when it is not empty, asks the
 * shell to open it.
 */
#include "report/SupportPage.h"

#include <QString>

#include "config/SettingText.h"
#include "platform/ShellOpen.h"

namespace report {

namespace {

constexpr std::size_t kUrlCapacity = 261;

}  // namespace

std::string SupportPageUrl() {
    char buffer[kUrlCapacity];
    config::LookupSetting("Deployment", "supportPageUrl", buffer, sizeof buffer, "",
                          config::LoadSettingText());
    return buffer;
}

void OpenSupportPage() {
    const std::string url = SupportPageUrl();
    // An empty setting stops here, so the shell never gets an empty address.
    if (url.empty()) {
        return;
    }
    platform::ShellOpen(QString::fromStdString(url));
}

}  // namespace report
