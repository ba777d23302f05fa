#pragma once
// The bytes of the endpoint's log as text: nginx's \xHH escapes, the query's
// %HH escapes and UTF-8. Each decoder leaves text without escapes uncopied,
// since nearly every line has none.
#include <string>
#include <string_view>

namespace stats {

// Undoes nginx's \xHH; false for any other backslash (not nginx's writing).
// `out` is `in` itself when it has no backslash, otherwise `scratch`.
bool LogUnescape(std::string_view in, std::string& scratch, std::string_view& out);

// %HH decoded into `out`; a '%' without two hex digits after it stays as it is.
void PercentDecode(std::string_view in, std::string& out);

// Text as UTF-8 into `out`: valid UTF-8 stays as it is, anything else is read
// as Latin-1 (the program sends a path one byte per character up to U+00FF).
void AssignUtf8(std::string& out, std::string_view bytes);

inline std::string AsUtf8(std::string_view bytes) {
    std::string out;
    AssignUtf8(out, bytes);
    return out;
}

// Text as UTF-8 for display: each byte that is not part of valid UTF-8
// becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view bytes);

}  // namespace stats
