#pragma once
// The application log (glog): set-up, the directory helper and the one way to
// write a message.
#include <string>
#include <string_view>

#include "diag/LogMessages.h"

namespace diag {

// Makes `logDirectory` the log's directory, ensures it exists and starts the
// log under `programPath`'s file name. Called once per process.
void InitLogging(const std::string& logDirectory, const std::string& programPath);

// Creates `path` when nothing, or something other than a directory, is there.
// Failures are logged, never reported.
void EnsureDirectory(const std::u16string& path);

// Writes message `id` as one ERROR record with its source name and line.
void LogMessage(LogId id);
// The same, with `argument` put in place of the text's "%s".
void LogMessage(LogId id, std::string_view argument);

}  // namespace diag
