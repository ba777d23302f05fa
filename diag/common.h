#pragma once
// The application log (glog): set-up, the directory helper and the one way to
// write a message.
#include <string>
#include <string_view>

#include "diag/LogMessages.h"

namespace diag {

// Ensures `logDirectory` and starts the log there under `programPath`'s file
// name; returns the directory in use, which is also the work directory. It
// must be this user's private directory: when something else stands there (a
// file, a symbolic link, another user's directory or one others may write
// into), a fresh private directory beside it is used instead. Every refusal,
// the temporary directory's included, is logged once the log runs. Called
// once per process.
std::string InitLogging(const std::string& logDirectory, const std::string& programPath);

// Writes what the log holds in memory to its files (before the process ends
// without its exit handlers).
void FlushLog();

// Creates `path` (mode 0700) when nothing, or something other than a
// directory, is there. Failures are logged, never reported.
void EnsureDirectory(const std::u16string& path);

// Writes message `id` as one ERROR record with its source name and line.
void LogMessage(LogId id);
// The same, with `argument` put in place of the text's "%s".
void LogMessage(LogId id, std::string_view argument);

}  // namespace diag
