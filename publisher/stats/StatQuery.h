#pragma once
// What the page and the summary show, read from the store's summary tables
// (players, runs, hourly counts): never a scan of the reports themselves.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "publisher/stats/StatDb.h"

namespace stats {

inline constexpr int kCodes = 10;  // report codes 0..9

struct Field {
    std::int64_t lines = 0;
    std::int64_t reports = 0;
    std::int64_t duplicates = 0;
    std::int64_t skipped = 0;
    std::int64_t players = 0;
    std::int64_t runs = 0;
    std::int64_t selfUpdates = 0;     // version changes seen, over all players
    std::int64_t updatedPlayers = 0;  // players seen under more than one version
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    std::map<std::string, std::int64_t> playersByVersion;  // "" = the agent named none
    std::array<std::int64_t, kCodes> reportsByCode{};
    std::array<std::int64_t, kCodes> runsByCode{};  // runs that sent the code at least once
    std::int64_t p2pBytes = 0;                      // sums of each run's last counters
    std::int64_t utpBytes = 0;
    std::int64_t webSeedBytes = 0;
    // Completed runs by average download speed: bucket b holds speeds below
    // kSpeedFloor << b (the last one everything above).
    std::vector<std::int64_t> speedBuckets;
    struct Hour {
        std::int64_t hour;  // hours since 1970 UTC
        std::array<std::int64_t, kCodes> reports;
    };
    std::vector<Hour> hours;
    std::map<std::string, std::int64_t> skippedBy;
};

inline constexpr std::int64_t kSpeedFloor = 64 * 1024;  // bytes per second
inline constexpr int kSpeedBuckets = 13;                // up to 128 MiB/s and above

Field ReadField(Database& db);

// The summary as "name value" lines, one per total (stable names).
std::string SummaryText(const Field& field);

}  // namespace stats
