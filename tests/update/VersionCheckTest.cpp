// The version check's decisions and the table reader, with the information
// file served by our test server and the log read through a glog sink.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/LogMessages.h"
#include "platform/CodeSignature.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TestSandbox.h"
#include "update/SelfUpdate.h"
#include "update/SignedRelease.h"
#include "update/VersionCheck.h"

namespace {

using diag::LogId;

using testing_support::LogRecorder;

// Turns log ids into the exact lines that LogRecorder::records() yields, so whole logs can be
// compared with EXPECT_EQ; callers may still patch placeholders in the returned lines.
std::vector<std::string> Expected(const std::vector<LogId>& ids) {
    return LogRecorder::Expected(ids);
}

// Host that records instead of showing anything. The tests read three outcomes from it: giving up
// shows the failure text with no prepare; self-updating shows the out-of-date text with no
// prepare; a normal run shows no text and prepares exactly once.
class RecordingHost : public update::VersionCheckHost {
public:
    void SetStatusText(const std::u16string& text) override { statusTexts.push_back(text); }
    // Each call counts, but only the last table is kept, so prepareCalls is what reveals a second
    // call.
    void PrepareDownload(std::optional<config::PackageFileTable> information) override {
        ++prepareCalls;
        table = std::move(information);
    }
    std::vector<std::u16string> statusTexts;
    int prepareCalls = 0;
    std::optional<config::PackageFileTable> table;  // what the window was handed
};

// Each test gets a sandbox applied to the process, an HTTP server rooted at the sandbox's www
// directory, and a self-update system whose process start is recorded rather than run.
class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before anything that resolves paths; the InfoFileLocalPath test shows that the
        // temporary directory lies under the sandbox once it is applied.
        sandbox_.ApplyToThisProcess();
        std::filesystem::create_directories(sandbox_.Path("www"));
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        // The update branch acts on a stand-in program, never on this test.
        testing_support::WriteFile(sandbox_.Path("program"), "program");
        update::SelfUpdateSystem system;
        system.executablePath = sandbox_.Path("program");
        // Records "program firstArgument" and reports success. at(0) throws if the update branch
        // passes no arguments, which fails the test rather than reading out of range.
        system.startProcess = [this](const std::string& program,
                                     const std::vector<std::string>& arguments) {
            started_.push_back(program + " " + arguments.at(0));
            return true;
        };
        // A no-op, so the test process keeps running after the update branch asks it to end.
        system.endProcess = []() {};
        update::ReplaceSelfUpdateSystem(system);
    }
    // Passing nullopt removes the recording system, so a later test or suite does not inherit this
    // fixture's lambdas, which capture `this`.
    void TearDown() override { update::ReplaceSelfUpdateSystem(std::nullopt); }
    // The retry policy's first value is the number of attempts: TableReaderFetchFailureIsLogged
    // counts exactly 2 requests. The zero delay keeps failing cases fast. The trusted key is key_,
    // the same key every Publish signs with.
    update::InfoFileSource Source() const {
        return {server_->Url("/downloader/DownloaderInfo.txt"),
                {2, std::chrono::milliseconds(0)},
                key_.PublicKeyBase64()};
    }
    // Publishes `text` as a release signed with the trusted key.
    void Publish(const std::string& text, const testing_support::ReleaseListOptions& options = {}) {
        // PublishSignedInfo writes into www/downloader, so the directory has to exist first.
        std::filesystem::create_directories(sandbox_.Path("www/downloader"));
        testing_support::PublishSignedInfo(key_, sandbox_.Path("www/downloader/DownloaderInfo.txt"),
                                           text, options);
    }

    // A fresh key per fixture, so a release accepted in one test is recorded under a key that no
    // other test uses.
    testing_support::SigningKey key_;
    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    // Filled in call order by startProcess; an empty vector means no update was started.
    std::vector<std::string> started_;
};

// One row of the decision table: the body to publish, then what the host and the log recorder must
// hold after a single check.
struct DecisionCase {
    const char* name;
    std::string infoFile;  // empty: not published (404)
    std::vector<std::u16string> statusTexts;
    int prepareCalls;
    std::vector<LogId> log;
};

