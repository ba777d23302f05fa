/*
 * Checks how package::DerivePackageFilePaths turns an archive URL and a work directory into the
 * archive, torrent and resume paths plus a base name, and how package::BuildSavePath joins a
 * directory and a file name. A parameterized table covers ordinary and edge-case URLs. Separate
 * tests cover a URL with no slash, which gets no result, and long names, whose paths are cut to a
 * fixed length.
 */
#include <gtest/gtest.h>

#include "package/PackagePaths.h"
#include "platform/TextCodec.h"

namespace {

// The paths come back as UTF-16. Converting them lets EXPECT_EQ compare them with the narrow
// literals in the table and print them readably on failure.
std::string Utf8(const std::u16string& text) {
    return platform::WideToUtf8(text);
}

// One table row: the URL that goes in and the four results expected from it. gtest also uses
// `name` as the test's name suffix, so it may hold only letters, digits and underscores.
struct PathCase {
    const char* name;
    const char16_t* url;
    const char* archivePath;
    const char* torrentPath;
    const char* resumePath;
    const char* torrentBaseName;
};
// Without this overload, gtest would print a failing parameter as the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class PackagePathsTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PackagePathsTable, DerivesTheWorkFiles) {
    const PathCase& c = GetParam();
    auto p = package::DerivePackageFilePaths(c.url, u"/tmp/NURADownloader");
    // ASSERT rather than EXPECT, so that the dereferences below never run on an empty optional.
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(Utf8(p->archivePath), c.archivePath);
    EXPECT_EQ(Utf8(p->torrentPath), c.torrentPath);
    EXPECT_EQ(Utf8(p->resumePath), c.resumePath);
    EXPECT_EQ(Utf8(p->torrentBaseName), c.torrentBaseName);
}

// Worked case "Plain": the text after the last slash is "setup.zip". The archive keeps that name,
// ".zip" becomes ".torrent" for the torrent, and the resume file and base name are cut at the
// first ".zip". For "EndsInSlash" that text is empty, so the archive and torrent paths are the
// bare directory.
INSTANTIATE_TEST_SUITE_P(
    Urls, PackagePathsTable,
    ::testing::Values(
        PathCase{"Plain", u"http://127.0.0.1:18931/pkg/setup.zip", "/tmp/NURADownloader/setup.zip",
                 "/tmp/NURADownloader/setup.torrent", "/tmp/NURADownloader/setup.qxbt", "setup"},
        PathCase{"PayloadNameKept", u"http://h/p/Setup.exe.zip",
                 "/tmp/NURADownloader/Setup.exe.zip", "/tmp/NURADownloader/Setup.exe.torrent",
                 "/tmp/NURADownloader/Setup.exe.qxbt", "Setup.exe"},
        // Every ".zip" turns into ".torrent"; the base name stops at the first.
        PathCase{"TwoZips", u"http://h/a.zip.zip", "/tmp/NURADownloader/a.zip.zip",
                 "/tmp/NURADownloader/a.torrent.torrent", "/tmp/NURADownloader/a.qxbt", "a"},
        PathCase{"EndsInSlash", u"http://h/pkg/", "/tmp/NURADownloader/", "/tmp/NURADownloader/",
                 "/tmp/NURADownloader/.qxbt", ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// With no slash there is no file name to take. The worker logs kTorrentUrlNoSlash for such a URL.
TEST(PackagePathsTest, UrlWithoutSlashHasNoPaths) {
    EXPECT_FALSE(package::DerivePackageFilePaths(u"setup.zip", u"/tmp/w").has_value());
}

// The name is 300 'a' plus ".zip", and "/tmp/w/" adds 7 characters, giving 311. Both checked paths
// come out at exactly 259.
TEST(PackagePathsTest, PathsAreCutTo259Characters) {
    std::u16string longName(300, u'a');
    auto p = package::DerivePackageFilePaths(u"http://h/" + longName + u".zip", u"/tmp/w");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->archivePath.size(), 259u);
    EXPECT_EQ(p->resumePath.size(), 259u);
}

// A separator is added only when the directory lacks a trailing one. So "/" gives "/Setup.exe",
// not "//Setup.exe".
TEST(PackagePathsTest, SavePathAddsOneSeparator) {
    EXPECT_EQ(Utf8(package::BuildSavePath(u"/", u"Setup.exe")), "/Setup.exe");
    EXPECT_EQ(Utf8(package::BuildSavePath(u"/srv/Games/", u"Setup.exe")), "/srv/Games/Setup.exe");
    EXPECT_EQ(Utf8(package::BuildSavePath(u"/srv/Games", u"Setup.exe")), "/srv/Games/Setup.exe");
}

}  // namespace
