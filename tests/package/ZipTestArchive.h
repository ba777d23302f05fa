#pragma once
// Builds ZIP archives for the extraction tests, good and deliberately bad,
// with minizip's writer.
#include <cstdint>
#include <string>
#include <vector>

namespace package_testing {

struct ZipTestEntry {
    std::string name;  // raw bytes as stored
    std::string data;
    bool utf8Flag = false;
    bool symbolicLink = false;  // made on Unix with the link mode
    bool deflate = true;
    // Damage: store only this many bytes of the compressed data (raw entry,
    // the recorded sizes and CRC still those of the whole data).
    std::int64_t keepCompressedBytes = -1;
    // DOS date and time: year, month 1-12, day, hour, minute, second (even).
    int time[6] = {2021, 3, 4, 5, 6, 8};
};

// Writes the archive; false when minizip refused.
bool WriteZip(const std::string& path, const std::vector<ZipTestEntry>& entries);

// Flips one byte of the first occurrence of `marker` in the file.
bool DamageFirst(const std::string& path, const std::string& marker);

}  // namespace package_testing