// Without this, gtest would print the raw struct bytes for a failing case, including the 1 MiB
// body of OversizedFile.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionCheckDecisions : public VersionCheckTest,
                              public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(VersionCheckDecisions, UpdatesPreparesOrGivesUp) {
    const DecisionCase& c = GetParam();
    // An empty body publishes nothing, so the server answers 404 and the fetch fails.
    if (!c.infoFile.empty()) {
        Publish(c.infoFile);
    }
    LogRecorder log;
    RecordingHost host;
    // The check returns 0 on each path these cases reach, whether it updates, prepares or gives
    // up, so the outcome is read only from the host, the log and started_.
    EXPECT_EQ(update::VersionCheckThread(&host, Source()), 0);
    EXPECT_EQ(host.statusTexts, c.statusTexts);
    EXPECT_EQ(host.prepareCalls, c.prepareCalls);
    std::vector<std::string> expected = Expected(c.log);
    // Only the kDownloadRefused line has a placeholder. It is filled with the URL, the announced
    // size and the cap. For OversizedFile the size is the length of the Info text plus 1,048,576
    // newlines, which lies past kInfoFileLimits.maxBytes.
    for (std::string& line : expected) {
        // The one refusal of the table: a file longer than its cap.
        if (line.find("Download refused: %s") != std::string::npos) {
            line.replace(line.find("%s"), 2,
                         Source().url + ": " + std::to_string(c.infoFile.size()) +
                             " bytes announced, more than the cap of " +
                             std::to_string(update::kInfoFileLimits.maxBytes));
        }
    }
    EXPECT_EQ(log.records(), expected);
    // Out of date: the side file was started with the information file's URL.
    const bool outOfDate =
        std::find(c.log.begin(), c.log.end(), LogId::kNeedSelfUpdate) != c.log.end();
    EXPECT_EQ(started_, outOfDate ? std::vector<std::string>{sandbox_.Path("program.bin") +
                                                             " bin_start;http://h/new"}
                                  : std::vector<std::string>{});
}

// A minimal well-formed file: every item on its own line and ended with ';'. Passing "" leaves a
// blank line where the version item would be, which is the ItemMissing case.
std::string Info(const std::string& versionLine) {
    return "FileCount=1;\n" + versionLine +
           "\nDownLoaderUrl=http://h/new;\nCurUrl=a;\nTorrentUrl=b;\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckDecisions,
    ::testing::Values(DecisionCase{"Newer",
                                   Info("DownLoaderVersion=1.0.0.34804;"),
                                   {u"非最新版本，需要更新...!"},
                                   0,
                                   {LogId::kNeedSelfUpdate, LogId::kSideFileStarting}},
                      DecisionCase{"NewerMinor",
                                   Info("DownLoaderVersion=1.0.1.0;"),
                                   {u"非最新版本，需要更新...!"},
                                   0,
                                   {LogId::kNeedSelfUpdate, LogId::kSideFileStarting}},
                      DecisionCase{"Same", Info("DownLoaderVersion=1.0.0.34803;"), {}, 1, {}},
                      DecisionCase{"Older", Info("DownLoaderVersion=0.9.9.99999;"), {}, 1, {}},
                      DecisionCase{"NoDot", Info("DownLoaderVersion=2;"), {}, 1, {}},
                      DecisionCase{"ItemMissing", Info(""), {}, 1, {LogId::kVersionNoItem}},
                      // The table is read from the same bytes: its format errors follow.
                      DecisionCase{"NoEquals",
                                   "FileCount;\nDownLoaderVersion 2.0.0.0\n",
                                   {},
                                   1,
                                   {LogId::kVersionNoEquals, LogId::kFileCountError,
                                    LogId::kCurUrlFormatError, LogId::kTorrentUrlFormatError}},
                      DecisionCase{"NoSemicolon",
                                   "DownLoaderVersion=2.0.0.0\n",
                                   {},
                                   1,
                                   {LogId::kVersionNoSemicolon, LogId::kFileCountError,
                                    LogId::kCurUrlFormatError, LogId::kTorrentUrlFormatError}},
                      DecisionCase{"FetchFails", "", {u"更新检查失败!"}, 0, {}},
                      // Beyond the information file's cap of 1 MiB nothing of it is read,
                      // and the log says why.
                      DecisionCase{
                          "OversizedFile",
                          Info("DownLoaderVersion=1.0.0.34804;") + std::string(1 << 20, '\n'),
                          {u"更新检查失败!"},
                          0,
                          {LogId::kDownloadRefused}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        // gtest builds each test's name from this, for example .../UpdatesPreparesOrGivesUp/Newer,
        // so every case name must be unique and made only of letters, digits and underscores.
        return std::string(info.param.name);
    });

// With no host, the check logs kThreadParamFailed and returns 0 before any request reaches the
// server.
TEST_F(VersionCheckTest, NullWindowIsLogged) {
    LogRecorder log;
    EXPECT_EQ(update::VersionCheckThread(nullptr, Source()), 0);
    EXPECT_EQ(log.records(), Expected({LogId::kThreadParamFailed}));
    EXPECT_EQ(server_->Requests().size(), 0u);
}

// BackupUrl "x;y;" splits on ';' into two entries, so entry 1 is "y". TorrentUrl is absent, which
// is the only error logged. The entries are nul-terminated char16_t arrays, read back through
// data().
TEST_F(VersionCheckTest, TableReaderFetchesParsesAndLogs) {
    Publish("FileCount=2;\nCurUrl=http://h/1.zip;\nBackupUrl=x;y;\n");
    LogRecorder log;
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(Source(), table));
    EXPECT_EQ(table.fileCount, 2u);
    EXPECT_EQ(std::u16string(table.curUrl[0].data()), u"http://h/1.zip");
    EXPECT_EQ(std::u16string(table.backupUrl[1].data()), u"y");
    EXPECT_EQ(log.records(), Expected({LogId::kTorrentUrlFormatError}));
    // The local copy lies in the product's own directory, not beside other products'.
    EXPECT_EQ(testing_support::ReadFile(sandbox_.Path("tmp/NURADownloader/DownloaderInfo.txt"))
                  .substr(0, 12),
              "FileCount=2;");
}

