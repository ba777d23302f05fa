/*
 * Turns an InfoFileContent into the text of the downloader information file and refuses any
 * content the program's reader could not take back unchanged. BuildInfoFileText first checks
 * counts, lengths and forbidden characters, then writes the file count, downloader version,
 * downloader URL, and the two URL lists in that order. The finished text then goes through
 * CheckWithReader, which parses it with the program's own update reader and compares every value
 * with the content. The caller gets either the text or an empty text with `error` set.
 */
#include "publisher/release/InfoFileText.h"

#include "config/PackageFileTable.h"
#include "platform/TextCodec.h"
#include "update/InfoFile.h"

namespace publisher {

namespace {

// Semicolons end entries and line breaks end lines, so a value holding either would split into
// more fields when read back.
bool Plain(const std::string& value) {
    return value.find_first_of(";\r\n") == std::string::npos;
}

// Converts a table entry back to narrow text with the platform codec so it can be compared byte
// for byte with the requested URL.
std::string Narrow(const config::WidePath& entry) {
    std::u16string wide(entry.data());
    return platform::WideToAnsi(wide);
}

// Reads `text` back as the program does and compares with what was meant.
std::string CheckWithReader(const std::string& text, const InfoFileContent& content) {
    config::PackageFileTable table;
    const std::string_view usable = update::UsableInfoText(text);
    // If the reader keeps less than the whole text, the cut-off entries would silently go missing,
    // so any shortening is an error.
    if (usable.size() != text.size())
        return "the information file is longer than 1024 bytes";
    if (!update::ParsePackageLists(usable, table).empty())
        return "the program's reader reports a format error";
    // Both lists have the same length by the time this runs, so one count check covers both arrays
    // indexed below.
    if (table.fileCount != content.torrentUrls.size())
        return "the program's reader sees another file count";
    for (std::size_t i = 0; i < content.torrentUrls.size(); ++i) {
        if (Narrow(table.torrentUrl[i]) != content.torrentUrls[i] ||
            Narrow(table.curUrl[i]) != content.currentUrls[i])
            return "the program's reader sees another URL for file " + std::to_string(i + 1);
    }
    // The downloader items are looked up separately from the package lists, and each must be
    // found, not just match.
    const update::InfoItem version = update::FindDownloaderVersion(usable);
    const update::InfoItem url = update::FindDownloaderUrl(usable);
    if (version.status != update::ItemStatus::kFound ||
        version.value != content.downloaderVersion || url.status != update::ItemStatus::kFound ||
        url.value != content.downloaderUrl)
        return "the program's reader sees another downloader version or URL";
    return {};
}

}  // namespace

// The checks form one else-if chain, so `error` holds the first failure only. The per-URL loop
// below runs only when the chain passed.
std::string BuildInfoFileText(const InfoFileContent& content, std::string& error) {
    const std::size_t count = content.torrentUrls.size();
    error.clear();
    if (count < 1 || count > static_cast<std::size_t>(config::kMaxPackageFiles))
        error = "a release holds 1 to 7 package files";
    else if (content.currentUrls.size() != count)
        error = "one current URL per package file is needed";
    else if (content.downloaderVersion.empty() ||
             content.downloaderVersion.size() > update::kVersionValueLimit ||
             !Plain(content.downloaderVersion))
        error = "the downloader version must be 1 to 63 characters without ';'";
    else if (content.downloaderUrl.size() > update::kDownloaderUrlLimit ||
             !Plain(content.downloaderUrl))
        error = "the downloader URL must be at most 255 characters without ';'";
    for (std::size_t i = 0; error.empty() && i < count; ++i) {
        // Both lists were checked to hold `count` entries, so index i is valid in each. When both
        // URLs of an index fail, the torrent URL's message wins because it is checked second.
        for (const std::string* url : {&content.currentUrls[i], &content.torrentUrls[i]}) {
            if (url->empty() || url->size() > update::kListEntryLimit || !Plain(*url))
                error = "URL \"" + *url + "\" must be 1 to 259 characters without ';'";
        }
    }
    if (!error.empty())
        return {};

    // Two files give "FileCount=2;", "DownLoaderVersion=V;", "DownLoaderUrl=U;", "CurUrl=a;b;" and
    // "TorrentUrl=c;d;", each on its own line. Every list entry, including the last, keeps its
    // ";".
    std::string text = "FileCount=" + std::to_string(count) + ";\n";
    text += "DownLoaderVersion=" + content.downloaderVersion + ";\n";
    text += "DownLoaderUrl=" + content.downloaderUrl + ";\n";
    text += "CurUrl=";
    for (const std::string& url : content.currentUrls)
        text += url + ";";
    text += "\nTorrentUrl=";
    for (const std::string& url : content.torrentUrls)
        text += url + ";";
    text += "\n";

    // The round trip through the reader catches limits the checks above do not cover, such as
    // total length.
    error = CheckWithReader(text, content);
    return error.empty() ? text : std::string();
}

}  // namespace publisher
