#pragma once
// Questions about a file that only the operating system answers.
#include <string>

namespace platform {

// True when `path` names a regular file that the user may execute.
bool IsExecutableFile(const std::string& path);

}  // namespace platform
