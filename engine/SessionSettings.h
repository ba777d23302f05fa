#pragma once
// The engine's session settings: one table of names and values, applied by
// name so the same table works whether or not the library still carries its
// deprecated setting names.
#include <libtorrent/settings_pack.hpp>

#include <span>
#include <string>
#include <variant>
#include <vector>

namespace reza {

struct NamedSetting {
    const char* name;
    std::variant<int, bool, const char*> value;
};

struct DroppedSetting {
    const char* name;
    const char* why;
};

// Every setting the engine chooses, in the library's units.
std::span<const NamedSetting> KernelSettingTable();
// Applied on top when the start-up record asks for the server profile.
std::span<const NamedSetting> ServerProfileTable();
// Settings the engine would set but this library generation no longer has.
std::span<const DroppedSetting> DroppedSettingTable();

// Writes each known name of `table` into `pack`; returns the names the
// library does not know (those are skipped).
std::vector<std::string> ApplySettingTable(lt::settings_pack& pack,
                                           std::span<const NamedSetting> table);

// The kernel's settings at creation: the table, then the settings saved in
// "REZA.dht" (`saved`), then what no saved file may change: the identity, no
// listen socket until REZA_Startup, no outside discovery unless the
// deployment allows it.
lt::settings_pack InitialSettings(bool outsideDiscovery, const lt::settings_pack& saved = {});

}  // namespace reza
