// The information file a release publishes, read back by the program's reader.
#include <gtest/gtest.h>

#include "publisher/release/InfoFileText.h"

namespace {

using publisher::BuildInfoFileText;
using publisher::InfoFileContent;

// Builds a release with n files whose current and torrent lists have matching lengths and entries
// numbered from 1 (f1 to fn); Files(0) leaves both lists empty.
InfoFileContent Files(int n) {
    InfoFileContent c{"1.0.0.34803", "http://127.0.0.1:18931/downloader/ReVudovizazo", {}, {}};
    for (int i = 1; i <= n; ++i) {
        c.currentUrls.push_back("http://127.0.0.1:18931/files/f" + std::to_string(i));
        c.torrentUrls.push_back("http://127.0.0.1:18931/torrents/f" + std::to_string(i) + ".zip");
    }
    return c;
}

// Each list takes one line and every URL is followed by a semicolon, the last one included, so two
// files give two semicolons per list line.
TEST(InfoFileTextTest, CountFirstVersionItemsAndOneLinePerList) {
    std::string error;
    EXPECT_EQ(BuildInfoFileText(Files(2), error),
              "FileCount=2;\n"
              "DownLoaderVersion=1.0.0.34803;\n"
              "DownLoaderUrl=http://127.0.0.1:18931/downloader/ReVudovizazo;\n"
              "CurUrl=http://127.0.0.1:18931/files/f1;http://127.0.0.1:18931/files/f2;\n"
              "TorrentUrl=http://127.0.0.1:18931/torrents/f1.zip;"
              "http://127.0.0.1:18931/torrents/f2.zip;\n");
    EXPECT_EQ(error, "");
}

// Seven files with short URLs are accepted, while the EightFiles case below is refused, which
// fixes the file limit between the two.
TEST(InfoFileTextTest, SevenFilesFit) {
    std::string error;
    EXPECT_FALSE(BuildInfoFileText(Files(7), error).empty()) << error;
}

// The label names each generated test through the name lambda at the end, and operator<< prints it
// when a case fails.
struct BadContent {
    std::string label;
    InfoFileContent content;
};

std::ostream& operator<<(std::ostream& os, const BadContent& c) {
    return os << c.label;
}

class BadInfoContentTest : public ::testing::TestWithParam<BadContent> {};

// Refused content must give empty text together with a non-empty error, never one without the
// other.
TEST_P(BadInfoContentTest, IsRefusedWithAReason) {
    std::string error;
    EXPECT_EQ(BuildInfoFileText(GetParam().content, error), "");
    EXPECT_NE(error, "");
}

BadContent Changed(std::string label, InfoFileContent c) {
    return BadContent{std::move(label), std::move(c)};
}

// Only the second torrent URL of a two-file release is replaced, so the first entry stays valid
// and any refusal comes from the altered URL.
InfoFileContent WithTorrentUrl(std::string url) {
    InfoFileContent c = Files(2);
    c.torrentUrls[1] = std::move(url);
    return c;
}

InfoFileContent WithVersion(std::string version) {
    InfoFileContent c = Files(1);
    c.downloaderVersion = std::move(version);
    return c;
}

// The torrent list keeps three URLs while the current list is cut to two.
InfoFileContent MissingCurrentUrl() {
    InfoFileContent c = Files(3);
    c.currentUrls.pop_back();
    return c;
}

// Seven files whose URLs are long enough to push the text past 1024 bytes.
InfoFileContent TooLong() {
    // Each torrent URL becomes 96 characters, within the per-URL limit, and the whole text comes
    // to 1029 bytes, five over the limit.
    InfoFileContent c = Files(7);
    for (auto& url : c.torrentUrls)
        url = "http://127.0.0.1:18931/torrents/" + std::string(60, 'x') + ".zip";
    return c;
}

// The URL case adds 260 characters after a 9-character prefix (269 in all), and the version case
// uses 64 characters, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInfoContentTest,
    ::testing::Values(Changed("NoFiles", Files(0)), Changed("EightFiles", Files(8)),
                      Changed("ListsOfDifferentLength", MissingCurrentUrl()),
                      Changed("SemicolonInUrl", WithTorrentUrl("http://h/a;b.zip")),
                      Changed("LineFeedInUrl", WithTorrentUrl("http://h/a\nb.zip")),
                      Changed("EmptyUrl", WithTorrentUrl("")),
                      Changed("UrlOver259", WithTorrentUrl("http://h/" + std::string(260, 'u'))),
                      Changed("EmptyVersion", WithVersion("")),
                      Changed("VersionOver63", WithVersion(std::string(64, '1'))),
                      Changed("TextOver1024Bytes", TooLong())),
    [](const auto& info) { return info.param.label; });

}  // namespace
