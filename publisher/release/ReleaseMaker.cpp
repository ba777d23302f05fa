/*
 * Builds a release directory from payload files. MakeRelease fills in default options and checks
 * them, and only then clears or creates the directory, so bad options never remove an earlier
 * release. FillRelease makes, for each payload in order, a torrent, its zip archive and a web-seed
 * copy of the file, and collects the URLs, whitelist lines and manifest lines. It then writes the
 * information file, whitelist and manifest. On any failure the directory's contents are removed,
 * and `files` is set only when every step succeeded.
 */
#include "publisher/release/ReleaseMaker.h"

#include <zip.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ProgramVersion.h"
#include "publisher/release/InfoFileText.h"

namespace publisher {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line feeds unchanged. The flushed stream's state is what reports a failed
// write.
bool WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The archive: one deflated entry `entryName` holding `data`, stamped now.
bool WriteZip(const fs::path& path, const std::string& entryName, const std::string& data) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    zip_fileinfo info{};
    // The fields go in seconds, minutes, hours, day, month, year order, with the month left
    // zero-based and the year given in full.
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    bool ok = zipOpenNewFileInZip64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_BEST_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    // The archive is closed even after a failed step so the handle is released; success needs
    // every step and the close to succeed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// A single-file torrent of `payload` (v1, so that every peer and the web seed
// speak the same hashes).
std::string MakeTorrent(const fs::path& payload, const ReleaseOptions& o,
                        const std::string& webSeed, std::string& infoHash, std::string& error) {
    lt::file_storage storage;
    // A single path gives storage with one file named relative to its parent directory, which is
    // why hashing below reads from that parent.
    lt::add_files(storage, payload.string());
    lt::create_torrent torrent(storage, o.pieceSize, lt::create_torrent::v1_only);
    torrent.add_tracker(o.trackerUrl, 0);
    torrent.add_url_seed(webSeed);
    torrent.set_creator("reza_release");
    lt::error_code ec;
    lt::set_piece_hashes(torrent, payload.parent_path().string(), ec);
    if (ec) {
        error = "cannot hash " + payload.string() + ": " + ec.message();
        return {};
    }
    std::string bytes;
    // The torrent is bencoded once, then parsed again only to read its v1 info-hash as hex for the
    // whitelist and manifest.
    lt::bencode(std::back_inserter(bytes), torrent.generate());
    const lt::torrent_info info(bytes, lt::from_span);
    infoHash = lt::aux::to_hex(info.info_hashes().v1);
    return bytes;
}

// The payload under www/files: a hard link when the file system allows one.
bool PlacePayload(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A hard link fails across file systems, among other cases; a copy is then tried, and only the
    // copy's error decides the result.
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to, ec);
    return !ec;
}

std::string CheckOptions(const ReleaseOptions& o) {
    if (o.outputDirectory.empty())
        return "no release directory given";
    if (o.payloads.empty() || o.payloads.size() > 7)
        return "a release holds 1 to 7 payload files";
    // A power of two has a single bit set, so x & (x - 1) is zero. For example, 262144 & 262143
    // gives 0, while 300000 leaves bits set and is refused.
    if (o.pieceSize < 16 * 1024 || (o.pieceSize & (o.pieceSize - 1)) != 0)
        return "the piece size must be a power of two of at least 16 KiB";
    std::set<std::string> names;
    for (const std::string& p : o.payloads) {
        const std::string name = fs::path(p).filename().string();
        if (!fs::is_regular_file(p) || fs::file_size(p) == 0)
            return "not a non-empty regular file: " + p;
        if (!IsPublishableName(name))
            return "payload name not publishable (letters, digits, '.', '_', '-'; no \".zip\" "
                   "or \".torrent\"): " +
                   name;
        // All payloads share www/files and torrents, so two paths with the same file name would
        // overwrite each other even from different directories.
        if (!names.insert(name).second)
            return "two payloads share the name " + name;
    }
    return {};
}

