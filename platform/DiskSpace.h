#pragma once
// Free disk space as the user sees it, with a hook through which tests set
// the answer (a small volume without creating one).
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Bytes available to the user (not to root) on the volume that holds
// `directory`, or its nearest existing parent when the directory does not
// exist yet. 0 when nothing along the path can be queried. Any thread.
std::uint64_t FreeBytesAvailable(const std::string& directory);

using FreeSpaceProbe = std::function<std::uint64_t(const std::string& directory)>;

// Replaces the query with `probe` (tests); an empty probe restores it.
void SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace platform
