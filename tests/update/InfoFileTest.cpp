// The information file's rules and the version comparison, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "update/InfoFile.h"
#include "update/VersionCompare.h"

namespace {

using diag::LogId;
using update::ItemStatus;

// Turns one fixed-size wide table entry into UTF-8 text, so that each entry can be compared with a
// plain std::string; a slot that starts with the terminator reads as "".
std::string Narrow(const config::WidePath& entry) {
    std::u16string wide(entry.data());  // up to the terminator
    return platform::WideToUtf8(wide);
}

// One information file and the table it should produce; messages holds the exact log identifiers
// in the order ParsePackageLists returns them.
struct InfoCase {
    const char* name;
    std::string bytes;  // the local copy's contents
    std::uint32_t fileCount;
    std::vector<std::string> cur;  // entries from index 0; all later ones empty
    std::vector<std::string> backup;
    std::vector<std::string> torrent;
    std::vector<LogId> messages;
};

// GoogleTest prints a parameter through this overload, so failure output shows the case name
// rather than the raw file bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoFileCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoFileCases, FillsTableAndReportsFormatErrors) {
    const InfoCase& c = GetParam();
    config::PackageFileTable table;
    // The bytes go through UsableInfoText first, the same step the version lookup uses, so the
    // length and NUL limits shown in the table apply to both.
    std::vector<LogId> messages = update::ParsePackageLists(update::UsableInfoText(c.bytes), table);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(table.fileCount, c.fileCount);
    // Eight slots are checked per list; any slot past the expected entries must be empty, which
    // catches entries written beyond the count.
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Narrow(table.curUrl[i]), i < c.cur.size() ? c.cur[i] : "");
        EXPECT_EQ(Narrow(table.backupUrl[i]), i < c.backup.size() ? c.backup[i] : "");
        EXPECT_EQ(Narrow(table.torrentUrl[i]), i < c.torrent.size() ? c.torrent[i] : "");
        // Every curUrl slot must keep a terminator in its last element, even after a long entry is
        // cut.
        EXPECT_EQ(table.curUrl[i].back(), u'\0');
    }
    // Parsing the lists leaves the download progress untouched: nothing completed, and the first
    // file not started.
    EXPECT_EQ(table.completedCount, 0u);
    EXPECT_EQ(table.fileState[0], config::kFileNotStarted);
}

// Each of the three lists has two entries, each closed by a semicolon, one list per line.
const std::string kLists =
    "CurUrl=http://h/1.zip;http://h/2.zip;\n"
    "BackupUrl=http://b/1.zip;http://b/2.zip;\n"
    "TorrentUrl=http://t/1.zip;http://t/2.zip;\n";

// For example, Count("2") gives "FileCount=2;\nDownLoaderVersion=1.0.0.34803;\n" followed by
// kLists.
std::string Count(const std::string& value) {
    return "FileCount=" + value + ";\nDownLoaderVersion=1.0.0.34803;\n" + kLists;
}

const std::vector<std::string> kCur2 = {"http://h/1.zip", "http://h/2.zip"};
const std::vector<std::string> kBackup2 = {"http://b/1.zip", "http://b/2.zip"};
const std::vector<std::string> kTorrent2 = {"http://t/1.zip", "http://t/2.zip"};
// These are the messages when neither CurUrl nor TorrentUrl can be read; a missing BackupUrl adds
// none, as the CarriageReturns case shows.
const std::vector<LogId> kNoLists = {LogId::kCurUrlFormatError, LogId::kTorrentUrlFormatError};
// Same as kNoLists, with the count error first, for text in which no item is found at all.
const std::vector<LogId> kNothing = {LogId::kFileCountError, LogId::kCurUrlFormatError,
                                     LogId::kTorrentUrlFormatError};

// Pads with a comment line so that the next text starts at byte `offset`.
std::string PadTo(std::string text, std::size_t offset) {
    // The added line is "#", then offset - size - 2 dashes, then "\n", which is offset - size
    // bytes, so offset must be at least text.size() + 2. For example, the 25-byte two-item text
    // padded to 1024 gets 997 dashes and ends at byte 1024.
    text += "#" + std::string(offset - text.size() - 2, '-') + "\n";
    return text;
}

// The entry is 309 characters long; LongEntriesCut expects only its first 259 to be kept.
const std::string kLongUrl = "http://h/" + std::string(300, 'u');

