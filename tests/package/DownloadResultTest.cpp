// The result dialog's text and the choice of the installer, without a window.
#include <gtest/gtest.h>

#include "package/DownloadResult.h"

namespace {

// Copies the path into the fixed slot character by character; no terminator is written.
void SetPath(config::PackageFileTable& files, int index, const std::u16string& path) {
    std::copy(path.begin(), path.end(), files.savePath[static_cast<std::size_t>(index)].begin());
}

// States 0, 1 and 4 give the success, failure and not-started lines, and 7 gives the bare title;
// slot 2 has no path, so its path line is empty. Every line ends in CR LF.
TEST(DownloadResultText, ListsEachFileWithItsStateAndPath) {
    config::PackageFileTable files;
    files.fileCount = 4;
    files.fileState = {0, 1, 4, 7, 0, 0, 0, 0};
    SetPath(files, 0, u"/d/a.bin");
    SetPath(files, 1, u"/d/b.bin");
    SetPath(files, 3, u"/d/d.bin");
    EXPECT_EQ(package::DownloadResultText(files, u"星穹"),
              u"星穹安装包下载成功\r\n保存路径:/d/a.bin\r\n"
              u"星穹安装包下载失败\r\n保存路径:/d/b.bin\r\n"
              u"星穹安装包未开始\r\n保存路径:\r\n"
              u"星穹安装包\r\n保存路径:/d/d.bin\r\n");
}

// A 1100-character title already passes the 1023-character cap, so each file's block is 1023 x's
// with no path line, and two files give 2046.
TEST(DownloadResultText, EachFileIsCutTo1023Characters) {
    config::PackageFileTable files;
    files.fileCount = 2;
    files.fileState = {0, 0, 4, 4, 4, 4, 4, 4};
    const std::u16string title(1100, u'x');
    const std::u16string text = package::DownloadResultText(files, title);
    ASSERT_EQ(text.size(), 2046u);
    EXPECT_EQ(text.substr(1023), std::u16string(1023, u'x'));
}

// Three file paths, the completed count, which path the probe calls executable and the index
// FindInstaller must return.
struct InstallerCase {
    const char* name;
    std::u16string paths[3];
    std::uint32_t completedCount;
    int executableIndex;  // the probe's answer: this path is executable (-1: none)
    int expected;         // -1: no installer
};

void PrintTo(const InstallerCase& c, std::ostream* os) {
    *os << c.name;
}

class FindInstaller : public ::testing::TestWithParam<InstallerCase> {};

// The probe calls a path executable only when it is the path at the case's executableIndex.
TEST_P(FindInstaller, TakesTheFirstCompletedInstaller) {
    const InstallerCase& c = GetParam();
    config::PackageFileTable files;
    files.fileCount = 3;
    files.completedCount = c.completedCount;
    for (int i = 0; i < 3; ++i) {
        SetPath(files, i, c.paths[i]);
    }
    std::optional<int> found = package::FindInstaller(files, [&c](const std::u16string& path) {
        return c.executableIndex >= 0 && path == c.paths[c.executableIndex];
    });
    EXPECT_EQ(found.value_or(-1), c.expected);
}

// Only the first completedCount paths are searched; a name must end exactly in .exe, .sh or
// .AppImage in its last component, case included, and a name match beats an earlier executable
// file, while the probe decides only when no name matches.
INSTANTIATE_TEST_SUITE_P(
    Paths, FindInstaller,
    ::testing::Values(
        InstallerCase{"ExeAmongData", {u"/d/a.bin", u"/d/setup.exe", u"/d/c.exe"}, 3, -1, 1},
        InstallerCase{
            "FailedThirdFileIsNotSearched", {u"/d/a.bin", u"/d/b.bin", u"/d/c.exe"}, 2, -1, -1},
        InstallerCase{
            "CapitalExtensionDoesNotMatch", {u"/d/SETUP.EXE", u"/d/b", u"/d/c"}, 3, -1, -1},
        InstallerCase{
            "LongerExtensionDoesNotMatch", {u"/d/setup.exe1", u"/d/b", u"/d/c"}, 3, -1, -1},
        InstallerCase{"ShellScript", {u"/d/a.bin", u"/d/install.sh", u"/d/c"}, 3, -1, 1},
        InstallerCase{"AppImage", {u"/d/game.AppImage", u"/d/b", u"/d/c"}, 3, -1, 0},
        InstallerCase{"DotInDirectoryOnly", {u"/d/setup.exe/data", u"/d/b", u"/d/c"}, 3, -1, -1},
        InstallerCase{
            "ExecutableWhenNoNameMatches", {u"/d/a.bin", u"/d/install", u"/d/c.dat"}, 3, 1, 1},
        InstallerCase{"NameWinsOverAnEarlierExecutableDataFile",
                      {u"/d/a.bin", u"/d/setup.exe", u"/d/c"},
                      3,
                      0,
                      1},
        InstallerCase{"NothingCompleted", {u"/d/setup.exe", u"/d/b", u"/d/c"}, 0, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
