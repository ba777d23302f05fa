#pragma once
// Where the program's files live on this system. Narrow paths are in the
// locale's character set; "/" separates their parts.
#include <string>

namespace platform {

// The user's temporary directory ($TMPDIR or /tmp) with a trailing "/".
std::string TempDirectory();
// The running program's own full file path.
std::string ModuleFilePath();
// Per-user configuration directory ($XDG_CONFIG_HOME or ~/.config), no trailing "/".
std::string ConfigDirectory();
// Per-user data directory ($XDG_DATA_HOME or ~/.local/share), no trailing "/".
std::string DataDirectory();
// Directory for per-session runtime objects ($XDG_RUNTIME_DIR or the temporary directory).
std::string RuntimeDirectory();
// The user's download directory ($XDG_DOWNLOAD_DIR or ~/Downloads), no trailing "/".
std::string DownloadDirectory();
// Creates `path` and its missing parents (mode 0700 for new ones); true when it is a directory.
bool MakeDirectories(const std::string& path);

}  // namespace platform
