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

// Writes `bytes` to a temporary file beside `path` and renames it into place,
// so a crash never leaves half a file. Creates missing parent directories.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

// Appends `text` to `path` (best effort).
bool AppendToFile(const std::string& path, const std::string& text);

}  // namespace reza
