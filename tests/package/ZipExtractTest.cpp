// ZIP extraction: the good paths and a table of bad archives, each built by
// the test itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/ZipExtract.h"
#include "tests/package/ZipTestArchive.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSandbox.h"

namespace {

namespace fs = std::filesystem;
using package_testing::ZipTestEntry;
using testing_support::LogRecorder;
using testing_support::ReadFile;
using testing_support::WriteFile;

std::u16string Wide(const std::string& utf8) {
    // Test paths are ASCII apart from the names under test.
    return fs::path(utf8).u16string();
}

// Every regular file and directory below `dir`, relative, sorted.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string() +
                      (e.is_directory() && !e.is_symlink() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// `count` entries of one byte each.
std::vector<ZipTestEntry> ManyEntries(std::size_t count) {
    std::vector<ZipTestEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({"e" + std::to_string(i) + ".torrent", "x"});
    return entries;
}

constexpr std::size_t kSixteenMiB = 16 << 20;

class ZipExtractTest : public ::testing::Test {
protected:
    // The destination's parent exists; its last level is made by the extraction.
    ZipExtractTest() { fs::create_directories(sandbox_.Path("work")); }
    std::string Archive(const std::vector<ZipTestEntry>& entries,
                        const std::string& name = "a.zip") {
        const std::string path = sandbox_.Path(name);
        EXPECT_TRUE(package_testing::WriteZip(path, entries));
        return path;
    }
    bool Extract(const std::string& archive) {
        return package::ExtractZipToDirectory(Wide(archive), Wide(dest_));
    }

    testing_support::TestSandbox sandbox_;
    std::string dest_ = sandbox_.Path("work/dest");
};

TEST_F(ZipExtractTest, ArchiveWithoutEntriesCreatesTheDestination) {
    EXPECT_TRUE(Extract(Archive({})));
    EXPECT_TRUE(fs::is_directory(dest_));
    EXPECT_TRUE(Tree(dest_).empty());
}

TEST_F(ZipExtractTest, NestedNamesMakeDirectories) {
    fs::create_directories(dest_);
    ASSERT_TRUE(Extract(Archive({{"a/b/c.torrent", "torrent bytes"},
                                 {"empty/", ""},
                                 {"win\\style.txt", "backslash"},
                                 {"top.zip.torrent", std::string(100000, 'x')}})));
    EXPECT_EQ(Tree(dest_), (std::vector<std::string>{"a/", "a/b/", "a/b/c.torrent", "empty/",
                                                     "top.zip.torrent", "win/", "win/style.txt"}));
    EXPECT_EQ(ReadFile(dest_ + "/a/b/c.torrent"), "torrent bytes");
    EXPECT_EQ(ReadFile(dest_ + "/win/style.txt"), "backslash");
    EXPECT_EQ(ReadFile(dest_ + "/top.zip.torrent"), std::string(100000, 'x'));
}

TEST_F(ZipExtractTest, DestinationEndingInSeparatorIsUsedAsItIs) {
    fs::create_directories(dest_);
    EXPECT_TRUE(package::ExtractZipToDirectory(Wide(Archive({{"x", "1"}})), Wide(dest_ + "/")));
    EXPECT_EQ(ReadFile(dest_ + "/x"), "1");
}

TEST_F(ZipExtractTest, NonAsciiNamesWithAndWithoutTheUtf8Flag) {
    // The locale's character set is UTF-8 here, so both decode alike.
    const std::string name = "种子-\xC3\xA9.torrent";
    ASSERT_TRUE(Extract(Archive({{name, "flagged", true}}, "flag.zip")));
    EXPECT_EQ(ReadFile(dest_ + "/" + name), "flagged");
    ASSERT_TRUE(Extract(Archive({{name, "plain", false}}, "plain.zip")));
    EXPECT_EQ(ReadFile(dest_ + "/" + name), "plain");
    EXPECT_EQ(Tree(dest_), std::vector<std::string>{name});
}

TEST_F(ZipExtractTest, ExtractingAgainReplacesEarlierCopies) {
    ASSERT_TRUE(Extract(Archive({{"d/setup.torrent", "first, longer version"}}, "1.zip")));
    ASSERT_TRUE(Extract(Archive({{"d/setup.torrent", "second"}}, "2.zip")));
    EXPECT_EQ(ReadFile(dest_ + "/d/setup.torrent"), "second");
    EXPECT_EQ(Tree(dest_), (std::vector<std::string>{"d/", "d/setup.torrent"}));
}

// The local time zone for the life of the object (POSIX form: no zone data
// needed), the earlier one back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST_F(ZipExtractTest, ModificationTimeIsTheEntrysLocalDosTime) {
    // Eight hours east of UTC, so that a UTC reading is eight hours off.
    const TimeZone china("CST-8");
    ZipTestEntry entry{"t.torrent", "x"};
    ASSERT_TRUE(Extract(Archive({entry})));
    struct stat st {};
    ASSERT_EQ(::stat((dest_ + "/t.torrent").c_str(), &st), 0);
    // The entry's 2021-03-04 05:06:08 in that zone is 21:06:08 UTC the day before.
    EXPECT_EQ(st.st_mtime, 1614805568);
}

// The archive caps' limits themselves are accepted: 256 entries, and 32 MiB
// unpacked over all entries.
TEST_F(ZipExtractTest, ArchiveAtTheCapsIsExtracted) {
    ASSERT_TRUE(Extract(Archive(ManyEntries(256), "many.zip")));
    EXPECT_EQ(Tree(dest_).size(), 256u);
    EXPECT_EQ(ReadFile(dest_ + "/e255.torrent"), "x");
    const std::string large(kSixteenMiB, 'x');
    ASSERT_TRUE(Extract(Archive({{"a.torrent", large}, {"b.torrent", large}}, "large.zip")));
    EXPECT_EQ(fs::file_size(dest_ + "/a.torrent") + fs::file_size(dest_ + "/b.torrent"),
              package::kMaxZipTotalBytes);
}

// A bad archive fails, writes nothing outside the destination, leaves no
// file under the bad entry's name (nor a temporary one) and logs one refusal
// with its reason.
struct BadArchive {
    std::string label;
    std::vector<ZipTestEntry> entries;
    std::string rawBytes;      // instead of entries: the file's whole content
    std::string damage;        // flip a byte of this text inside the archive
    bool linkOutside = false;  // the destination already holds "link" -> outside
    std::vector<std::string> expectedTree;
    std::string why;  // the refusal's reason as logged; empty: not checked
    // Entries of this many bytes of 'x' each, after `entries` (made when the
    // case runs, so that large ones cost no memory before).
    std::vector<std::pair<std::string, std::size_t>> sized;
};

std::ostream& operator<<(std::ostream& os, const BadArchive& c) {
    return os << c.label;
}

class BadArchiveTest : public ZipExtractTest, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(BadArchiveTest, FailsAndWritesNothingOutside) {
    const BadArchive& c = GetParam();
    const std::string outside = sandbox_.Path("work/outside");
    fs::create_directories(outside);
    fs::create_directories(dest_);
    if (c.linkOutside)
        fs::create_directory_symlink(outside, dest_ + "/link");
    std::string archive = sandbox_.Path("bad.zip");
    std::vector<ZipTestEntry> entries = c.entries;
    for (const auto& [name, size] : c.sized)
        entries.push_back({name, std::string(size, 'x')});
    if (entries.empty()) {
        WriteFile(archive, c.rawBytes);
    } else {
        archive = Archive(entries, "bad.zip");
    }
    if (!c.damage.empty()) {
        ASSERT_TRUE(package_testing::DamageFirst(archive, c.damage));
    }

