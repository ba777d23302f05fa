#pragma once
// Where the program's files live on this system. Narrow paths are in the
// locale's character set; "/" separates their parts.
#include <string>

namespace platform {

// The user's temporary directory with a trailing "/": $TMPDIR as set at the
// call, else the per-user UserTempDirectoryIn("/tmp"), made once per process.
std::string TempDirectory();
// Why the per-user temporary directory was refused ("" when it was not),
// for the log once it runs.
std::string TempDirectoryRefusal();

// What stands at a path that should be a private directory of this user.
enum class DirectoryCheck {
    kPrivate,       // a directory (no link), owned by the user, not writable by group or others
    kMissing,       // nothing there
    kLink,          // a symbolic link, whatever it points to
    kNotDirectory,  // a file or another kind of entry
    kForeignOwner,  // a directory owned by someone else
    kOpenMode,      // the user's directory, but group or others may write into it
    kUnreadable,    // lstat failed otherwise
};
DirectoryCheck CheckPrivateDirectory(const std::string& path);
// A short English text for the log ("symbolic link", "owned by another user", ...).
const char* DirectoryCheckText(DirectoryCheck check);

// Makes `path` (no trailing "/") this user's private directory: created with
// mode 0700 when missing, else used only when it already is private. On
// failure `check` tells what stands there.
bool EnsurePrivateDirectory(const std::string& path, DirectoryCheck* check = nullptr);
// A new private directory named `prefix` + "-" + six random characters
// (mkdtemp); empty when none could be made.
std::string MakeFreshPrivateDirectory(const std::string& prefix);

// The per-user temporary directory inside the shared `sharedDirectory`:
// sharedDirectory/ReVudovizazo-<uid>/, made private; when something else
// stands there, a fresh private sharedDirectory/ReVudovizazo-<uid>-XXXXXX/,
// and `refusal` says what was refused. With a trailing "/".
std::string UserTempDirectoryIn(const std::string& sharedDirectory, std::string* refusal);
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
