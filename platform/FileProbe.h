#pragma once
// Questions about a file that only the operating system answers.
#include <string>

namespace platform {

// True when `path` names a regular file that the user may execute.
bool IsExecutableFile(const std::string& path);

// True when the user may create and replace files in the directory `path`
// (false on a read-only file system, for root too).
bool IsWritableDirectory(const std::string& path);

}  // namespace platform
