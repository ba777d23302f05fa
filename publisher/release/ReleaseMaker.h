#pragma once
// Turns payload files into a release directory that the local publisher
// serves and seeds:
//
//   RELEASE/www/downloader/DownloaderInfo.txt   the information file
//   RELEASE/www/torrents/NAME.zip               archive holding NAME.torrent
//   RELEASE/www/files/NAME                      the payload (web seed; hard link or copy)
//   RELEASE/torrents/NAME.torrent               the torrent, for the seeder
//   RELEASE/whitelist                           info-hashes in hex, one a line
//   RELEASE/manifest                            "NAME SIZE INFOHASH" lines, in package order
//
// The program derives every local name from the archive URL: the archive is
// the URL's last part, NAME.zip, holding NAME.torrent, whose single file
// NAME lands in the save directory. Payload names are therefore limited to
// letters, digits, ".", "_" and "-" and may not contain ".zip" or ".torrent".
#include <cstdint>
#include <string>
#include <vector>

namespace publisher {

struct ReleaseOptions {
    std::string outputDirectory;
    std::vector<std::string> payloads;               // 1 to 7 files, in package order
    std::string hostUrl = "http://127.0.0.1:18931";  // serves RELEASE/www
    std::string infoPath = "/downloader/DownloaderInfo.txt";
    std::string trackerUrl = "http://127.0.0.1:18969/announce";
    std::string webSeedBase;  // default hostUrl + "/files/"; NAME is appended
    // 256 KiB downloaded fastest on loopback, from the seeder with the web seed
    // and from the web seed alone (tools/bench/piece_size_bench.sh).
    int pieceSize = 256 * 1024;
    std::string downloaderVersion;  // default: this build's own version
    std::string downloaderUrl;      // default hostUrl + "/downloader/ReVudovizazo"
    bool replace = false;           // an existing release in outputDirectory is removed first
};

struct ReleaseFile {
    std::string name;
    std::int64_t size = 0;
    std::string infoHash;  // hex
};

// Builds the release; returns an empty text on success, otherwise what went
// wrong (nothing half-made is left in a directory that did not exist).
std::string MakeRelease(const ReleaseOptions& options, std::vector<ReleaseFile>* files = nullptr);

// Whether `name` may name a payload (see above).
bool IsPublishableName(const std::string& name);

}  // namespace publisher
