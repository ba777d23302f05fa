#include "update/EmbeddedVersion.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ProgramVersion.h"

namespace update {

namespace {

constexpr std::string_view kKey = DOWNLOADER_VERSION_MARKER_KEY;
// Longer than any version a publisher gives ("1.0.0.34803").
constexpr std::size_t kMaxVersion = 40;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The version after a key at the start of `tail`, when digits and dots up to a
// line end follow it. The key alone (as this reader holds it) is no marker.
std::optional<std::string> VersionAfterKey(std::string_view tail) {
    tail.remove_prefix(kKey.size());
    std::size_t end = tail.find_first_not_of("0123456789.");
    if (end == 0 || end == std::string_view::npos || end > kMaxVersion || tail[end] != '\n') {
        return std::nullopt;
    }
    return std::string(tail.substr(0, end));
}

}  // namespace

std::string VersionMarker(std::string_view version) {
    return std::string(kKey) + std::string(version) + "\n";
}

std::optional<std::u16string> EmbeddedVersion(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    // Read in blocks; the last marker's length of each block is carried over
    // so that a marker across two blocks is found once.
    const std::size_t overlap = kKey.size() + kMaxVersion + 1;
    std::vector<char> buffer(1 << 20);
    std::size_t kept = 0;
    std::optional<std::string> found;
    bool eof = false;
    while (!eof) {
        std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file.get());
        if (got < buffer.size() - kept) {
            if (std::ferror(file.get())) {
                return std::nullopt;
            }
            eof = true;
        }
        const std::string_view data(buffer.data(), kept + got);
        // Markers starting before `limit` are complete in this block; the
        // rest are looked at again with the next one.
        const std::size_t limit = eof ? data.size() : data.size() - std::min(data.size(), overlap);
        for (std::size_t at = data.find(kKey); at != std::string_view::npos && at < limit;
             at = data.find(kKey, at + 1)) {
            std::optional<std::string> version = VersionAfterKey(data.substr(at));
            if (!version) {
                continue;
            }
            if (found && *found != *version) {
                return std::nullopt;
            }
            found = version;
        }
        kept = data.size() - limit;
        std::copy(data.end() - static_cast<std::ptrdiff_t>(kept), data.end(), buffer.begin());
    }
    if (!found) {
        return std::nullopt;
    }
    return std::u16string(found->begin(), found->end());
}

}  // namespace update
