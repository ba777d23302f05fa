// The version check's decisions and the table reader, with the information
// file served by our test server and the log read through a glog sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/LogMessages.h"
#include "platform/CodeSignature.h"
#include "platform/TextCodec.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TestSandbox.h"
#include "update/SelfUpdate.h"
#include "update/SignedRelease.h"
#include "update/VersionCheck.h"

namespace {

using diag::LogId;

using testing_support::LogRecorder;

std::vector<std::string> Expected(const std::vector<LogId>& ids) {
    return LogRecorder::Expected(ids);
}

class RecordingHost : public update::VersionCheckHost {
public:
    void SetStatusText(const std::u16string& text) override { statusTexts.push_back(text); }
    void PrepareDownload() override { ++prepareCalls; }
    std::vector<std::u16string> statusTexts;
    int prepareCalls = 0;
};

class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        std::filesystem::create_directories(sandbox_.Path("www"));
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        // The update branch acts on a stand-in program, never on this test.
        testing_support::WriteFile(sandbox_.Path("program"), "program");
        update::SelfUpdateSystem system;
        system.executablePath = sandbox_.Path("program");
        system.startProcess = [this](const std::string& program,
                                     const std::vector<std::string>& arguments) {
            started_.push_back(program + " " + arguments.at(0));
            return true;
        };
        system.endProcess = []() {};
        update::ReplaceSelfUpdateSystem(system);
    }
    void TearDown() override { update::ReplaceSelfUpdateSystem(std::nullopt); }
    update::InfoFileSource Source() const {
        return {
            server_->Url("/downloader/DownloaderInfo.txt"), {2, std::chrono::milliseconds(0)}, {}};
    }
    void Publish(const std::string& text) {
        std::filesystem::create_directories(sandbox_.Path("www/downloader"));
        testing_support::WriteFile(sandbox_.Path("www/downloader/DownloaderInfo.txt"), text);
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::vector<std::string> started_;
};

