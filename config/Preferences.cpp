/*
 * Reads and writes the preferences record against the registry and passes speed limits to the
 * engine's sink. Limits and switches live in the product key's "Setting" subkey, while "Version"
 * and "DownPath" sit on the product key itself. The methods that change the record update memory
 * first and write only if the key opens, so a registry failure can leave memory and registry
 * apart. The record and registry keep KB/s; only values sent to the engine are turned into bytes
 * per second.
 */
#include "config/Preferences.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Paths.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"

namespace config {
namespace {

using platform::RegistryKey;

// Read bounds: 260 characters for the save directory, and 64 bytes (32 UTF-16 characters) for the
// stored version.
constexpr std::uint32_t kSaveDirectoryCapacity = 260;  // wide characters
constexpr std::uint32_t kVersionBytes = 64;

// KB/s to the engine's bytes per second; huge numbers stop at the largest limit.
std::int32_t ToBytesPerSecond(std::int64_t kbPerSecond) {
    // The product is computed in 64 bits so it cannot overflow: 4096 KB/s gives 4,194,304, while
    // 3,000,000 KB/s gives 3,072,000,000 and is cut to 2,147,483,647.
    std::int64_t bytes = kbPerSecond * 1024;
    return static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX));
}

// Reads a value straight into `field`, whatever its stored type; a missing
// value or one larger than the field leaves the field alone.
template <typename T>
void ReadInto(const RegistryKey& key, std::u16string_view name, T& field) {
    // The query writes into a copy, so a failing read cannot leave part of a value in the field.
    T copy = field;
    std::uint32_t size = sizeof copy;
    if (key.QueryValue(name, nullptr, &copy, &size) == platform::kRegSuccess) {
        field = copy;
    }
}

// Flags are one-byte binary values, the same width ReadInto asks for when reading them back into
// the uint8_t fields.
void WriteFlag(RegistryKey& key, std::u16string_view name, std::uint8_t flag) {
    key.SetValue(name, platform::kRegBinary, &flag, 1);
}

}  // namespace

std::u16string SettingKeyPath(std::u16string_view productKey) {
    // For example, a product key "Software\A" gives "Software\A\Setting".
    return std::u16string(productKey) + u"\\Setting";
}

