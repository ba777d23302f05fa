/*
 * Derives a package file's archive, torrent, resume and save paths from its torrent URL and work
 * directory. DerivePackageFilePaths and BuildSavePath pass each result through Cut, so every path
 * keeps to 259 characters. HasSavedData converts a path to the local narrow encoding before
 * checking the disk.
 */
#include "package/PackagePaths.h"

#include <filesystem>
#include <system_error>

#include "platform/TextCodec.h"

namespace package {
namespace {

constexpr std::size_t kPathCharacters = 259;  // 260 with the terminator

std::u16string Cut(std::u16string text) {
    if (text.size() > kPathCharacters) {
        text.resize(kPathCharacters);
    }
    return text;
}

}  // namespace

std::u16string ReplaceAll(std::u16string text, const std::u16string& from,
                          const std::u16string& to) {
    if (from.empty()) {
        return text;
    }
    for (std::size_t at = text.find(from); at != std::u16string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::optional<PackageFilePaths> DerivePackageFilePaths(const std::u16string& torrentUrl,
                                                       const std::u16string& workDirectory) {
    std::size_t slash = torrentUrl.rfind(u'/');
    if (slash == std::u16string::npos) {
        return std::nullopt;
    }
    PackageFilePaths p;
    p.archiveName = Cut(torrentUrl.substr(slash + 1));
    p.archivePath = Cut(workDirectory + u"/" + p.archiveName);
    // Each ".zip" in the directory part is replaced as well, not only the extension's.
    p.torrentPath = Cut(ReplaceAll(p.archivePath, u".zip", u".torrent"));
    // Without ".zip", find gives npos and the whole archive name is kept; the result never exceeds
    // the already cut archive name.
    p.baseName = p.archiveName.substr(0, p.archiveName.find(u".zip"));
    p.resumePath = Cut(workDirectory + u"/" + p.baseName + u".qxbt");
    std::size_t last = p.torrentPath.rfind(u'/');
    p.torrentBaseName =
        ReplaceAll(last == std::u16string::npos ? p.torrentPath : p.torrentPath.substr(last + 1),
                   u".torrent", u"");
    return p;
}

std::u16string BuildSavePath(const std::u16string& saveDirectory,
                             const std::u16string& torrentBaseName) {
    if (!saveDirectory.empty() && saveDirectory.back() == u'/') {
        return Cut(saveDirectory + torrentBaseName);
    }
    return Cut(saveDirectory + u"/" + torrentBaseName);
}

bool HasSavedData(const std::u16string& savePath) {
    if (savePath.empty()) {
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(platform::WideToAnsi(savePath));
    // A failed size query sets `ec`, so the file counts as holding no data.
    if (fs::is_regular_file(path, ec)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        return !ec && size > 0;
    }
    // An iterator that fails to open equals the end iterator, so an unreadable folder counts as
    // empty.
    return fs::is_directory(path, ec) &&
           fs::directory_iterator(path, ec) != fs::directory_iterator();
}

}  // namespace package
