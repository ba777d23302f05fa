#pragma once
// Raw facts about this computer for the machine identifier. Every probe that
// cannot run (no permission, no such device, a container, another processor)
// answers nothing: an empty list, nullopt or 0. None of them logs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using HardwareAddress = std::array<std::uint8_t, 6>;
using IdentifyWords = std::array<std::uint16_t, 256>;

// Addresses of the Ethernet adapters, in interface index order; all-zero
// addresses are left out.
std::vector<HardwareAddress> EthernetAdapterAddresses();

// The whole disks in name order, at most 16 (drive numbers 0 to 15).
std::vector<std::string> DiskNames();
// The drive's 256 identify words (HDIO_GET_IDENTITY on /dev/<name>).
std::optional<IdentifyWords> DiskIdentifyWords(const std::string& name);
// The serial text the kernel (sysfs) or udev knows for the disk.
std::optional<std::string> DiskSerialText(const std::string& name);

// EDX of CPUID leaf 1 (after leaf 0); 0 without that instruction.
std::uint32_t ProcessorFeatureWord();

// The 0xFFFF bytes of the BIOS area at physical address 0xF0000 (/dev/mem).
std::optional<std::vector<std::uint8_t>> BiosAreaBlock();
// The firmware's own texts from the DMI tables: the BIOS date, then its version.
std::vector<std::string> DmiBiosTexts();

}  // namespace platform
