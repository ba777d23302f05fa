#pragma once
// Values read from the setting text at start-up and kept for the whole
// process: the product's registry key and the statistics endpoint.
#include <string>

namespace config {

// Registry key below the current user's root under which every value of ours lives.
const std::u16string& ProductRegistryKey();
void SetProductRegistryKey(std::u16string key);

// Base URL of the statistics endpoint; the query string is appended to it.
const std::string& StatisticsUrl();
void SetStatisticsUrl(std::string url);

// The log directory (temporary directory followed by the product name); the
// main window also uses it as its work directory.
const std::string& LogDirectory();
void SetLogDirectory(std::string directory);

}  // namespace config
