#pragma once
// The downloader information file: a narrow text whose first 1024 bytes hold
// the package file count (between the text's first "=" and first ";"), the
// "DownLoaderVersion" and "DownLoaderUrl" items, and the "CurUrl",
// "BackupUrl" and "TorrentUrl" lists, one line each, every entry ended by ";".
// Everything here reads only the given text and never past its end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/PackageFileTable.h"
#include "diag/LogMessages.h"

namespace update {

inline constexpr std::size_t kInfoTextLimit = 1024;
inline constexpr std::size_t kVersionValueLimit = 63;
inline constexpr std::size_t kDownloaderUrlLimit = 255;
inline constexpr std::size_t kListEntryLimit = 259;

// The usable text of the local copy: at most its first 1024 bytes, ended early
// by a NUL byte. An unreadable file gives an empty text.
std::string ReadInfoText(const std::string& path);
// The same rule applied to bytes already in memory.
std::string_view UsableInfoText(std::string_view bytes);

enum class ItemStatus { kFound, kNoItem, kNoEquals, kNoSemicolon };

struct InfoItem {
    ItemStatus status = ItemStatus::kNoItem;
    std::string value;  // cut to the item's limit
};

// An item "<name> ... = value ;": the first occurrence of `name`, the first "="
// at or after it, the first ";" after that "=".
InfoItem FindValueItem(std::string_view text, std::string_view name, std::size_t maxLength);
inline InfoItem FindDownloaderVersion(std::string_view text) {
    return FindValueItem(text, "DownLoaderVersion", kVersionValueLimit);
}
inline InfoItem FindDownloaderUrl(std::string_view text) {
    return FindValueItem(text, "DownLoaderUrl", kDownloaderUrlLimit);
}

// The message to log for a version item that is not found (none when found).
std::vector<diag::LogId> VersionItemMessages(const InfoItem& item);

// Fills the count and the URL lists of `table` from `text`; returns the format
// messages to log, in order. The table's other fields are left alone.
std::vector<diag::LogId> ParsePackageLists(std::string_view text, config::PackageFileTable& table);

// The C runtime's atoi on `text`: leading blanks, a sign, digits up to the
// first other character; saturates instead of overflowing.
int AtoiLike(std::u16string_view text);
int AtoiLike(std::string_view text);

}  // namespace update
