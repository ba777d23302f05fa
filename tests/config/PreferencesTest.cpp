// Preferences against the real registry store, as a table of the states the
// registry can be in when the download-information step runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/Preferences.h"
#include "platform/Paths.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSandbox.h"

using platform::RegistryKey;

namespace {

// The product key holds Version and DownPath; the Setting subkey below it holds the limits and the
// flags.
constexpr const char16_t* kProduct = u"Software\\Tarnwell\\Prefs";
constexpr const char16_t* kSetting = u"Software\\Tarnwell\\Prefs\\Setting";

// The version test the information step passes in: exact text.
int ExactCompare(std::u16string_view a, std::u16string_view b) {
    // Gives 0 only for identical text, so ResetOnVersionChange counts any difference, even in the
    // last digit, as a new version.
    return a == b ? 0 : 1;
}

// Records, in call order, every rate the store hands to the engine's upload and download sinks.
struct EngineCalls {
    std::vector<std::int32_t> upload;
    std::vector<std::int32_t> download;
};

class PreferencesFixture : public ::testing::Test {
protected:
    // Members are built in declaration order, sandbox_, engine_, store_, so engine_ already exists
    // when store_ receives lambdas that write into it.
    PreferencesFixture()
        : store_(kProduct, config::SpeedLimitSink{
                               [this](std::int32_t v) { engine_.upload.push_back(v); },
                               [this](std::int32_t v) { engine_.download.push_back(v); }}) {
        sandbox_.ApplyToThisProcess();
    }

