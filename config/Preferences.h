#pragma once
// The user's preferences kept in the registry below the product key: the
// speed limits and switches in its "Setting" subkey, the program version that
// last ran and the save directory. Every registry failure is silent: the
// record in memory simply stays as it was.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ProgramVersion.h"

namespace config {

// The program's own version, kept as "Version" to notice an upgrade.
inline const std::u16string_view& kProgramVersion = kDownloaderVersion;

// Held in memory by the main window; limits in KB/s.
struct Preferences {
    std::uint32_t UploadLimit = 0;
    std::uint8_t IsUploadLimit = 0;
    std::uint32_t DownLoadLimit = 0;
    std::uint8_t IsDownLoadLimit = 0;
    std::uint8_t UseP2P = 1;
    std::uint8_t FileCheck = 1;
    std::uint8_t shutdownWhenFinished = 0;  // memory only, never stored
    std::uint8_t UserReport = 0;
};

// Where limits go in the engine: bytes per second, -1 for no limit.
struct SpeedLimitSink {
    std::function<void(std::int32_t)> setUpload;
    std::function<void(std::int32_t)> setDownload;
};

// Dotted version comparison: positive, 0 or negative like strcmp.
using VersionCompare = std::function<int(std::u16string_view, std::u16string_view)>;

// The product key followed by "\Setting".
std::u16string SettingKeyPath(std::u16string_view productKey);

// Operations on the preferences of one product key.
class PreferenceStore {
public:
    PreferenceStore(std::u16string productKey, SpeedLimitSink engine);

    // Fills `prefs` from the "Setting" key; reads nothing when the key had to be
    // created now, so a first run keeps the defaults.
    void LoadPreferences(Preferences& prefs) const;
    // Gives the engine the stored limits that are switched on and non-zero.
    void ApplyStoredLimits(const Preferences& prefs) const;
    // Sets the engine's limit (k × 1024, or none below 1); stores k when the switch is on.
    void ApplyUploadLimit(Preferences& prefs, std::int32_t kbPerSecond) const;
    void ApplyDownloadLimit(Preferences& prefs, std::int32_t kbPerSecond) const;
    void StoreLimitSwitches(Preferences& prefs, bool upload, bool download) const;
    void StoreUserReport(Preferences& prefs, bool on) const;
    // Back to the defaults (the shut-down flag included), stored; the engine's
    // upload limit follows, its download limit stays as it was.
    void RestoreDefaultPreferences(Preferences& prefs) const;
    // Resets the preferences when "Version" is missing or differs from the
    // program's version, then records the program's version.
    void ResetOnVersionChange(Preferences& prefs, const VersionCompare& compare) const;

    // The save directory from "DownPath", trimmed; the user's download
    // directory when it is missing or blank.
    std::u16string LoadSaveDirectory() const;
    void StoreSaveDirectory(std::u16string_view path) const;

    const std::u16string& settingKey() const { return settingKey_; }

private:
    void ApplyLimit(const std::function<void(std::int32_t)>& engineLimit, std::uint8_t switchedOn,
                    std::uint32_t& field, std::u16string_view name, std::int32_t kbPerSecond) const;

    std::u16string productKey_;
    std::u16string settingKey_;
    SpeedLimitSink engine_;
};

// Removes white space at both ends.
std::u16string TrimWhiteSpace(std::u16string_view text);

}  // namespace config
