// Escapes and UTF-8 of the log's text.
#include "publisher/stats/StatText.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace stats {

namespace {

// Each byte's value as a hex digit, -1 for any other byte.
constexpr std::array<signed char, 256> kHex = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                   : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                   : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                          : -1;
    }
    return table;
}();

int HexValue(char c) {
    // The cast to unsigned char maps bytes 0x80 to 0xFF to indexes 128 to 255 instead of negative
    // ones.
    return kHex[static_cast<unsigned char>(c)];
}

// The length of the valid UTF-8 sequence at `i`, 0 when none starts there.
std::size_t Utf8Length(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // Leads C0 and C1 are left out because they could only encode code points below 0x80; F5 and
    // above would go past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07;
    } else {
        return 0;
    }
    // All n continuation bytes must lie inside the view, or the sequence counts as invalid.
    if (i + n >= bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects three-byte overlongs, four-byte forms outside 0x10000 to 0x10FFFF, and surrogates;
    // for C3 A9, n is 1 and cp is 0xE9, so the length is 2.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n + 1;
}

}  // namespace

bool LogUnescape(std::string_view in, std::string& scratch, std::string_view& out) {
    const void* first = std::memchr(in.data(), '\\', in.size());
    if (first == nullptr) {
        out = in;
        return true;
    }
    scratch.clear();
    std::size_t i = static_cast<std::size_t>(static_cast<const char*>(first) - in.data());
    scratch.append(in.substr(0, i));
    for (; i < in.size(); ++i) {
        if (in[i] != '\\') {
            scratch.push_back(in[i]);
            continue;
        }
        // A backslash must begin a full \xHH; any other form, or one cut off at the end, fails the
        // whole field.
        if (i + 3 >= in.size() || in[i + 1] != 'x' || HexValue(in[i + 2]) < 0 ||
            HexValue(in[i + 3]) < 0) {
            return false;
        }
        // For a\x41b the output is aAb.
        scratch.push_back(static_cast<char>(HexValue(in[i + 2]) * 16 + HexValue(in[i + 3])));
        i += 3;
    }
    out = scratch;
    return true;
}

void PercentDecode(std::string_view in, std::string& out) {
    const void* first = std::memchr(in.data(), '%', in.size());
    if (first == nullptr) {
        out.assign(in);
        return;
    }
    std::size_t i = static_cast<std::size_t>(static_cast<const char*>(first) - in.data());
    out.assign(in.substr(0, i));
    for (; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 &&
            HexValue(in[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
            i += 2;
        } else {
            // A '%' without two hex digits after it, as in 50% or %zz, is copied through
            // unchanged.
            out.push_back(in[i]);
        }
    }
}

void AssignUtf8(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = Utf8Length(bytes, i);
        if (n == 0) {
            break;
        }
        i += n;
    }
    // The first pass decides whether the whole text is valid, and only then is it copied as it is.
    if (i == bytes.size()) {
        out.assign(bytes);
        return;
    }
    out.clear();
    // Once any byte is invalid, every byte is taken as Latin-1, even bytes that formed valid
    // sequences; each byte at or above 0x80 becomes two, so twice the size is enough, e.g. E9
    // becomes C3 A9.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::string ReplaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8Length(bytes, i);
        if (n == 0) {
            // Each invalid byte gets its own replacement, and the scan resumes at the next byte.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace stats
