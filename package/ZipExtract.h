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
// Nothing is shown or logged: the caller reports.
#include <unzip.h>

#include <string_view>

namespace package {

// Extracts every entry of the archive at `archivePath` into
// `destinationDirectory` (its last level is created when missing). True when
// every entry was extracted; entries before a failing one stay on disk.
// Blocking, on the caller's thread.
bool ExtractZipToDirectory(std::u16string_view archivePath,
                           std::u16string_view destinationDirectory);

// Extracts the entry `archive` is positioned at into `destinationDirectory`,
// which ends in "/" (or "\"). The entry is closed on every exit.
bool ExtractCurrentZipEntry(unzFile archive, std::u16string_view destinationDirectory);

}  // namespace package