// Nothing is published, so both attempts of Source's policy get 404. After the failure the table's
// fileCount reads 1 and only kInfoDownloadFailed is logged.
TEST_F(VersionCheckTest, TableReaderFetchFailureIsLogged) {
    LogRecorder log;
    config::PackageFileTable table;
    EXPECT_FALSE(update::ParseDownloaderInfo(Source(), table));
    EXPECT_EQ(log.records(), Expected({LogId::kInfoDownloadFailed}));
    EXPECT_EQ(table.fileCount, 1u);
    EXPECT_EQ(server_->Requests().size(), 2u);  // every attempt of the policy
}

// A release signed as the publisher kit signs it: the information file and
// its release list, each with a detached signature.
class SignedReleaseTest : public VersionCheckTest {
protected:
    // The signature and the release list sit beside this file under the suffixes ".sig", ".list"
    // and ".list.sig", as PublishCase builds them.
    static constexpr const char* kInfoPath = "www/downloader/DownloaderInfo.txt";

    // Returns Source() unchanged; Source already trusts key_.
    update::InfoFileSource SignedSource() const { return Source(); }
    std::string Path(const std::string& relative) const { return sandbox_.Path(relative); }
    // Publishes `info` with a list of `sequence` naming it and the archives
    // (name -> contents, served under www/torrents/), all signed with `key`.
    void PublishSigned(const std::string& info, std::uint64_t sequence,
                       const std::map<std::string, std::string>& archives = {},
                       const testing_support::SigningKey* key = nullptr,
                       std::optional<std::int64_t> expires = std::nullopt) {
        std::filesystem::create_directories(Path("www/downloader"));
        std::filesystem::create_directories(Path("www/torrents"));
        // Each archive is written under www/torrents and also added to options.files, so the
        // signed list carries its hash. Passing a null key signs with key_, and a nullopt expiry
        // is passed through as given.
        testing_support::ReleaseListOptions options;
        options.sequence = sequence;
        options.expires = expires;
        for (const auto& [name, contents] : archives) {
            testing_support::WriteFile(Path("www/torrents/" + name), contents);
            options.files.push_back(Path("www/torrents/" + name));
        }
        testing_support::PublishSignedInfo(key ? *key : key_, Path(kInfoPath), info, options);
    }
    // True if any record, not only the last one, contains the refusal prefix.
    static bool Refused(const LogRecorder& log) {
        for (const std::string& r : log.records()) {
            if (r.find("Release refused: ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Two CurUrl and two TorrentUrl values. The torrent URLs end in one.zip and two.zip, the names
// PublishSigned serves under www/torrents.
std::string TableInfo(const std::string& version) {
    return "FileCount=2;\nDownLoaderVersion=" + version +
           ";\nDownLoaderUrl=http://h/new;\nCurUrl=a;b;\n"
           "TorrentUrl=http://h/torrents/one.zip;http://h/torrents/two.zip;\n";
}

// What an attacker on the path can serve instead of the signed release.
enum class Substitution {
    // The only case expected to be taken; every other value must end in refusal.
    kNone,
    kTamperedInfo,   // the information file changed after signing
    kMissingSig,     // the information file's signature is gone
    kMissingList,    // the release list is gone
    kTamperedList,   // the list changed after signing
    kOtherKey,       // a release correctly signed with some other key
    kMixedReleases,  // this release's information file with another release's list
    kUnsignedNewer,  // an unsigned file naming a newer program
};

// The name is printed by PrintTo and used as the test name.
struct SubstitutionCase {
    const char* name;
    Substitution substitution;
};

void PrintTo(const SubstitutionCase& c, std::ostream* os) {
    *os << c.name;
}

class ReleaseSubstitutions : public SignedReleaseTest,
                             public ::testing::WithParamInterface<SubstitutionCase> {
protected:
    // Publishes the release (current version, so no update) and applies the case.
    void PublishCase() {
        const std::string info = TableInfo("1.0.0.34803");
        PublishSigned(info, 10);
        switch (GetParam().substitution) {
            case Substitution::kNone:
                break;
            case Substitution::kTamperedInfo:
                // Appends a CurUrl line after signing, so the served bytes are no longer the bytes
                // the signature covers.
                testing_support::WriteFile(Path(kInfoPath),
                                           TableInfo("1.0.0.34803") + "CurUrl=http://evil/;\n");
                break;
            case Substitution::kMissingSig:
                std::filesystem::remove(Path(kInfoPath) + ".sig");
                break;
            case Substitution::kMissingList:
                std::filesystem::remove(Path(kInfoPath) + ".list");
                break;
            case Substitution::kTamperedList:
                // Appending a second sequence line both breaks the list's signature and makes the
                // list itself malformed, as ParseReleaseList's duplicate-sequence case shows.
                testing_support::WriteFile(
                    Path(kInfoPath) + ".list",
                    testing_support::ReadFile(Path(kInfoPath) + ".list") + "sequence 99\n");
                break;
            case Substitution::kOtherKey: {
                // Overwrites the file, the signature and the list with a consistent release signed
                // by a fresh key that Source does not trust.
                testing_support::SigningKey other;
                PublishSigned(info, 10, {}, &other);
                break;
            }
            // Publishes sequence 11 over an information file that differs by one trailing newline
            // and saves that release's list and list signature. It then republishes the genuine
            // file at 10 and puts the saved pair back, so every signature is valid but the list
            // was made for other bytes.
            case Substitution::kMixedReleases: {
                // Another release's list and signature, correctly signed.
                PublishSigned(TableInfo("1.0.0.34803") + "\n", 11);
                const std::string list = testing_support::ReadFile(Path(kInfoPath) + ".list");
                const std::string listSig =
                    testing_support::ReadFile(Path(kInfoPath) + ".list.sig");
                PublishSigned(info, 10);
                testing_support::WriteFile(Path(kInfoPath) + ".list", list);
                testing_support::WriteFile(Path(kInfoPath) + ".list.sig", listSig);
                break;
            }
            case Substitution::kUnsignedNewer:
                // Only the information file is replaced; its .sig and .list still belong to the
                // genuine release.
                testing_support::WriteFile(Path(kInfoPath), TableInfo("9.0.0.0"));
                break;
        }
    }
};

// Whatever is served, no case may start the update branch.
TEST_P(ReleaseSubstitutions, VersionCheckUsesOnlyTheSignedRelease) {
    PublishCase();
    LogRecorder log;
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    if (GetParam().substitution == Substitution::kNone) {
        EXPECT_EQ(host.statusTexts, std::vector<std::u16string>{});
        EXPECT_EQ(host.prepareCalls, 1);
        EXPECT_FALSE(Refused(log));
    } else {
        EXPECT_EQ(host.statusTexts, std::vector<std::u16string>{u"更新检查失败!"});
        EXPECT_EQ(host.prepareCalls, 0);
        EXPECT_TRUE(Refused(log));
    }
    EXPECT_TRUE(started_.empty());
}

// On refusal the log ends with kInfoDownloadFailed, fileCount reads 1 and curUrl[0] is empty, so
// nothing from the refused bytes reaches the table. On acceptance the table holds two files and is
// marked as signed.
TEST_P(ReleaseSubstitutions, TableReaderUsesOnlyTheSignedRelease) {
    PublishCase();
    LogRecorder log;
    config::PackageFileTable table;
    const bool accepted = update::ParseDownloaderInfo(SignedSource(), table);
    EXPECT_EQ(accepted, GetParam().substitution == Substitution::kNone);
    if (!accepted) {
        EXPECT_TRUE(Refused(log));
        EXPECT_EQ(log.records().back(), Expected({LogId::kInfoDownloadFailed}).at(0));
        EXPECT_EQ(table.fileCount, 1u);
        EXPECT_EQ(table.curUrl[0][0], u'\0');
    } else {
        EXPECT_EQ(table.fileCount, 2u);
        EXPECT_TRUE(table.signedRelease);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseSubstitutions,
    ::testing::Values(SubstitutionCase{"Genuine", Substitution::kNone},
                      SubstitutionCase{"TamperedInfo", Substitution::kTamperedInfo},
                      SubstitutionCase{"MissingSignature", Substitution::kMissingSig},
                      SubstitutionCase{"MissingList", Substitution::kMissingList},
                      SubstitutionCase{"TamperedList", Substitution::kTamperedList},
                      SubstitutionCase{"OtherKey", Substitution::kOtherKey},
                      SubstitutionCase{"MixedReleases", Substitution::kMixedReleases},
                      SubstitutionCase{"UnsignedNewer", Substitution::kUnsignedNewer}),
    [](const ::testing::TestParamInfo<SubstitutionCase>& info) {
        return std::string(info.param.name);
    });

// The table the window gets comes from the very bytes that were verified.
TEST_F(SignedReleaseTest, VersionCheckHandsTheWindowTheVerifiedTable) {
    // Only one.zip is listed, so only its hash can be compared against the served file.
    PublishSigned(TableInfo("1.0.0.34803"), 3, {{"one.zip", "first archive"}});
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    ASSERT_EQ(host.prepareCalls, 1);
    ASSERT_TRUE(host.table);
    EXPECT_EQ(host.table->fileCount, 2u);
    EXPECT_EQ(std::u16string(host.table->torrentUrl[1].data()), u"http://h/torrents/two.zip");
    EXPECT_TRUE(host.table->signedRelease);
    EXPECT_EQ(host.table->archiveSha256[0], platform::FileSha256Hex(Path("www/torrents/one.zip")));
    // A single request shows that the table was parsed from the bytes already fetched and
    // verified, not from a second fetch.
    EXPECT_EQ(server_->RequestCount("/downloader/DownloaderInfo.txt"), 1u);
}

TEST_F(SignedReleaseTest, TableReaderTakesEachArchivesListedHash) {
    PublishSigned(TableInfo("1.0.0.34803"), 3, {{"one.zip", "first archive"}});
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
    EXPECT_TRUE(table.signedRelease);
    EXPECT_EQ(table.archiveSha256[0], platform::FileSha256Hex(Path("www/torrents/one.zip")));
    // Not in the list: no hash, so that archive can never be unpacked.
    EXPECT_EQ(table.archiveSha256[1], "");
}

// The accepted sequence is recorded per key. After 20, the signed sequence 19 is refused by both
// readers and the record stays at 20. Republishing 20 is accepted again, because an equal sequence
// is not older.
TEST_F(SignedReleaseTest, OlderSignedReleaseIsRefusedAfterANewerOne) {
    PublishSigned(TableInfo("1.0.0.34803"), 20);
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    ASSERT_EQ(host.prepareCalls, 1);
    EXPECT_EQ(update::AcceptedReleaseSequence(key_.PublicKeyBase64()), 20u);

    // A replay of an older release, correctly signed, naming a newer program.
    PublishSigned(TableInfo("1.0.0.34900"), 19);
    LogRecorder log;
    RecordingHost replayed;
    update::VersionCheckThread(&replayed, SignedSource());
    EXPECT_EQ(replayed.statusTexts, std::vector<std::u16string>{u"更新检查失败!"});
    EXPECT_EQ(replayed.prepareCalls, 0);
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(Refused(log));
    config::PackageFileTable table;
    EXPECT_FALSE(update::ParseDownloaderInfo(SignedSource(), table));
    EXPECT_EQ(update::AcceptedReleaseSequence(key_.PublicKeyBase64()), 20u);

    // The same release again is fine (both readers fetch it on every start).
    PublishSigned(TableInfo("1.0.0.34803"), 20);
    EXPECT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
}

TEST_F(SignedReleaseTest, OnlyASignedNewerVersionUpdatesTheProgram) {
    // Correctly signed, but not newer than the running program: never an update.
    for (const char* version : {"1.0.0.34803", "1.0.0.34802"}) {
        // Both versions use sequence 30; an equal sequence passes the recorded floor, so the
        // second run is not refused for that.
        PublishSigned(TableInfo(version), 30);
        RecordingHost host;
        update::VersionCheckThread(&host, SignedSource());
        EXPECT_EQ(host.prepareCalls, 1) << version;
        EXPECT_TRUE(started_.empty()) << version;
    }
    // Sequence 31 lies above the floor of 30 recorded by the loop, so only the version decides the
    // outcome: exactly one update start and no prepare.
    PublishSigned(TableInfo("1.0.0.34804"), 31);
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    EXPECT_EQ(host.prepareCalls, 0);
    EXPECT_EQ(started_.size(), 1u);
}

// Freshness, the floor of accepted releases and the key itself: each case
// publishes what it needs and says whether the version check takes it.
struct TrustCase {
    const char* name;
    // Runs before the check with the fixture and a copy of Source(). It may publish, run earlier
    // checks to record a floor, and change the source that the checked run will use.
    std::function<void(SignedReleaseTest&, update::InfoFileSource&)> arrange;
    bool accepted;
    const char* logged;  // a text the refusal's log line holds; null when accepted
};

void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

// The arrange lambdas receive a SignedReleaseTest& and cast it to this class. These public
// redeclarations let them reach members that are protected in the base. The cast is valid because
// each case runs inside a ReleaseTrust.
class ReleaseTrust : public SignedReleaseTest, public ::testing::WithParamInterface<TrustCase> {
public:
    using SignedReleaseTest::PublishSigned;
    using SignedReleaseTest::Source;
    // Runs one complete check that must prepare, so the release's sequence is recorded before the
    // case continues. The ASSERT only returns from this helper.
    void Accept(const update::InfoFileSource& source) {
        RecordingHost host;
        update::VersionCheckThread(&host, source);
        ASSERT_EQ(host.prepareCalls, 1);
    }
    std::string Path(const std::string& relative) const { return sandbox_.Path(relative); }
    testing_support::SigningKey& key() { return key_; }
};

// Wall-clock seconds, the same unit as the expires values written into the signed lists.
std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

TEST_P(ReleaseTrust, VersionCheckTakesOnlyAFreshReleaseAboveTheFloor) {
    const TrustCase& c = GetParam();
    update::InfoFileSource source = Source();
    c.arrange(*this, source);
    LogRecorder log;
    RecordingHost host;
    update::VersionCheckThread(&host, source);
    EXPECT_EQ(host.prepareCalls, c.accepted ? 1 : 0);
    EXPECT_EQ(host.statusTexts, c.accepted ? std::vector<std::u16string>{}
                                           : std::vector<std::u16string>{u"更新检查失败!"});
    const std::vector<std::string> records = log.records();
    // A match needs the refusal prefix and the case's text in the same record. Accepted cases have
    // a null text, so for them logged is always false, which is what the expectation asks.
    const bool logged = std::any_of(records.begin(), records.end(), [&](const std::string& r) {
        return c.logged != nullptr && r.find("Release refused: ") != std::string::npos &&
               r.find(c.logged) != std::string::npos;
    });
    EXPECT_EQ(logged, !c.accepted) << (records.empty() ? "" : records.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseTrust,
    ::testing::Values(
        TrustCase{"Expired",
                  [](SignedReleaseTest& t, update::InfoFileSource&) {
                      // Expired two hours ago (7200 s) and refused; the next case, 1800 s past
                      // expiry, is taken. The tolerated skew therefore lies between those two
                      // values.
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 5, {},
                                                                  nullptr, Now() - 2 * 3600);
                  },
                  false, "DownloaderInfo.txt.list: release 5 expired at "},
        // Clocks are off by minutes: an hour past the expiry is still taken.
        TrustCase{"ExpiredWithinTheClockSkew",
                  [](SignedReleaseTest& t, update::InfoFileSource&) {
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 5, {},
                                                                  nullptr, Now() - 1800);
                  },
                  true, nullptr},
        // The publisher signs the same release again before it expires.
        TrustCase{"SignedAgainWithALaterExpiry",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      auto& r = static_cast<ReleaseTrust&>(t);
                      r.PublishSigned(TableInfo("1.0.0.34803"), 5, {}, nullptr, Now() + 60);
                      r.Accept(source);
                      // The same sequence 5 signed again with a later expiry is taken after the
                      // first copy was accepted; an equal sequence is not treated as a replay.
                      r.PublishSigned(TableInfo("1.0.0.34803"), 5, {}, nullptr, Now() + 86400);
                  },
                  true, nullptr},
        // A fresh account never takes a release older than the build's own.
        TrustCase{"BelowTheBuildsFloor",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 40);
                      // The floor comes from the source here, not from the record: 40 is refused
                      // below 50, and the next case shows 50 is taken, so the floor is inclusive.
                      source.minimumSequence = 50;
                  },
                  false, "release 40 is older than release 50"},
        TrustCase{"AtTheBuildsFloor",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 50);
                      source.minimumSequence = 50;
                  },
                  true, nullptr},
        // A sequence accepted by mistake under one key does not bind the next key.
        TrustCase{"NewKeyStartsAfresh",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      auto& r = static_cast<ReleaseTrust&>(t);
                      // A very large sequence accepted under key_ would block every later release
                      // under that key. The release signed with the new key at 7 is still taken,
                      // because the record is kept per key.
                      r.PublishSigned(TableInfo("1.0.0.34803"), 99999999999);
                      r.Accept(source);
                      static testing_support::SigningKey next;
                      r.PublishSigned(TableInfo("1.0.0.34803"), 7, {}, &next);
                      source.releaseKey = next.PublicKeyBase64();
                  },
                  true, nullptr},
        TrustCase{"OldKeyKeepsItsFloor",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      auto& r = static_cast<ReleaseTrust&>(t);
                      r.PublishSigned(TableInfo("1.0.0.34803"), 30);
                      r.Accept(source);
                      // The same key drops from 30 to 29 and is refused.
                      r.PublishSigned(TableInfo("1.0.0.34803"), 29);
                  },
                  false, "release 29 is older than release 30"},
        // The record of accepted releases cannot be read: nothing is taken.
        TrustCase{"RegistryUnreadable",
                  [](SignedReleaseTest& t, update::InfoFileSource&) {
                      auto& r = static_cast<ReleaseTrust&>(t);
                      r.PublishSigned(TableInfo("1.0.0.34803"), 5);
                      std::filesystem::create_directories(
                          std::filesystem::path(platform::RegistryStorePath()).parent_path());
                      // Fills the file at RegistryStorePath with 4096 'x' bytes. The expected
                      // outcome is a refusal, not treating the floor as absent.
                      testing_support::WriteFile(platform::RegistryStorePath(),
                                                 std::string(4096, 'x'));
                  },
                  false, "cannot be read"},
        TrustCase{"NoKey",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 5);
                      // An empty key refuses even a correctly signed release.
                      source.releaseKey.clear();
                  },
                  false, "trusts no release key"},
        // The signature and the list are found beside the file, not after its query.
        TrustCase{"UrlWithAQuery",
                  [](SignedReleaseTest& t, update::InfoFileSource& source) {
                      static_cast<ReleaseTrust&>(t).PublishSigned(TableInfo("1.0.0.34803"), 5);
                      // SiblingUrl places ".sig" and ".list" before "?v=2", so the files found are
                      // the ones beside Info.txt.
                      source.url += "?v=2";
                  },
                  true, nullptr}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// After 30 is accepted, a source whose floor is 10 still takes 30 and the record is not lowered to
