#pragma once
// The shell's "open": hands a local file to the desktop's opener (xdg-open on
// Linux). Every open goes through ShellOpenFile, so that tests can record the
// call instead of launching anything.
#include <QString>
#include <functional>
#include <string>

namespace platform {

using ShellOpenHandler = std::function<bool(const QString& file, const QString& workingDirectory)>;

// Opens `file` with the desktop's opener. `workingDirectory` is where the
// opened program should start; the Linux opener takes none, so there it only
// reaches a recording handler. True when the opener was started; failures are
// otherwise silent. GUI thread.
bool ShellOpenFile(const QString& file, const QString& workingDirectory);

// Replaces the opener with `handler` (tests); an empty handler restores it.
void SetShellOpenHandler(ShellOpenHandler handler);

// True when `path` names a regular file that the user may execute.
bool IsExecutableFile(const std::string& path);

}  // namespace platform
