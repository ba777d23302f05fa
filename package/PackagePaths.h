#pragma once
// Where one package file's torrent archive, torrent file, resume file and
// payload go, derived from its torrent URL. "/" separates path parts; every
// path is cut to 259 wide characters (260 with the terminator).
#include <optional>
#include <string>

namespace package {

struct PackageFilePaths {
    std::u16string archiveName;      // the URL's text after its last "/"
    std::u16string archivePath;      // work directory "/" archive name
    std::u16string torrentPath;      // archive path, every ".zip" turned into ".torrent"
    std::u16string baseName;         // archive name cut at its first ".zip"
    std::u16string resumePath;       // work directory "/" base name ".qxbt"
    std::u16string torrentBaseName;  // torrent path's last part without any ".torrent"
};

// Nothing when the URL holds no "/". A URL ending in "/" gives an empty
// archive name (the fetch to the work directory itself then fails).
std::optional<PackageFilePaths> DerivePackageFilePaths(const std::u16string& torrentUrl,
                                                       const std::u16string& workDirectory);

// The save directory, a "/" unless it already ends with one, then the
// torrent base name.
std::u16string BuildSavePath(const std::u16string& saveDirectory,
                             const std::u16string& torrentBaseName);

// Whether anything of a package file lies at its save path: a file with
// data, or a folder with entries (a torrent of several files).
bool HasSavedData(const std::u16string& savePath);

// Every occurrence of `from` in `text` replaced by `to`.
std::u16string ReplaceAll(std::u16string text, const std::u16string& from,
                          const std::u16string& to);

}  // namespace package
