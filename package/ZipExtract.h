#pragma once
// Unpacking a whole ZIP archive (the torrent archives of the package files)
// into a directory with minizip. Entry names are UTF-8 when the entry says
// so, otherwise in the locale's character set; "/" and "\" both separate
// directories. An entry whose name would leave the destination (absolute,
// a ".." component, a drive colon) or that is a symbolic link fails the
// extraction; so does a damaged entry (CRC mismatch, data shorter or longer
// than its recorded size) or one whose recorded size is beyond 16 MiB, which
// leaves no file under the entry's name. A
// file is written under a temporary name and renamed over its final name
// only when it is complete, so a replaced file is never seen half-written.
//
// Caps over the whole archive, for one that holds a single torrent of at
// most a few hundred KiB: at most 256 entries (directories included), and
// at most 32 MiB unpacked over all entries together. Both are checked from
// the central directory before anything is written, so an archive beyond
// them writes nothing; as every entry is cut off at its recorded size, no
// archive writes more than 32 MiB in all.
//
// Nothing is shown; every refusal is logged as "Archive refused: ARCHIVE:
// why" (the caller reports the failure in its own words besides).
#include <unzip.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace package {

// One entry, unpacked, as its recorded size says (refused before inflating).
inline constexpr std::uint64_t kMaxZipEntryBytes = 16 * 1024 * 1024;
// The whole archive: entries of every kind, and their unpacked sizes together.
inline constexpr std::uint64_t kMaxZipEntries = 256;
inline constexpr std::uint64_t kMaxZipTotalBytes = 32 * 1024 * 1024;

// Extracts every entry of the archive at `archivePath` into
// `destinationDirectory` (its last level is created when missing). True when
// every entry was extracted; entries before a failing one stay on disk.
// Blocking, on the caller's thread.
bool ExtractZipToDirectory(std::u16string_view archivePath,
                           std::u16string_view destinationDirectory);

// Extracts the entry `archive` is positioned at into `destinationDirectory`,
// which ends in "/" (or "\"). The entry is closed on every exit. On failure
// `why` (when given) says what was wrong with the entry; nothing is logged.
bool ExtractCurrentZipEntry(unzFile archive, std::u16string_view destinationDirectory,
                            std::string* why = nullptr);

}  // namespace package