    LogRecorder log;
    EXPECT_FALSE(Extract(archive));
    const std::vector<std::string> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    const std::string prefix = "ZipExtract:40 Archive refused: " + archive + ": ";
    EXPECT_EQ(records[0].rfind(prefix, 0), 0u) << records[0];
    if (!c.why.empty()) {
        EXPECT_EQ(records[0].substr(std::min(prefix.size(), records[0].size())), c.why);
    }
    EXPECT_TRUE(Tree(outside).empty());
    EXPECT_FALSE(fs::exists(sandbox_.Path("work/escaped")));
    std::vector<std::string> expected = c.expectedTree;
    if (c.linkOutside)
        expected.insert(expected.begin(), "link");
    EXPECT_EQ(Tree(dest_), expected);
}

std::string Payload() {
    std::string s;
    for (int i = 0; s.size() < 50000; ++i)
        s += "piece " + std::to_string(i * 7919 % 10007) + ";";
    return s;
}

ZipTestEntry Truncated(bool deflate) {
    ZipTestEntry e{"cut.torrent", Payload()};
    e.deflate = deflate;
    e.keepCompressedBytes = deflate ? 2000 : 20000;
    return e;
}

ZipTestEntry Link(const std::string& name) {
    ZipTestEntry e{name, "../outside"};
    e.symbolicLink = true;
    e.deflate = false;
    return e;
}

ZipTestEntry Stored(const std::string& name, const std::string& data) {
    ZipTestEntry e{name, data};
    e.deflate = false;
    return e;
}

BadArchive Bytes(std::string label, std::string bytes) {
    BadArchive c;
    c.label = std::move(label);
    c.rawBytes = std::move(bytes);
    return c;
}

BadArchive Entries(std::string label, std::vector<ZipTestEntry> entries,
                   std::vector<std::string> kept = {}) {
    BadArchive c;
    c.label = std::move(label);
    c.entries = std::move(entries);
    c.expectedTree = std::move(kept);
    return c;
}

BadArchive Damaged(BadArchive c, std::string marker) {
    c.damage = std::move(marker);
    return c;
}

BadArchive Sized(std::string label, std::vector<std::pair<std::string, std::size_t>> sized) {
    BadArchive c;
    c.label = std::move(label);
    c.sized = std::move(sized);
    return c;
}

BadArchive Because(BadArchive c, std::string why) {
    c.why = std::move(why);
    return c;
}

BadArchive WithLinkOutside(BadArchive c) {
    c.linkOutside = true;
    return c;
}

const std::string kCrcData = "0123456789 abcdefghij";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArchiveTest,
    ::testing::Values(
        Because(Bytes("NotAZip", "this is plain text, not an archive\n"), "not a ZIP archive"),
        Bytes("EmptyFile", ""),
        Because(Entries("DotDotComponent", {{"../outside/x.torrent", "x"}}),
                "entry \"../outside/x.torrent\" names a place outside the destination"),
        Entries("DotDotAfterDirectory", {{"sub/../../escaped", "x"}}),
        Entries("BackslashDotDot", {{"..\\outside\\x.torrent", "x"}}),
        Entries("AbsoluteSlash", {{"/x.torrent", "x"}}),
        Entries("AbsoluteBackslash", {{"\\x.torrent", "x"}}),
        Entries("DriveColon", {{"C:x.torrent", "x"}}),
        Because(Entries("SymbolicLink", {Link("link2"), {"link2/x.torrent", "x"}}),
                "entry \"link2\" is a symbolic link"),
        WithLinkOutside(Entries("ThroughExistingLink", {{"link/x.torrent", "x"}})),
        Entries("GoodThenTraversal", {{"good.torrent", "kept"}, {"../outside/x", "x"}},
                {"good.torrent"}),
        Because(Damaged(Entries("CrcMismatchStored", {Stored("crc.torrent", kCrcData)}),
                        "abcdefghij"),
                "entry \"crc.torrent\" is damaged (its data, size or CRC unlike its record) or "
                "could not be written"),
        Damaged(Entries("CrcMismatchAfterGoodEntry",
                        {{"ok.torrent", "fine"}, Stored("crc.torrent", kCrcData)}, {"ok.torrent"}),
                "abcdefghij"),
        Entries("TruncatedDeflate", {Truncated(true)}),
        Entries("TruncatedStored", {Truncated(false)}),
        // Inflates to more than any torrent needs: refused before inflating.
        Because(Sized("EntryBeyondSixteenMiB", {{"bomb.torrent", kSixteenMiB + 1}}),
                "entry \"bomb.torrent\" unpacks to 16777217 bytes, more than the cap of 16777216"),
        // Caps over the whole archive, checked before anything is written.
        Because(Entries("MoreThan256Entries", ManyEntries(257)),
                "257 entries, more than the cap of 256"),
        Because(Sized("EntriesTogetherBeyond32MiB",
                      {{"a.torrent", kSixteenMiB}, {"b.torrent", kSixteenMiB}, {"c", 1}}),
                "its entries unpack to more than the cap of 33554432 bytes together")),
    [](const auto& info) { return info.param.label; });

}  // namespace