// 10. Accepting 31 then raises the record to 31.
TEST_F(SignedReleaseTest, ARecordedFloorIsOnlyEverRaised) {
    PublishSigned(TableInfo("1.0.0.34803"), 30);
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
    update::InfoFileSource floored = SignedSource();
    floored.minimumSequence = 10;
    ASSERT_TRUE(update::ParseDownloaderInfo(floored, table));
    EXPECT_EQ(update::AcceptedReleaseSequence(key_.PublicKeyBase64()), 30u);
    PublishSigned(TableInfo("1.0.0.34803"), 31);
    ASSERT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
    EXPECT_EQ(update::AcceptedReleaseSequence(key_.PublicKeyBase64()), 31u);
}

// The publisher kit's tool, signing with the build's release key as a
// publisher does: a release signed to expire is refused once expired, taken
// again after refresh-release, and its list names the program it holds.
int RunSignTool(const QStringList& arguments) {
    // Runs the SIGN_TOOL script through sh with output and errors merged, allowing 60 seconds. On
    // timeout it kills the process, waits for it, and returns -1 so the caller's check for 0
    // fails. Otherwise it returns the script's exit code.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("sh"), QStringList{QStringLiteral(SIGN_TOOL)} + arguments);
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return -1;
    }
    return tool.exitCode();
}