    static void SetDword(const char16_t* key, const char16_t* name, std::uint32_t v) {
        RegistryKey k;
        // Create opens the key or makes it. A failed ASSERT returns from this helper only.
        ASSERT_EQ(RegistryKey::Create(key, &k, nullptr), platform::kRegSuccess);
        ASSERT_EQ(k.SetDword(name, v), platform::kRegSuccess);
    }
    static void SetBytes(const char16_t* key, const char16_t* name, std::uint32_t type,
                         const std::string& bytes) {
        RegistryKey k;
        ASSERT_EQ(RegistryKey::Create(key, &k, nullptr), platform::kRegSuccess);
        ASSERT_EQ(k.SetValue(name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  platform::kRegSuccess);
    }
    // The stored value's type and bytes, or nothing.
    static std::optional<std::pair<std::uint32_t, std::string>> Stored(const char16_t* key,
                                                                       const char16_t* name) {
        RegistryKey k;
        if (RegistryKey::Open(key, &k) != platform::kRegSuccess) {
            return std::nullopt;
        }
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        // The first query only gets the byte size; the second fills a buffer of that size, and its
        // result is not checked.
        if (k.QueryValue(name, &type, nullptr, &size) != platform::kRegSuccess) {
            return std::nullopt;
        }
        std::string data(size, '\0');
        k.QueryValue(name, &type, data.data(), &size);
        return std::make_pair(type, data);
    }

    testing_support::TestSandbox sandbox_;
    EngineCalls engine_;
    config::PreferenceStore store_;
};

std::string Dword(std::uint32_t v) {
    // The four bytes of `v` as they lie in memory, for comparing with the stored data of a DWORD
    // value.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string Byte(int v) {
    return std::string(1, static_cast<char>(v));
}

// ---- the information step over registry states ----

struct StateCase {
    const char* name;
    // When false, the limit and flag fields below are ignored and no Setting key is written.
    bool createSetting;    // "Setting" exists before the run
    const char* version;   // stored "Version" or nullptr
    std::uint32_t upload;  // stored values (when createSetting)
    int isUpload;
    std::uint32_t download;
    int isDownload;
    // expected
    config::Preferences after;
    std::vector<std::int32_t> engineUpload;
    std::vector<std::int32_t> engineDownload;
    bool versionWritten;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// The arguments follow the field order: upload limit, upload switch, download limit, download
// switch, P2P, file check, user report.
config::Preferences Prefs(std::uint32_t up, int isUp, std::uint32_t down, int isDown, int p2p,
                          int check, int report) {
    config::Preferences p;
    p.UploadLimit = up;
    p.IsUploadLimit = static_cast<std::uint8_t>(isUp);
    p.DownLoadLimit = down;
    p.IsDownLoadLimit = static_cast<std::uint8_t>(isDown);
    p.UseP2P = static_cast<std::uint8_t>(p2p);
    p.FileCheck = static_cast<std::uint8_t>(check);
    p.UserReport = static_cast<std::uint8_t>(report);
    return p;
}

class RegistryStateTest : public PreferencesFixture,
                          public ::testing::WithParamInterface<StateCase> {};

// Writes one registry state, then runs load, apply and reset in that order. Because limits are
// applied before the reset, a changed version shows first the stored rate and then 0 at the
// engine.
TEST_P(RegistryStateTest, LoadsAppliesAndResets) {
    const StateCase& c = GetParam();
    if (c.createSetting) {
        SetDword(kSetting, u"UploadLimit", c.upload);
        SetBytes(kSetting, u"IsUploadLimit", platform::kRegBinary, Byte(c.isUpload));
        SetDword(kSetting, u"DownLoadLimit", c.download);
        SetBytes(kSetting, u"IsDownLoadLimit", platform::kRegBinary, Byte(c.isDownload));
        SetBytes(kSetting, u"UseP2P", platform::kRegBinary, Byte(0));
        SetBytes(kSetting, u"FileCheck", platform::kRegBinary, Byte(0));
        SetBytes(kSetting, u"UserReport", platform::kRegBinary, Byte(1));
    }
    if (c.version != nullptr) {
        RegistryKey k;
        ASSERT_EQ(RegistryKey::Create(kProduct, &k, nullptr), platform::kRegSuccess);
        k.SetString(u"Version", platform::Utf8ToWide(c.version));
    }

    config::Preferences prefs;
    prefs.shutdownWhenFinished = 1;  // memory only: a reset clears it, a load keeps it
    store_.LoadPreferences(prefs);
    store_.ApplyStoredLimits(prefs);
    store_.ResetOnVersionChange(prefs, ExactCompare);

    EXPECT_EQ(prefs.UploadLimit, c.after.UploadLimit);
    EXPECT_EQ(prefs.IsUploadLimit, c.after.IsUploadLimit);
    EXPECT_EQ(prefs.DownLoadLimit, c.after.DownLoadLimit);
    EXPECT_EQ(prefs.IsDownLoadLimit, c.after.IsDownLoadLimit);
    EXPECT_EQ(prefs.UseP2P, c.after.UseP2P);
    EXPECT_EQ(prefs.FileCheck, c.after.FileCheck);
    EXPECT_EQ(prefs.UserReport, c.after.UserReport);
    // Only the reset clears this memory-only flag, so it reads 0 exactly in the cases that write a
    // new version.
    EXPECT_EQ(prefs.shutdownWhenFinished, c.versionWritten ? 0 : 1);
    EXPECT_EQ(engine_.upload, c.engineUpload);
    EXPECT_EQ(engine_.download, c.engineDownload);

    auto version = Stored(kProduct, u"Version");
    // Version exists in every case: either the case stored it or the reset wrote it.
    ASSERT_TRUE(version.has_value());
    if (c.versionWritten) {
        EXPECT_EQ(version->first, platform::kRegSz);
        // The stored bytes are read as UTF-16 and cut at the first NUL, so the check holds whether
        // or not a terminator was stored.
        std::u16string text(reinterpret_cast<const char16_t*>(version->second.data()),
                            version->second.size() / 2);
        EXPECT_EQ(text.substr(0, text.find(u'\0')), config::kProgramVersion);
        // The reset stored every preference with its type and size.
        const std::vector<std::pair<const char16_t*, std::string>> expected = {
            {u"UploadLimit", Dword(0)},  {u"DownLoadLimit", Dword(0)},
            {u"IsUploadLimit", Byte(0)}, {u"IsDownLoadLimit", Byte(0)},
            {u"UseP2P", Byte(1)},        {u"FileCheck", Byte(1)},
            {u"UserReport", Byte(0)}};
        for (const auto& [name, bytes] : expected) {
            auto v = Stored(kSetting, name);
            ASSERT_TRUE(v.has_value()) << platform::WideToUtf8(name);
            EXPECT_EQ(v->second, bytes) << platform::WideToUtf8(name);
            // The type follows from the size: 4 bytes must be a DWORD and 1 byte binary.
            EXPECT_EQ(v->first, bytes.size() == 4 ? platform::kRegDword : platform::kRegBinary);
        }
    }
}

// Stored limits are in KB and reach the engine as bytes: 300 gives 307200, 500 gives 512000 and 8
// gives 8192. A switched-on limit of 0 is not applied, as SwitchedOffLimitsNotApplied shows. A
// download that was never applied receives only the reset's 0.
INSTANTIATE_TEST_SUITE_P(
    RegistryStates, RegistryStateTest,
    ::testing::Values(
        // No "Setting" key: nothing read, no limit applied; the missing version resets
        // and stores the defaults, which lift both limits.
        StateCase{
            "FirstRun", false, nullptr, 0, 0, 0, 0, Prefs(0, 0, 0, 0, 1, 1, 0), {0}, {0}, true},
        StateCase{"StoredLimitsSameVersion",
                  true,
                  "1.0.0.34803",
                  300,
                  1,
                  500,
                  1,
                  Prefs(300, 1, 500, 1, 0, 0, 1),
                  {307200},
                  {512000},
                  false},
        StateCase{"SwitchedOffLimitsNotApplied",
                  true,
                  "1.0.0.34803",
                  300,
                  0,
                  0,
                  1,
                  Prefs(300, 0, 0, 1, 0, 0, 1),
                  {},
                  {},
                  false},
        // A new program version: the stored limits reach the engine first, then the
        // reset brings the defaults back and lifts them.
        StateCase{"VersionChanged",
                  true,
                  "1.0.0.34802",
                  300,
                  1,
                  500,
                  1,
                  Prefs(0, 0, 0, 0, 1, 1, 0),
                  {307200, 0},
                  {512000, 0},
                  true},
        StateCase{"VersionMissing",
                  true,
                  nullptr,
                  8,
                  1,
                  0,
                  0,
                  Prefs(0, 0, 0, 0, 1, 1, 0),
                  {8192, 0},
                  {0},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesFixture, ValuesOfWrongSizeLeaveFieldsAlone) {
    // An 8-byte limit does not fit its 4-byte field; a 4-byte flag not its byte.
    SetBytes(kSetting, u"UploadLimit", platform::kRegBinary, Dword(7) + Dword(7));
    // A 4-byte value for a 1-byte switch is skipped, so IsUploadLimit keeps 0.
    SetDword(kSetting, u"IsUploadLimit", 1);
    // The stored type plays no part: a 4-byte binary value is read as the limit.
    SetBytes(kSetting, u"DownLoadLimit", platform::kRegBinary, Dword(42));
    // A single byte stored with DWORD type still loads, because only the size decides.
    SetBytes(kSetting, u"UseP2P", platform::kRegDword, Byte(0));
    config::Preferences prefs;
    store_.LoadPreferences(prefs);
    EXPECT_EQ(prefs.UploadLimit, 0u);
    EXPECT_EQ(prefs.IsUploadLimit, 0);
    EXPECT_EQ(prefs.DownLoadLimit, 42u);
    EXPECT_EQ(prefs.UseP2P, 0);
    // The 8-byte upload limit was skipped, so UploadLimit stays 0.
    EXPECT_EQ(prefs.FileCheck, 1) << "missing value keeps the default";
}

// ---- limits set from the settings dialog ----

struct LimitCase {
    const char* name;
    bool switchOn;
    // When false, no Setting key exists before the call.
    bool settingExists;
    std::int32_t kb;
    std::int32_t engine;                  // bytes per second given to the engine
    // nullopt means neither limit value may change from what was there before.
    std::optional<std::uint32_t> stored;  // "UploadLimit" afterwards
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyLimitTest : public PreferencesFixture,
                       public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ApplyLimitTest, SetsEngineAndStoresOnlyWhenSwitchedOn) {
    const LimitCase& c = GetParam();
    if (c.settingExists) {
        // Preset to 77 so that a write can be told apart from no write.
        SetDword(kSetting, u"UploadLimit", 77);
        SetDword(kSetting, u"DownLoadLimit", 77);
    }
    config::Preferences prefs;
    prefs.IsUploadLimit = c.switchOn ? 1 : 0;
    prefs.IsDownLoadLimit = c.switchOn ? 1 : 0;
    // The same KB figure goes to both directions, so one expectation covers both.
    store_.ApplyUploadLimit(prefs, c.kb);
    store_.ApplyDownloadLimit(prefs, c.kb);
    EXPECT_EQ(engine_.upload, std::vector<std::int32_t>{c.engine});
    EXPECT_EQ(engine_.download, std::vector<std::int32_t>{c.engine});
    for (const char16_t* name : {u"UploadLimit", u"DownLoadLimit"}) {
        auto v = Stored(kSetting, name);
        if (!c.stored) {
            EXPECT_TRUE(!v || v->second == Dword(77)) << "nothing written";
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->second, Dword(*c.stored));
        }
    }
    // With no key beforehand, a write would have created one; its absence shows that no key was
    // made.
    EXPECT_FALSE(!c.settingExists && Stored(kSetting, u"UploadLimit").has_value())
        << "a missing key is not created";
}

// The engine gets KB times 1024, and 0 becomes -1, meaning no limit. 3,000,000 KB is 3,072,000,000
// bytes, which exceeds 2,147,483,647 and is held at INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Limits, ApplyLimitTest,
    ::testing::Values(LimitCase{"ZeroMeansNoLimitAndIsStored", true, true, 0, -1, 0u},
                      LimitCase{"OnStoresKb", true, true, 100, 102400, 100u},
                      LimitCase{"OffOnlySetsEngine", false, true, 100, 102400, std::nullopt},
                      LimitCase{"MissingKeyNotCreated", true, false, 5, 5120, std::nullopt},
                      LimitCase{"HugeLimitStopsAtLargestRate", false, true, 3'000'000, INT32_MAX,
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesFixture, SwitchesAndUserReportAreStoredAsSingleBytes) {
    config::Preferences prefs;
    // The switch is set in prefs even though no Setting key exists to write it to.
    store_.StoreLimitSwitches(prefs, true, false);
    EXPECT_FALSE(Stored(kSetting, u"IsUploadLimit").has_value()) << "no key, nothing written";
    EXPECT_EQ(prefs.IsUploadLimit, 1);

    // Once the key exists, the later switch values are written, each as one binary byte.
    store_.StoreUserReport(prefs, true);  // creates the key
    EXPECT_EQ(Stored(kSetting, u"UserReport")->second, Byte(1));
    store_.StoreLimitSwitches(prefs, false, true);
    EXPECT_EQ(Stored(kSetting, u"IsUploadLimit")->second, Byte(0));
    EXPECT_EQ(Stored(kSetting, u"IsDownLoadLimit")->second, Byte(1));
    EXPECT_EQ(Stored(kSetting, u"IsDownLoadLimit")->first, platform::kRegBinary);
}

// ---- the save directory ----

struct SaveDirCase {
    const char* name;
    // Stored as raw UTF-16 bytes, two per character, with no terminator.
    std::optional<std::u16string> stored;  // characters of "DownPath", no terminator
    std::uint32_t type;
    std::optional<std::u16string> expected;  // nothing: the user's download directory
};
void PrintTo(const SaveDirCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveDirectoryTest : public PreferencesFixture,
                          public ::testing::WithParamInterface<SaveDirCase> {};

TEST_P(SaveDirectoryTest, LoadsTrimmedOrFallsBack) {
    const SaveDirCase& c = GetParam();
    if (c.stored) {
        SetBytes(
            kProduct, u"DownPath", c.type,
            std::string(reinterpret_cast<const char*>(c.stored->data()), c.stored->size() * 2));
    }
    // Both sides are compared as UTF-8; a nullopt expectation means the user's download directory
    // from platform::DownloadDirectory.
    std::u16string dir = store_.LoadSaveDirectory();
    EXPECT_EQ(platform::WideToUtf8(dir),
              c.expected ? platform::WideToUtf8(*c.expected) : platform::DownloadDirectory());
}

// Leading and trailing whitespace is trimmed. A value that is blank, not a string, or longer than
// 260 characters gives the fallback; exactly 260 characters still loads.
INSTANTIATE_TEST_SUITE_P(
    States, SaveDirectoryTest,
    ::testing::Values(SaveDirCase{"Missing", std::nullopt, platform::kRegSz, std::nullopt},
                      SaveDirCase{"Blank", u"   \t ", platform::kRegSz, std::nullopt},
                      SaveDirCase{"Trimmed", u"  /data/游戏 ", platform::kRegSz, u"/data/游戏"},
                      SaveDirCase{"NotAString", u"/data", platform::kRegBinary, std::nullopt},
                      // A full 260-character value has no terminator after it.
                      SaveDirCase{"FullBuffer", std::u16string(260, u'a'), platform::kRegSz,
                                  std::u16string(260, u'a')},
                      SaveDirCase{"TooLong", std::u16string(261, u'a'), platform::kRegSz,
                                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesFixture, StoredSaveDirectoryHasNoTerminatorAndReadsBack) {
    store_.StoreSaveDirectory(u"/srv/下载");
    auto v = Stored(kProduct, u"DownPath");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->first, platform::kRegSz);
    // "/srv/" is five characters and the two-character name makes seven, so 14 bytes.
    EXPECT_EQ(v->second.size(), 2u * 7u);  // seven characters, no terminator
    EXPECT_EQ(store_.LoadSaveDirectory(), u"/srv/下载");
}

}  // namespace
