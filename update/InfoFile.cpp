/*
 * Reads the downloader information file's text and pulls its items and package URL lists out of
 * it. ReadInfoText or UsableInfoText first cut the text to its usable prefix. FindValueItem then
 * finds single items. ParsePackageLists reads the count with AtoiLike and the three lists with
 * FindList, splits each list into ";"-ended pieces with Pieces, and stores them through SetEntry.
 */
#include "update/InfoFile.h"

#include <algorithm>
#include <climits>
#include <fstream>

#include "platform/TextCodec.h"

namespace update {

namespace {

using diag::LogId;

// Leading blanks are those of the C locale's whitespace set, and a single optional sign is
// allowed. Text with no digits after these gives 0.
template <typename Char>
int AtoiOf(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    auto blank = [](Char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at INT_MAX + 1 keeps the product from overflowing and still lets "-2147483648"
        // become INT_MIN after negation. "99999999999" stops at 2147483648, and the clamp below
        // turns it into INT_MAX.
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A list line: the text from one character after the key (the "=" is not
// examined) to the line feed after the key.
struct ListValue {
    bool present = false;
    std::string_view value;
};

// Takes the first occurrence of `key` anywhere in the text, even inside a longer word. With
// lineFeedRequired false, a list on the last line runs to the end of the text.
ListValue FindList(std::string_view text, std::string_view key, bool lineFeedRequired) {
    ListValue list;
    std::size_t at = text.find(key);
    if (at == std::string_view::npos || at == 0) {
        return list;  // a key at the very start of the text counts as missing
    }
    std::size_t end = text.find('\n', at + key.size());
    if (end == std::string_view::npos) {
        if (lineFeedRequired) {
            return list;
        }
        end = text.size();
    }
    std::size_t start = std::min(at + key.size() + 1, end);
    list.present = true;
    list.value = text.substr(start, end - start);
    return list;
}

// The ";"-terminated pieces of a list, one at a time; text after the last ";"
// is never returned.
class Pieces {
public:
    explicit Pieces(std::string_view value) : rest_(value) {}
    // Returns false and leaves `piece` unchanged once no ";" remains, so "a;b;c" yields "a" and
    // "b" only.
    bool Next(std::string_view& piece) {
        std::size_t end = rest_.find(';');
        if (end == std::string_view::npos) {
            return false;
        }
        piece = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return true;
    }

private:
    std::string_view rest_;
};

// Cuts the narrow piece to kListEntryLimit bytes before widening and clears the whole entry. It
// then copies at most size() - 1 characters, so the entry always ends with a NUL, and an empty
// piece leaves it all zeros.
void SetEntry(config::WidePath& entry, std::string_view piece) {
    std::u16string wide = platform::AnsiToWide(piece.substr(0, kListEntryLimit));
    entry.fill(u'\0');
    std::copy_n(wide.begin(), std::min<std::size_t>(wide.size(), entry.size() - 1), entry.begin());
}

}  // namespace

int AtoiLike(std::u16string_view text) {
    return AtoiOf(text);
}
int AtoiLike(std::string_view text) {
    return AtoiOf(text);
}

std::string_view UsableInfoText(std::string_view bytes) {
    bytes = bytes.substr(0, kInfoTextLimit);
    return bytes.substr(0, bytes.find('\0'));
}

std::string ReadInfoText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kInfoTextLimit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that cannot be opened reads nothing, so gcount is 0 and the text comes back empty.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return std::string(UsableInfoText(bytes));
}

InfoItem FindValueItem(std::string_view text, std::string_view name, std::size_t maxLength) {
    InfoItem item;
    std::size_t at = text.find(name);
    if (at == std::string_view::npos) {
        item.status = ItemStatus::kNoItem;
        return item;
    }
    // The "=" is searched from the name's position onward. "DownLoaderVersion=1.2;" gives equals
    // 17, semicolon 21 and the value "1.2".
    std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) {
        item.status = ItemStatus::kNoEquals;
        return item;
    }
    std::size_t semicolon = text.find(';', equals + 1);
    if (semicolon == std::string_view::npos) {
        item.status = ItemStatus::kNoSemicolon;
        return item;
    }
    item.status = ItemStatus::kFound;
    item.value = std::string(text.substr(equals + 1, std::min(semicolon - equals - 1, maxLength)));
    return item;
}

std::vector<LogId> VersionItemMessages(const InfoItem& item) {
    switch (item.status) {
        case ItemStatus::kNoItem:
            return {LogId::kVersionNoItem};
        case ItemStatus::kNoEquals:
            return {LogId::kVersionNoEquals};
        case ItemStatus::kNoSemicolon:
            return {LogId::kVersionNoSemicolon};
        case ItemStatus::kFound:
            break;
    }
    return {};
}

std::vector<LogId> ParsePackageLists(std::string_view text, config::PackageFileTable& table) {
    std::vector<LogId> messages;

    // The count: between the text's first "=" and first ";". A ";" before the
    // "=" leaves no text between them and counts as malformed.
    std::uint32_t count = table.fileCount;
    std::size_t equals = text.find('=');
    std::size_t semicolon = text.find(';');
    if (equals == std::string_view::npos || semicolon == std::string_view::npos || equals == 0 ||
        semicolon == 0 || semicolon < equals) {
        messages.push_back(LogId::kFileCountError);
    } else {
        count =
            static_cast<std::uint32_t>(AtoiLike(text.substr(equals + 1, semicolon - equals - 1)));
        // The count passes through int to uint32, so "-3" becomes a value far above 8 and falls to
        // 1, as does any count of 8 or more. On malformed text `count` keeps the table's previous
        // fileCount.
        if (count >= 8) {
            count = 1;  // negative values included
        }
        // A zero count is stored as 1, while the loop below uses the unadjusted 0 and fills no
        // entries.
        table.fileCount = count == 0 ? 1 : count;
    }

    ListValue cur = FindList(text, "CurUrl", true);
    if (!cur.present) {
        messages.push_back(LogId::kCurUrlFormatError);
    }
    ListValue backup = FindList(text, "BackupUrl", false);
    ListValue torrent = FindList(text, "TorrentUrl", true);
    if (!torrent.present) {
        messages.push_back(LogId::kTorrentUrlFormatError);
    }

    // A "CurUrl" or "TorrentUrl" list that starts with ";" has no entries.
    auto entriesOf = [](const ListValue& list) {
        return !list.value.empty() && list.value.front() == ';' ? std::string_view() : list.value;
    };
    Pieces curPieces(entriesOf(cur));
    Pieces torrentPieces(entriesOf(torrent));
    Pieces backupPieces(backup.value);
    // All lists advance together with `i`, so the i-th piece of each goes to file i. A list with
    // fewer pieces leaves the later entries as they were.
    for (std::uint32_t i = 0; i < count && i < table.curUrl.size(); ++i) {
        std::string_view piece;
        if (curPieces.Next(piece)) {
            SetEntry(table.curUrl[i], piece);
        }
        if (torrentPieces.Next(piece)) {
            SetEntry(table.torrentUrl[i], piece);
        }
        // An empty backup piece leaves that file without a backup URL.
        if (backup.present && backupPieces.Next(piece) && !piece.empty()) {
            SetEntry(table.backupUrl[i], piece);
        }
    }
    return messages;
}

}  // namespace update
