#include "config/StartupSettings.h"

namespace config {

namespace {
// Written once on the main thread before any worker starts, read-only afterwards.
std::u16string g_productRegistryKey = u"Software\\Tarnwell\\VELQADownloader";
std::string g_statisticsUrl;
std::string g_logDirectory;
}  // namespace

const std::u16string& ProductRegistryKey() {
    return g_productRegistryKey;
}
void SetProductRegistryKey(std::u16string key) {
    g_productRegistryKey = std::move(key);
}

const std::string& StatisticsUrl() {
    return g_statisticsUrl;
}
void SetStatisticsUrl(std::string url) {
    g_statisticsUrl = std::move(url);
}

const std::string& LogDirectory() {
    return g_logDirectory;
}
void SetLogDirectory(std::string directory) {
    g_logDirectory = std::move(directory);
}

}  // namespace config
