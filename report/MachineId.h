#pragma once
// The machine identifier every statistics report carries: an MD5 digest over
// up to four hardware facts (one adapter address, one disk serial, the
// processor's feature word, one BIOS text), each left out when its probe
// finds nothing. The same computer gives the same identifier in every run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/HardwareProbes.h"

namespace report {

using MachineIdBytes = std::array<std::uint8_t, 16>;
using SerialField = std::array<std::uint8_t, 49>;

// --- text and ranking rules ----------------------------------------------

// Adapter address ranks: the higher, the better; -3 is never chosen.
enum AdapterRank : int {
    kRankNever = -3,    // all 00 or all FF
    kRankVirtual = -2,  // 00-50-56-C0-00-xx, "DEST" 00, or "RAS" in bytes 4 to 6
    kRankTap = -1,      // 00-FF-...
    kRankOrdinary = 0,
};
// The rank of `address`; when it is strictly above `best` the address is
// copied into `out` and the rank returned, else `best` is.
int RankAdapterAddress(const std::uint8_t address[6], int best, std::uint8_t out[6]);

// Feeds `primary`, then (unless an ordinary address was found) `secondary`
// to the ranking; true with `out` filled when an address above -3 was found.
bool PickAdapterAddress(const std::vector<platform::HardwareAddress>& primary,
                        const std::vector<platform::HardwareAddress>& secondary,
                        std::uint8_t out[6]);

// The alphanumeric test of the serial texts: the byte is sign-extended to a
// UTF-16 unit first, so bytes from 0x80 up are the units U+FF80 to U+FFFF.
bool IsAlphanumericByte(char c);

// Trims a zero-terminated text in place: leading characters that are not
// alphanumeric are skipped, trailing ones become terminators, and the kept
// characters are copied to the start without a terminator, so the untrimmed
// tail reappears after them ("  AB12" becomes "AB1212").
void TrimToAlphanumeric(char* text);

// Words 10 to 19 of a drive identify block as text (high byte first),
// trailing spaces turned into terminators; `text` holds 21 bytes.
void IdentifyWordsToText(const platform::IdentifyWords& words, char text[21]);

// Decodes a storage-descriptor serial made of hexadecimal digit pairs, the
// two pairs of each group of four swapped; only '1'-'9' and 'a'-'f' count,
// and decoded zeros are dropped.
std::string DecodeHexSerial(const char* text);

// The BIOS text inside a copy of the 64 KiB block at 0xF0000: the first
// printable candidate of the date, dashes and dots checks, at most 49 bytes.
std::optional<std::string> PickBiosText(const std::uint8_t* block, std::size_t size);
// The same checks over whole texts (the DMI tables' BIOS date and version).
std::optional<std::string> PickDmiBiosText(const std::vector<std::string>& texts);

// --- digest ----------------------------------------------------------------

// The facts that go into the digest, each only when found.
struct MachineFacts {
    std::optional<platform::HardwareAddress> adapter;
    std::optional<SerialField> diskSerial;
    std::optional<std::uint32_t> processorWord;  // absent only when gathering broke off
    std::optional<std::string> biosText;         // 1 to 49 bytes
};
// MD5 over the facts present, in order: address, serial field, feature
// word (little-endian), BIOS text.
MachineIdBytes DigestMachineFacts(const MachineFacts& facts);
// "%08X" of the four little-endian words of the digest: 32 characters.
std::string MachineIdText(const MachineIdBytes& id);

// --- gathering ---------------------------------------------------------------

// Where the facts come from; each member may be empty (that probe fails).
struct MachineProbes {
    std::function<std::vector<platform::HardwareAddress>()> adapters;
    std::function<std::vector<std::string>()> disks;
    std::function<std::optional<platform::IdentifyWords>(const std::string&)> identify;
    std::function<std::optional<std::string>(const std::string&)> diskSerial;
    std::function<std::uint32_t()> processorWord;
    std::function<std::optional<std::vector<std::uint8_t>>()> biosBlock;
    std::function<std::vector<std::string>()> dmiTexts;
};
// This computer's probes (platform/HardwareProbes.h).
MachineProbes SystemMachineProbes();

bool PickAdapterAddress(const MachineProbes& probes, std::uint8_t out[6]);
// Fills the 49-byte field: the identify data of a drive first, then the
// serial texts; true when a text starting with an alphanumeric was found.
bool ReadDiskSerial(const MachineProbes& probes, SerialField& field);
bool ReadBiosText(const MachineProbes& probes, std::string& text);

// Gathers what the probes find and digests it; always true.
bool ComputeMachineId(const MachineProbes& probes, MachineIdBytes& id);
bool ComputeMachineId(MachineIdBytes& id);
// The identifier text of this computer (the report's "uid").
std::string MachineIdText();

}  // namespace report