TEST_F(SignedReleaseTest, PublisherToolSignsRefreshesAndListsTheProgram) {
    const QString key = QStringLiteral(DOWNLOADER_RELEASE_KEY);
    const QString release = QString::fromStdString(Path(""));
    Publish(TableInfo("1.0.0.34803"));
    // This string is 17 bytes long, the size the list's program line must state.
    testing_support::WriteFile(Path("www/downloader/ReVudovizazo"), "a program's bytes");
    const QString past = QString::number(Now() - 3 * 3600);
    // Signs sequence 12 with an expiry three hours in the past, beyond the skew the expiry cases
    // tolerate, so the first read below must refuse it.
    ASSERT_EQ(RunSignTool({QStringLiteral("sign-release"), key, release, QStringLiteral("12"),
                           QStringLiteral("--expires"), past}),
              0);
    const std::string list = testing_support::ReadFile(Path(kInfoPath) + ".list");
    EXPECT_NE(list.find("program " + platform::FileSha256Hex(Path("www/downloader/ReVudovizazo")) +
                        " 17 ReVudovizazo\n"),
              std::string::npos)
        << list;
    update::InfoFileSource source = Source();
    // Trusts the key the build is configured with rather than the fixture's key_, which signed
    // only the earlier Publish.
    source.releaseKey = update::ReleaseKeySetting();
    config::PackageFileTable table;
    EXPECT_FALSE(update::ParseDownloaderInfo(source, table));

    ASSERT_EQ(RunSignTool({QStringLiteral("refresh-release"), key, release}), 0);
    const std::string refreshed = testing_support::ReadFile(Path(kInfoPath) + ".list");
    // The refreshed list matches the old one everywhere except between "expires" and the first
    // "sha256": only the expiry changes, while the sequence, the hashes and the program line stay
    // the same.
    EXPECT_EQ(refreshed.substr(0, refreshed.find("expires")), list.substr(0, list.find("expires")));
    EXPECT_EQ(refreshed.substr(refreshed.find("sha256")), list.substr(list.find("sha256")));
    EXPECT_TRUE(update::ParseDownloaderInfo(source, table));
    // The refreshed release is taken and its unchanged sequence 12 is recorded under the build's
    // key.
    EXPECT_EQ(update::AcceptedReleaseSequence(source.releaseKey), 12u);
}