std::string PrepareDirectory(const ReleaseOptions& o) {
    const fs::path dir(o.outputDirectory);
    std::error_code ec;
    // A non-empty directory is removed only with `replace` and only when a manifest shows it holds
    // a release.
    if (fs::exists(dir) && !fs::is_empty(dir, ec)) {
        if (!o.replace)
            return "the release directory is not empty (--replace removes an earlier release)";
        if (!fs::exists(dir / "manifest"))
            return "the release directory holds something other than a release";
        fs::remove_all(dir, ec);
        if (ec)
            return "cannot remove the earlier release: " + ec.message();
    }
    for (const char* sub : {"www/downloader", "www/torrents", "www/files", "torrents"}) {
        fs::create_directories(dir / sub, ec);
        if (ec)
            return "cannot create " + (dir / sub).string() + ": " + ec.message();
    }
    return {};
}

}  // namespace

// Allows only ASCII letters, digits, '.', '_' and '-', at most 100 characters and no leading dot.
// "a.zip.bin" is refused because ".zip" may appear nowhere in the name.
bool IsPublishableName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.size() > 100 ||
        name.find(".zip") != std::string::npos || name.find(".torrent") != std::string::npos)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// Works on the directory prepared by PrepareDirectory. The first failing payload stops the whole
// release, and `files` is assigned only at the very end.
std::string FillRelease(const ReleaseOptions& o, std::vector<ReleaseFile>* files) {
    std::string error;
    const fs::path dir(o.outputDirectory);
    InfoFileContent content{o.downloaderVersion, o.downloaderUrl, {}, {}};
    std::string whitelist;
    std::string manifest;
    std::vector<ReleaseFile> made;
    for (const std::string& payload : o.payloads) {
        const std::string name = fs::path(payload).filename().string();
        const std::string webSeed = o.webSeedBase + name;
        ReleaseFile file{name, static_cast<std::int64_t>(fs::file_size(payload)), {}};
        const std::string torrent = MakeTorrent(payload, o, webSeed, file.infoHash, error);
        if (!error.empty())
            return error;
        if (!WriteText(dir / "torrents" / (name + ".torrent"), torrent) ||
            !WriteZip(dir / "www/torrents" / (name + ".zip"), name + ".torrent", torrent) ||
            !PlacePayload(payload, dir / "www/files" / name))
            return "cannot write the release files of " + name;
        content.currentUrls.push_back(webSeed);
        content.torrentUrls.push_back(o.hostUrl + "/torrents/" + name + ".zip");
        whitelist += file.infoHash + "\n";
        manifest += name + " " + std::to_string(file.size) + " " + file.infoHash + "\n";
        made.push_back(file);
    }
    // The information file can be built only after every payload has its URLs.
    const std::string info = BuildInfoFileText(content, error);
    if (!error.empty())
        return error;
    std::error_code ec;
    fs::create_directories((dir / ("www" + o.infoPath)).parent_path(), ec);
    if (!WriteText(dir / ("www" + o.infoPath), info) || !WriteText(dir / "whitelist", whitelist) ||
        !WriteText(dir / "manifest", manifest))
        return "cannot write the information file, whitelist or manifest";
    if (files != nullptr)
        *files = made;
    return {};
}

}  // namespace

std::string MakeRelease(const ReleaseOptions& options, std::vector<ReleaseFile>* files) {
    // A copy is taken so defaults can be filled without changing the caller's options.
    ReleaseOptions o = options;
    if (o.webSeedBase.empty())
        o.webSeedBase = o.hostUrl + "/files/";
    if (o.downloaderVersion.empty())
        o.downloaderVersion = std::string(kDownloaderVersion.begin(), kDownloaderVersion.end());
    if (o.downloaderUrl.empty())
        o.downloaderUrl = o.hostUrl + "/downloader/ReVudovizazo";
    // Checked before anything touches the disk; ".." anywhere in the path is refused.
    if (o.infoPath.empty() || o.infoPath.front() != '/' ||
        o.infoPath.find("..") != std::string::npos)
        return "the information file's path must start with \"/\" and stay below the host";
    // PrepareDirectory runs only when the options passed, because it may delete an earlier
    // release.
    std::string error = CheckOptions(o);
    if (error.empty())
        error = PrepareDirectory(o);
    if (!error.empty())
        return error;
    error = FillRelease(o, files);
    if (!error.empty()) {
        // The directory was empty (or held the replaced release): empty it again.
        std::error_code ec;
        // Only the entries are removed, so the directory itself remains, now empty.
        for (const auto& entry : fs::directory_iterator(o.outputDirectory, ec))
            fs::remove_all(entry.path(), ec);
    }
    return error;
}

}  // namespace publisher
