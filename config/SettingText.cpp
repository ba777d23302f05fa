#include "config/SettingText.h"

#include <cstring>
#include <string_view>

namespace config {

namespace embedded {
extern const unsigned char kSettingText[];
extern const std::size_t kSettingTextSize;
}  // namespace embedded

const char* LoadSettingText() {
    // The embedded array carries its own terminator after the file's bytes,
    // so the data is never written to.
    if (embedded::kSettingTextSize == 0) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(embedded::kSettingText);
}

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Position of the next section header ("[" at text start or after a line end)
// at or after `from`, or npos.
std::size_t NextHeader(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '[' && (i == 0 || IsLineEnd(text[i - 1]))) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Searches one section body for `key`; on success stores the value.
bool FindInBody(std::string_view body, std::string_view key, std::string_view* value) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = pos;
        while (end < body.size() && !IsLineEnd(body[end])) {
            ++end;
        }
        std::string_view line = body.substr(pos, end - pos);
        if (!line.empty() && line[0] != ';') {
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && line.substr(0, eq) == key) {
                *value = line.substr(eq + 1);
                return true;
            }
        }
        pos = end;
        while (pos < body.size() && IsLineEnd(body[pos])) {
            ++pos;
        }
    }
    return false;
}

}  // namespace

bool LookupSetting(const char* section, const char* key, char* buffer, std::size_t size,
                   const char* defaultText, const char* text) {
    if (text != nullptr && *text != '\0' && section != nullptr && key != nullptr) {
        std::string_view all(text);
        std::size_t header = NextHeader(all, 0);
        while (header != std::string_view::npos) {
            std::size_t close = all.find(']', header + 1);
            if (close == std::string_view::npos) {
                break;
            }
            std::string_view name = all.substr(header + 1, close - header - 1);
            std::size_t bodyStart = close + 1;
            while (bodyStart < all.size() && IsBlank(all[bodyStart])) {
                ++bodyStart;
            }
            std::size_t next = NextHeader(all, bodyStart);
            std::size_t bodyEnd = next == std::string_view::npos ? all.size() : next;
            if (name == section) {
                std::string_view value;
                if (FindInBody(all.substr(bodyStart, bodyEnd - bodyStart), key, &value)) {
                    if (buffer != nullptr && size > 0) {
                        std::memset(buffer, 0, size);
                        std::memcpy(buffer, value.data(), std::min(value.size(), size - 1));
                    }
                    return true;
                }
            }
            header = next;
        }
    }
    if (defaultText != nullptr && buffer != nullptr && size > 0) {
        // Bounded copy of at most `size` bytes, terminated within the buffer.
        std::size_t n = std::min(std::strlen(defaultText), size - 1);
        std::memcpy(buffer, defaultText, n);
        buffer[n] = '\0';
    }
    return false;
}

}  // namespace config