std::u16string TrimWhiteSpace(std::u16string_view text) {
    // Besides ASCII white space this also counts the ideographic space U+3000 and the no-break
    // space U+00A0; text made only of these yields an empty string.
    auto space = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
               c == u'\u3000' || c == u'\u00a0';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && space(text[begin])) {
        ++begin;
    }
    while (end > begin && space(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

// settingKey_ is built from the member productKey_, not the moved-from parameter; this works
// because productKey_ is declared first and so is initialized first.
PreferenceStore::PreferenceStore(std::u16string productKey, SpeedLimitSink engine)
    : productKey_(std::move(productKey)),
      settingKey_(SettingKeyPath(productKey_)),
      engine_(std::move(engine)) {}

void PreferenceStore::LoadPreferences(Preferences& prefs) const {
    RegistryKey key;
    // The disposition starts as "created new", so the reads go ahead only when an existing key is
    // explicitly reported as opened.
    platform::RegDisposition disposition = platform::kRegCreatedNewKey;
    if (RegistryKey::Create(settingKey_, &key, &disposition) != platform::kRegSuccess ||
        disposition != platform::kRegOpenedExistingKey) {
        return;
    }
    // shutdownWhenFinished is never read here, so it keeps its in-memory value.
    ReadInto(key, u"UploadLimit", prefs.UploadLimit);
    ReadInto(key, u"IsUploadLimit", prefs.IsUploadLimit);
    ReadInto(key, u"DownLoadLimit", prefs.DownLoadLimit);
    ReadInto(key, u"IsDownLoadLimit", prefs.IsDownLoadLimit);
    ReadInto(key, u"UseP2P", prefs.UseP2P);
    ReadInto(key, u"FileCheck", prefs.FileCheck);
    ReadInto(key, u"UserReport", prefs.UserReport);
}

void PreferenceStore::ApplyStoredLimits(const Preferences& prefs) const {
    // A limit that is switched on but 0 is skipped, which leaves the engine's current limit
    // untouched instead of sending 0.
    if (prefs.IsUploadLimit != 0 && prefs.UploadLimit != 0 && engine_.setUpload) {
        engine_.setUpload(ToBytesPerSecond(prefs.UploadLimit));
    }
    if (prefs.IsDownLoadLimit != 0 && prefs.DownLoadLimit != 0 && engine_.setDownload) {
        engine_.setDownload(ToBytesPerSecond(prefs.DownLoadLimit));
    }
}

void PreferenceStore::ApplyLimit(const std::function<void(std::int32_t)>& engineLimit,
                                 std::uint8_t switchedOn, std::uint32_t& field,
                                 std::u16string_view name, std::int32_t kbPerSecond) const {
    if (engineLimit) {
        // The engine gets the new limit even when the switch is off: 0 or a negative value becomes
        // -1 (no limit), and 100 becomes 102,400 bytes per second.
        engineLimit(kbPerSecond >= 1 ? ToBytesPerSecond(kbPerSecond) : -1);
    }
    if (switchedOn == 0) {
        return;
    }
    // Memory changes before the key is opened, so if opening fails the new value exists only in
    // memory.
    field = static_cast<std::uint32_t>(kbPerSecond);
    RegistryKey key;
    if (RegistryKey::Open(settingKey_, &key) == platform::kRegSuccess) {
        key.SetDword(name, field);
    }
}

void PreferenceStore::ApplyUploadLimit(Preferences& prefs, std::int32_t kbPerSecond) const {
    ApplyLimit(engine_.setUpload, prefs.IsUploadLimit, prefs.UploadLimit, u"UploadLimit",
               kbPerSecond);
}

void PreferenceStore::ApplyDownloadLimit(Preferences& prefs, std::int32_t kbPerSecond) const {
    ApplyLimit(engine_.setDownload, prefs.IsDownLoadLimit, prefs.DownLoadLimit, u"DownLoadLimit",
               kbPerSecond);
}

void PreferenceStore::StoreLimitSwitches(Preferences& prefs, bool upload, bool download) const {
    prefs.IsUploadLimit = upload ? 1 : 0;
    prefs.IsDownLoadLimit = download ? 1 : 0;
    RegistryKey key;
    if (RegistryKey::Open(settingKey_, &key) == platform::kRegSuccess) {
        WriteFlag(key, u"IsUploadLimit", prefs.IsUploadLimit);
        WriteFlag(key, u"IsDownLoadLimit", prefs.IsDownLoadLimit);
    }
}

void PreferenceStore::StoreUserReport(Preferences& prefs, bool on) const {
    prefs.UserReport = on ? 1 : 0;
    RegistryKey key;
    // Unlike the other writers this uses Create, so the flag is written even when "Setting" has to
    // be made now.
    if (RegistryKey::Create(settingKey_, &key, nullptr) == platform::kRegSuccess) {
        WriteFlag(key, u"UserReport", prefs.UserReport);
    }
}

void PreferenceStore::RestoreDefaultPreferences(Preferences& prefs) const {
    // Resetting the whole struct also clears shutdownWhenFinished and puts UseP2P and FileCheck
    // back to 1.
    prefs = Preferences{};
    RegistryKey key;
    if (RegistryKey::Open(settingKey_, &key) == platform::kRegSuccess) {
        key.SetDword(u"DownLoadLimit", prefs.DownLoadLimit);
        key.SetDword(u"UploadLimit", prefs.UploadLimit);
        WriteFlag(key, u"FileCheck", prefs.FileCheck);
        WriteFlag(key, u"UseP2P", prefs.UseP2P);
        WriteFlag(key, u"IsUploadLimit", prefs.IsUploadLimit);
        WriteFlag(key, u"IsDownLoadLimit", prefs.IsDownLoadLimit);
        // Closed before StoreUserReport opens the key again on its own.
        key.Close();
    }
    // The defaults have no limits: lift both in the engine, so that the
    // engine agrees with what the settings now show.
    if (engine_.setUpload) {
        // Both defaults are 0, so each engine setter receives 0 × 1024 = 0 here.
        engine_.setUpload(ToBytesPerSecond(prefs.UploadLimit));
    }
    if (engine_.setDownload) {
        engine_.setDownload(ToBytesPerSecond(prefs.DownLoadLimit));
    }
    StoreUserReport(prefs, prefs.UserReport != 0);
}

void PreferenceStore::ResetOnVersionChange(Preferences& prefs,
                                           const VersionCompare& compare) const {
    RegistryKey key;
    if (RegistryKey::Create(productKey_, &key, nullptr) != platform::kRegSuccess) {
        return;
    }
    // 64 bytes hold 32 UTF-16 characters, terminator included.
    char16_t stored[kVersionBytes / sizeof(char16_t)] = {};
    // A failed read, a missing comparer or a non-zero comparison all count as a version change, so
    // without a comparer every call resets.
    bool same = key.QueryString(u"Version", stored, std::size(stored)) == platform::kRegSuccess &&
                compare && compare(stored, kProgramVersion) == 0;
    if (same) {
        return;
    }
    RestoreDefaultPreferences(prefs);
    // The version is recorded only after the reset, on the product key rather than under
    // "Setting".
    key.SetString(u"Version", kProgramVersion);
}

std::u16string PreferenceStore::LoadSaveDirectory() const {
    std::u16string directory;
    RegistryKey key;
    if (RegistryKey::Create(productKey_, &key, nullptr) == platform::kRegSuccess) {
        // The stored characters need not end in a zero: read into a zeroed
        // buffer one character larger than the value may be.
        char16_t buffer[kSaveDirectoryCapacity + 1] = {};
        // Only 260 characters may enter the 261-character zeroed buffer, so its last slot stays
        // zero even when the stored text has no terminator.
        std::uint32_t size = kSaveDirectoryCapacity * sizeof(char16_t);
        std::uint32_t type = platform::kRegNone;
        // A value of any other type is ignored, and the fallback below applies.
        if (key.QueryValue(u"DownPath", &type, buffer, &size) == platform::kRegSuccess &&
            type == platform::kRegSz) {
            directory = buffer;
        }
        key.Close();
    }
    // Trimming happens before the emptiness test, so a value made only of blanks also falls back
    // to the user's download directory.
    directory = TrimWhiteSpace(directory);
    if (directory.empty()) {
        directory = platform::AnsiToWide(platform::DownloadDirectory());
    }
    return directory;
}

void PreferenceStore::StoreSaveDirectory(std::u16string_view path) const {
    RegistryKey key;
    if (RegistryKey::Create(productKey_, &key, nullptr) != platform::kRegSuccess) {
        return;
    }
    // Exactly the path's characters are written, with no terminating zero, which is why
    // LoadSaveDirectory reads into a zeroed buffer.
    key.SetValue(u"DownPath", platform::kRegSz, path.data(),
                 static_cast<std::uint32_t>(path.size() * sizeof(char16_t)));
}

}  // namespace config
