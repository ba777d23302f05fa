#pragma once
// The downloader information file a release publishes: the package file
// count first, then the downloader's version and URL, then one line per list,
// every entry (the last included) ended by ";" and every line by a line feed.
// The text is checked against the program's own reader before it is used.
#include <string>
#include <vector>

namespace publisher {

struct InfoFileContent {
    std::string downloaderVersion;  // dotted, e.g. "1.0.0.34803"
    std::string downloaderUrl;
    std::vector<std::string> currentUrls;  // one per package file (the web seed)
    std::vector<std::string> torrentUrls;  // one per package file (the archive)
};

// The file's text, or an empty text with `error` set when the content cannot
// be published (1 to 7 files, lists of that length, entries that fit the
// reader's limits and hold no ";" or line break, all within 1024 bytes).
std::string BuildInfoFileText(const InfoFileContent& content, std::string& error);

}  // namespace publisher