TEST(ReleaseList, ParsesOnlyWellFormedLists) {
    const std::string hash(64, 'a');
    // CRLF line ends and blank lines are accepted. The program line carries a hash, a byte count
    // and a name.
    auto list = update::ParseReleaseList("sequence 7\r\nexpires 1800000000\nsha256 " + hash +
                                         " a.zip\n\nprogram " + hash + " 1234 ReVudovizazo\n");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->sequence, 7u);
    EXPECT_EQ(list->expires, 1800000000);
    EXPECT_EQ(list->sha256.at("a.zip"), hash);
    ASSERT_TRUE(list->program);
    EXPECT_EQ(list->program->sha256, hash);
    EXPECT_EQ(list->program->size, 1234u);
    EXPECT_EQ(list->program->name, "ReVudovizazo");
    const std::string head = "sequence 1\nexpires 5\n";
    // Refused inputs include: a missing, non-numeric or repeated sequence; a missing, empty,
    // repeated, negative, overflowing or two-field expiry; a 63-character or uppercase hash; a
    // repeated archive name; a name with a space; an unknown line; and a program line with size 0,
    // a non-numeric size, no name, an extra field or a repeat.
    for (const std::string& bad : std::vector<std::string>{
             "expires 5\nsha256 " + hash + " a.zip\n", "sequence x\nexpires 5\n",
             "sequence 1\nsequence 2\nexpires 5\n", "sequence 1\n", "sequence 1\nexpires\n",
             head + "expires 6\n", "sequence 1\nexpires -5\n", "sequence 1\nexpires 5 6\n",
             "sequence 1\nexpires 99999999999999999999\n",
             head + "sha256 " + hash.substr(1) + " a.zip\n",
             head + "sha256 " + std::string(64, 'A') + " a.zip\n",
             head + "sha256 " + hash + " a.zip\nsha256 " + hash + " a.zip\n",
             head + "sha256 " + hash + " a b\n", head + "extra line\n",
             head + "program " + hash + " 0 p\n", head + "program " + hash + " x p\n",
             head + "program " + hash + " 12\n", head + "program " + hash + " 1 p q\n",
             head + "program " + hash + " 1 p\nprogram " + hash + " 1 p\n"}) {
        EXPECT_FALSE(update::ParseReleaseList(bad)) << bad;
    }
}

