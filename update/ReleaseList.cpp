/*
 * Turns the release list's text into a ReleaseList and rejects the whole text at the first line it
 * cannot accept. ParseReleaseList splits the text into lines and words, and the two helpers check
 * digests and decimal numbers. As a result, every stored digest is 64 lowercase hex digits and
 * every number fits its type.
 */
#include "update/ReleaseList.h"

#include <charconv>
#include <sstream>

namespace update {

namespace {

bool IsHexDigest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

template <typename Number>
std::optional<Number> ParseDecimal(std::string_view text) {
    Number value = 0;
    // Rejecting anything but digits first keeps signs, blanks and empty text out. from_chars then
    // fails on a value too large for Number, so "18446744073709551616" gives nothing.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ReleaseList> ParseReleaseList(std::string_view text) {
    if (text.size() > kReleaseListLimit) {
        return std::nullopt;
    }
    ReleaseList list;
    bool haveSequence = false;
    bool haveExpiry = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // Dropping a trailing carriage return makes CRLF lines read the same as LF lines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::istringstream words(line);
        std::string kind, first, second, third, extra;
        // Words not present stay empty, so second.empty() means the line has at most two words and
        // extra.empty() at most four. A repeated sequence or expiry line fails its first test and
        // reaches the final rejection.
        words >> kind >> first >> second >> third >> extra;
        if (kind == "sequence" && second.empty() && !haveSequence) {
            std::optional<std::uint64_t> n = ParseDecimal<std::uint64_t>(first);
            if (!n) {
                return std::nullopt;
            }
            list.sequence = *n;
            haveSequence = true;
        } else if (kind == "expires" && second.empty() && !haveExpiry) {
            std::optional<std::int64_t> t = ParseDecimal<std::int64_t>(first);
            if (!t) {
                return std::nullopt;
            }
            list.expires = *t;
            haveExpiry = true;
        } else if (kind == "sha256" && IsHexDigest(first) && !second.empty() && third.empty()) {
            // Keyed by file name, so a second digest for the same name rejects the whole list.
            if (!list.sha256.emplace(second, first).second) {
                return std::nullopt;
            }
        } else if (kind == "program" && IsHexDigest(first) && !third.empty() && extra.empty() &&
                   !list.program) {
            std::optional<std::uint64_t> size = ParseDecimal<std::uint64_t>(second);
            if (!size || *size == 0) {
                return std::nullopt;
            }
            list.program = ReleaseProgram{first, *size, third};
        } else {
            return std::nullopt;
        }
    }
    if (!haveSequence || !haveExpiry) {
        return std::nullopt;
    }
    return list;
}

}  // namespace update