// The table sets out the rules. A count of 0, 8, -1, one too large for an int, or "two" leaves
// fileCount at 1. A count of 0 reads no entries, while 8, -1 and the huge count each read one
// entry. Leading blanks and "+" are accepted. Only the first 1024 bytes, up to any NUL, are seen.
// Undecodable bytes become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Files, InfoFileCases,
    ::testing::Values(
        InfoCase{"TwoFiles", Count("2"), 2, kCur2, kBackup2, kTorrent2, {}},
        InfoCase{"CarriageReturns",
                 "FileCount=2;\r\nCurUrl=http://h/1.zip;http://h/2.zip;\r\n"
                 "TorrentUrl=http://t/1.zip;http://t/2.zip;\r\n",
                 2,
                 kCur2,
                 {},
                 kTorrent2,
                 {}},
        InfoCase{"CountThreeTwoEntries", Count("3"), 3, kCur2, kBackup2, kTorrent2, {}},
        InfoCase{
            "CountOneReadsOneEntry", Count("1"), 1, {kCur2[0]}, {kBackup2[0]}, {kTorrent2[0]}, {}},
        InfoCase{"CountZeroReadsNothing", Count("0"), 1, {}, {}, {}, {}},
        InfoCase{"CountEight", Count("8"), 1, {kCur2[0]}, {kBackup2[0]}, {kTorrent2[0]}, {}},
        InfoCase{"CountNegative", Count("-1"), 1, {kCur2[0]}, {kBackup2[0]}, {kTorrent2[0]}, {}},
        InfoCase{
            "CountHuge", Count("99999999999"), 1, {kCur2[0]}, {kBackup2[0]}, {kTorrent2[0]}, {}},
        InfoCase{"CountWithBlanks", Count(" +2 files"), 2, kCur2, kBackup2, kTorrent2, {}},
        InfoCase{"CountNotNumeric", Count("two"), 1, {}, {}, {}, {}},
        InfoCase{"FirstItemNotTheCount",
                 "DownLoaderVersion=2.5.0.1;\nFileCount=3;\n" + kLists,
                 2,
                 kCur2,
                 kBackup2,
                 kTorrent2,
                 {}},
        InfoCase{"SemicolonBeforeEquals",
                 "; note\nFileCount=2;\n" + kLists,
                 1,
                 {kCur2[0]},
                 {kBackup2[0]},
                 {kTorrent2[0]},
                 {LogId::kFileCountError}},
        InfoCase{"EqualsAtStart",
                 "=2;\n" + kLists,
                 1,
                 {kCur2[0]},
                 {kBackup2[0]},
                 {kTorrent2[0]},
                 {LogId::kFileCountError}},
        InfoCase{"Empty", "", 1, {}, {}, {}, kNothing},
        InfoCase{"OnlyNulBytes", std::string(2000, '\0'), 1, {}, {}, {}, kNothing},
        InfoCase{"NoLineFeeds",
                 "FileCount=2;CurUrl=a;b;TorrentUrl=c;d;BackupUrl=e;f;",
                 2,
                 {},
                 {"e", "f"},
                 {},
                 kNoLists},
        InfoCase{"ListsMissing",
                 "FileCount=2;\nDownLoaderVersion=1.0.0.34803;\n",
                 2,
                 {},
                 {},
                 {},
                 kNoLists},
        InfoCase{"CurUrlAtVeryStart",
                 "CurUrl=2;\nTorrentUrl=t1;\n",
                 2,
                 {},
                 {},
                 {"t1"},
                 {LogId::kCurUrlFormatError}},
        InfoCase{"ListStartingWithSemicolon",
                 "FileCount=2;\nCurUrl=;a;b;\nBackupUrl=;x;\nTorrentUrl=;c;d;\n",
                 2,
                 {},
                 {"", "x"},
                 {},
                 {}},
        InfoCase{"EmptyPiecesAndTextAfterLastSemicolon",
                 "FileCount=3;\nCurUrl=a;;c;\nBackupUrl=x;;z;\nTorrentUrl=t1;t2\n",
                 3,
                 {"a", "", "c"},
                 {"x", "", "z"},
                 {"t1"},
                 {}},
        InfoCase{"BackupWithoutLineFeedRunsToEnd",
                 "FileCount=2;\nCurUrl=a;b;\nTorrentUrl=c;d;\nBackupUrl=e;f;",
                 2,
                 {"a", "b"},
                 {"e", "f"},
                 {"c", "d"},
                 {}},
        InfoCase{"KeyAtEndOfText",
                 "FileCount=1;\nCurUrl=a;\nTorrentUrl=b;\nBackupUrl",
                 1,
                 {"a"},
                 {},
                 {"b"},
                 {}},
        InfoCase{"LongEntriesCut",
                 "FileCount=1;\nCurUrl=" + kLongUrl + ";\nTorrentUrl=t;\n",
                 1,
                 {kLongUrl.substr(0, 259)},
                 {},
                 {"t"},
                 {}},
        InfoCase{"NonAsciiBytes",
                 "FileCount=2;\nCurUrl=http://h/\xe4\xb8\xad.zip;x;\nTorrentUrl=\x80\xff;y;\n",
                 2,
                 {"http://h/\xe4\xb8\xad.zip", "x"},
                 {},
                 {"\xef\xbf\xbd\xef\xbf\xbd", "y"},
                 {}},
        InfoCase{"NulEndsTheText",
                 std::string("FileCount=2;\n\0", 14) + kLists,
                 2,
                 {},
                 {},
                 {},
                 kNoLists},
        InfoCase{"ItemsBeyond1024BytesUnseen",
                 PadTo("FileCount=2;\nCurUrl=a;b;\n", 1024) + "TorrentUrl=c;d;\n",
                 2,
                 {"a", "b"},
                 {},
                 {},
                 {LogId::kTorrentUrlFormatError}},
        InfoCase{"CutInsideAnItemAt1024",
                 PadTo("FileCount=2;\nCurUrl=a;b;\n", 1014) + "TorrentUrl=c;d;\n",
                 2,
                 {"a", "b"},
                 {},
                 {},
                 {LogId::kTorrentUrlFormatError}}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// One text and the expected lookup result; value is empty unless the status is kFound.
struct ItemCase {
    const char* name;
    std::string text;
    ItemStatus status;
    std::string value;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionItemCases : public ::testing::TestWithParam<ItemCase> {};

TEST_P(VersionItemCases, FindsValueOrFirstMissingMark) {
    const ItemCase& c = GetParam();
    // The lookup runs on the same usable text as the list parser, so the 1024-byte window also
    // limits the search for the semicolon.
    update::InfoItem item = update::FindDownloaderVersion(update::UsableInfoText(c.text));
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Items, VersionItemCases,
    ::testing::Values(
        ItemCase{"Found", "FileCount=1;\nDownLoaderVersion=1.0.0.34804;\n", ItemStatus::kFound,
                 "1.0.0.34804"},
        ItemCase{"EqualsLaterOnLine", "DownLoaderVersion : v = 2.0.0.1;\n", ItemStatus::kFound,
                 " 2.0.0.1"},
        ItemCase{"Missing", "FileCount=1;\n", ItemStatus::kNoItem, ""},
        ItemCase{"NoEquals", "FileCount;\nDownLoaderVersion 1.0.0.1\n", ItemStatus::kNoEquals, ""},
        ItemCase{"NoSemicolonAfterEquals", "FileCount=1;\nDownLoaderVersion=1.0.0.34804\n",
                 ItemStatus::kNoSemicolon, ""},
        ItemCase{"SemicolonOnlyBeyond1024",
                 "DownLoaderVersion=1.0.0.34804" + std::string(1100, ' ') + ";",
                 ItemStatus::kNoSemicolon, ""},
        ItemCase{"LongValueCut", "DownLoaderVersion=" + std::string(100, '9') + ";",
                 ItemStatus::kFound, std::string(63, '9')}),
    [](const ::testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

// Each missing-mark status maps to exactly one log identifier; a found item logs nothing.
TEST(VersionItem, MessagesFollowTheFirstMissingMark) {
    using update::InfoItem;
    EXPECT_EQ(update::VersionItemMessages(InfoItem{ItemStatus::kNoItem, ""}),
              std::vector<LogId>{LogId::kVersionNoItem});
    EXPECT_EQ(update::VersionItemMessages(InfoItem{ItemStatus::kNoEquals, ""}),
              std::vector<LogId>{LogId::kVersionNoEquals});
    EXPECT_EQ(update::VersionItemMessages(InfoItem{ItemStatus::kNoSemicolon, ""}),
              std::vector<LogId>{LogId::kVersionNoSemicolon});
    EXPECT_TRUE(update::VersionItemMessages(InfoItem{ItemStatus::kFound, "1"}).empty());
}

// sign is the expected sign of the comparison, -1, 0 or 1, not its exact value.
struct CompareCase {
    std::u16string a;
    std::u16string b;
    int sign;
};

class CompareVersionCases : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionCases, SignOfDifference) {
    const CompareCase& c = GetParam();
    int result = update::CompareVersionText(c.a, c.b);
    // Only the sign is compared, because any positive or negative value counts; the raw result is
    // streamed on failure to help diagnosis.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << result;
}

// Fields compare as numbers, with blanks, "+" and "-" read as in the count. A side with no "." at
// all, an empty side, or a non-numeric field compares as equal (0). A fifth field decides only
// when it is on the left: "1.0.0.34803.1" beats "1.0.0.34803", but "1.0.0.34803" against
// "1.0.0.34803.9" gives 0.
INSTANTIATE_TEST_SUITE_P(Versions, CompareVersionCases,
                         ::testing::Values(CompareCase{u"1.0.0.34804", u"1.0.0.34803", 1},
                                           CompareCase{u"1.0.0.34803", u"1.0.0.34803", 0},
                                           CompareCase{u"1.0.1.0", u"1.0.0.34803", 1},
                                           CompareCase{u"0.9.9.99999", u"1.0.0.34803", -1},
                                           CompareCase{u"100", u"1.0.0.34803", 0},  // no "." at all
                                           CompareCase{u"", u"1.0.0.34803", 0},
                                           CompareCase{u"1.0.0.34803", u"1.0.0.34803.9", 0},
                                           CompareCase{u"1.0.0.34803.1", u"1.0.0.34803", 1},
                                           CompareCase{u" 1.+0.0.34804", u"1.0.0.34803", 1},
                                           CompareCase{u"1.x.0.0", u"1.0.0.0", 0},
                                           CompareCase{u"-1.0", u"1.0", -1},
                                           CompareCase{u"99999999999.0", u"-99999999999.0", 1},
                                           CompareCase{u"1.0.0.34802", u"1.0.0.34803", -1}));

}  // namespace
