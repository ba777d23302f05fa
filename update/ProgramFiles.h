#pragma once
// File steps of the self-update on the program's own files. Each returns true
// on success and leaves errno set on failure.
#include <string>

namespace update {

// Removes `path` if it exists; true when it is gone afterwards.
bool RemoveIfPresent(const std::string& path);

// Copies `from` to the new file `to` with `from`'s permission bits, failing
// if `to` exists. A partial copy is removed.
bool CopyProgramFile(const std::string& from, const std::string& to);

// Makes `backup` (which must not exist) hold the program at `executable`
// without ever taking it away from its path: a hard link, or a copy where the
// file system has none.
bool KeepBackup(const std::string& executable, const std::string& backup);

// Creates the empty file `path`, failing if it exists; readable and writable
// by the user only, so that nothing runs it before it is verified.
bool CreateEmptyFile(const std::string& path);

// Gives the verified `staged` program the permission bits of `executable`
// (user-executable at least), flushes it to disk and renames it onto
// `executable` in one step.
bool InstallProgram(const std::string& staged, const std::string& executable);

}  // namespace update