struct DecisionCase {
    const char* name;
    std::string infoFile;  // empty: not published (404)
    std::vector<std::u16string> statusTexts;
    int prepareCalls;
    std::vector<LogId> log;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionCheckDecisions : public VersionCheckTest,
                              public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(VersionCheckDecisions, UpdatesPreparesOrGivesUp) {
    const DecisionCase& c = GetParam();
    if (!c.infoFile.empty()) {
        Publish(c.infoFile);
    }
    LogRecorder log;
    RecordingHost host;
    EXPECT_EQ(update::VersionCheckThread(&host, Source()), 0);
    EXPECT_EQ(host.statusTexts, c.statusTexts);
    EXPECT_EQ(host.prepareCalls, c.prepareCalls);
    std::vector<std::string> expected = Expected(c.log);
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

std::string Info(const std::string& versionLine) {
    return "FileCount=1;\n" + versionLine +
           "\nDownLoaderUrl=http://h/new;\nCurUrl=a;\nTorrentUrl=b;\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckDecisions,
    ::testing::Values(
        DecisionCase{"Newer",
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
        DecisionCase{"NoEquals",
                     "FileCount;\nDownLoaderVersion 2.0.0.0\n",
                     {},
                     1,
                     {LogId::kVersionNoEquals}},
        DecisionCase{
            "NoSemicolon", "DownLoaderVersion=2.0.0.0\n", {}, 1, {LogId::kVersionNoSemicolon}},
        DecisionCase{"FetchFails", "", {u"更新检查失败!"}, 0, {}},
        // Beyond the information file's cap of 1 MiB nothing of it is read,
        // and the log says why.
        DecisionCase{"OversizedFile",
                     Info("DownLoaderVersion=1.0.0.34804;") + std::string(1 << 20, '\n'),
                     {u"更新检查失败!"},
                     0,
                     {LogId::kDownloadRefused}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(VersionCheckTest, NullWindowIsLogged) {
    LogRecorder log;
    EXPECT_EQ(update::VersionCheckThread(nullptr, Source()), 0);
    EXPECT_EQ(log.records(), Expected({LogId::kThreadParamFailed}));
    EXPECT_EQ(server_->Requests().size(), 0u);
}

TEST_F(VersionCheckTest, TableReaderFetchesParsesAndLogs) {
    Publish("FileCount=2;\nCurUrl=http://h/1.zip;\nBackupUrl=x;y;\n");
    LogRecorder log;
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(Source(), table));
    EXPECT_EQ(table.fileCount, 2u);
    EXPECT_EQ(std::u16string(table.curUrl[0].data()), u"http://h/1.zip");
    EXPECT_EQ(std::u16string(table.backupUrl[1].data()), u"y");
    EXPECT_EQ(log.records(), Expected({LogId::kTorrentUrlFormatError}));
    EXPECT_EQ(testing_support::ReadFile(sandbox_.Path("tmp/DownloaderInfo.txt")).substr(0, 12),
              "FileCount=2;");
}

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
    static constexpr const char* kInfoPath = "www/downloader/DownloaderInfo.txt";

    update::InfoFileSource SignedSource() const {
        update::InfoFileSource source = Source();
        source.releaseKey = key_.PublicKeyBase64();
        return source;
    }
    std::string Path(const std::string& relative) const { return sandbox_.Path(relative); }
    // Publishes `info` with a list of `sequence` naming it and the archives
    // (name -> contents, served under www/torrents/), all signed with `key`.
    void PublishSigned(const std::string& info, std::uint64_t sequence,
                       const std::map<std::string, std::string>& archives = {},
                       const testing_support::SigningKey* key = nullptr) {
        const testing_support::SigningKey& signer = key ? *key : key_;
        Publish(info);
        std::filesystem::create_directories(Path("www/torrents"));
        std::string list = "sequence " + std::to_string(sequence) + "\n";
        list += "sha256 " + platform::FileSha256Hex(Path(kInfoPath)) + " DownloaderInfo.txt\n";
        for (const auto& [name, contents] : archives) {
            testing_support::WriteFile(Path("www/torrents/" + name), contents);
            list += "sha256 " + platform::FileSha256Hex(Path("www/torrents/" + name)) + " " + name +
                    "\n";
        }
        testing_support::WriteFile(Path(kInfoPath) + ".list", list);
        signer.SignFile(Path(kInfoPath));
        signer.SignFile(Path(kInfoPath) + ".list");
    }
    static bool Refused(const LogRecorder& log) {
        for (const std::string& r : log.records()) {
            if (r.find("Release refused: ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    testing_support::SigningKey key_;
};

std::string TableInfo(const std::string& version) {
    return "FileCount=2;\nDownLoaderVersion=" + version +
           ";\nDownLoaderUrl=http://h/new;\nCurUrl=a;b;\n"
           "TorrentUrl=http://h/torrents/one.zip;http://h/torrents/two.zip;\n";
}

// What an attacker on the path can serve instead of the signed release.
enum class Substitution {
    kNone,
    kTamperedInfo,   // the information file changed after signing
    kMissingSig,     // the information file's signature is gone
    kMissingList,    // the release list is gone
    kTamperedList,   // the list changed after signing
    kOtherKey,       // a release correctly signed with some other key
    kMixedReleases,  // this release's information file with another release's list
    kUnsignedNewer,  // an unsigned file naming a newer program
};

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
                testing_support::WriteFile(
                    Path(kInfoPath) + ".list",
                    testing_support::ReadFile(Path(kInfoPath) + ".list") + "sequence 99\n");
                break;
            case Substitution::kOtherKey: {
                testing_support::SigningKey other;
                PublishSigned(info, 10, {}, &other);
                break;
            }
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
                Publish(TableInfo("9.0.0.0"));
                break;
        }
    }
};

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

TEST_F(SignedReleaseTest, TableReaderTakesEachArchivesListedHash) {
    PublishSigned(TableInfo("1.0.0.34803"), 3, {{"one.zip", "first archive"}});
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
    EXPECT_TRUE(table.signedRelease);
    EXPECT_EQ(table.archiveSha256[0], platform::FileSha256Hex(Path("www/torrents/one.zip")));
    // Not in the list: no hash, so that archive can never be unpacked.
    EXPECT_EQ(table.archiveSha256[1], "");
}

TEST_F(SignedReleaseTest, OlderSignedReleaseIsRefusedAfterANewerOne) {
    PublishSigned(TableInfo("1.0.0.34803"), 20);
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    ASSERT_EQ(host.prepareCalls, 1);
    EXPECT_EQ(update::AcceptedReleaseSequence(), 20u);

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
    EXPECT_EQ(update::AcceptedReleaseSequence(), 20u);

    // The same release again is fine (both readers fetch it on every start).
    PublishSigned(TableInfo("1.0.0.34803"), 20);
    EXPECT_TRUE(update::ParseDownloaderInfo(SignedSource(), table));
}

TEST_F(SignedReleaseTest, OnlyASignedNewerVersionUpdatesTheProgram) {
    // Correctly signed, but not newer than the running program: never an update.
    for (const char* version : {"1.0.0.34803", "1.0.0.34802"}) {
        PublishSigned(TableInfo(version), 30);
        RecordingHost host;
        update::VersionCheckThread(&host, SignedSource());
        EXPECT_EQ(host.prepareCalls, 1) << version;
        EXPECT_TRUE(started_.empty()) << version;
    }
    PublishSigned(TableInfo("1.0.0.34804"), 31);
    RecordingHost host;
    update::VersionCheckThread(&host, SignedSource());
    EXPECT_EQ(host.prepareCalls, 0);
    EXPECT_EQ(started_.size(), 1u);
}

TEST(ReleaseList, ParsesOnlyWellFormedLists) {
    const std::string hash(64, 'a');
    auto list = update::ParseReleaseList("sequence 7\r\nsha256 " + hash + " a.zip\n\n");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->sequence, 7u);
    EXPECT_EQ(list->sha256.at("a.zip"), hash);
    for (const std::string& bad : std::vector<std::string>{
             std::string("sha256 ") + hash + " a.zip\n", "sequence x\n", "sequence 1\nsequence 2\n",
             "sequence 1\nsha256 " + hash.substr(1) + " a.zip\n",
             "sequence 1\nsha256 " + std::string(64, 'A') + " a.zip\n",
             "sequence 1\nsha256 " + hash + " a.zip\nsha256 " + hash + " a.zip\n",
             "sequence 1\nsha256 " + hash + " a b\n", "sequence 1\nextra line\n"}) {
        EXPECT_FALSE(update::ParseReleaseList(bad)) << bad;
    }
}

TEST(InfoFileLocalPath, TemporaryDirectoryAndLastComponent) {
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    EXPECT_EQ(update::InfoFileLocalPath("http://127.0.0.1:1/a/b/DownloaderInfo.txt?x=1"),
              sandbox.Path("tmp") + "/DownloaderInfo.txt");
}

}  // namespace
