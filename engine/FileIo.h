#pragma once
// Small, bounded file helpers of the engine.
#include <cstddef>
#include <optional>
#include <string>

namespace reza {

// The whole file, or nothing when it is missing, unreadable, empty-and-
// `allowEmpty` is false, or longer than `maxBytes`.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes,
                                         bool allowEmpty = true);

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it into
// place and syncs the directory, so neither a crash nor a power cut leaves
// half a file or loses the rename. Creates missing parent directories.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

// Puts the data written to `path` so far (and its size) on stable storage.
// True when that is done or the file does not exist.
bool SyncFileData(const std::string& path);

// Appends `text` to `path` (best effort).
bool AppendToFile(const std::string& path, const std::string& text);

}  // namespace reza