TEST(InfoFileLocalPath, TemporaryDirectoryAndLastComponent) {
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    // The query is dropped and only the last path component is kept, placed in a fixed
    // subdirectory of the sandbox's temporary directory.
    EXPECT_EQ(update::InfoFileLocalPath("http://127.0.0.1:1/a/b/DownloaderInfo.txt?x=1"),
              sandbox.Path("tmp") + "/NURADownloader/DownloaderInfo.txt");
}

TEST(SiblingUrl, SuffixGoesOnThePathBeforeAnyQueryOrFragment) {
    // The suffix goes at the end of the path, and any query or fragment is kept after it in its
    // original order.
    EXPECT_EQ(update::SiblingUrl("http://h/a/Info.txt", ".sig"), "http://h/a/Info.txt.sig");
    EXPECT_EQ(update::SiblingUrl("http://h/a/Info.txt?v=2", ".list"),
              "http://h/a/Info.txt.list?v=2");
    EXPECT_EQ(update::SiblingUrl("http://h/a/Info.txt#top", ".sig"), "http://h/a/Info.txt.sig#top");
    EXPECT_EQ(update::SiblingUrl("http://h/a/Info.txt?v=2#x", ".list.sig"),
              "http://h/a/Info.txt.list.sig?v=2#x");
}

}  // namespace
