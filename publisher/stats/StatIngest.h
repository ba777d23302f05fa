#pragma once
// Ingesting the statistics endpoint's log into the store: each line is
// recognised by a digest of its bytes (a line seen before is counted as a
// duplicate, never twice), parsed and checked, stored with the run it belongs
// to, and folded into the summary tables the page and the summary read. The
// lines are parsed by worker threads ahead of the store (StatChunks).
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>

#include "publisher/stats/StatDb.h"

namespace stats {

struct IngestCounts {
    std::int64_t lines = 0;
    std::int64_t reports = 0;
    std::int64_t duplicates = 0;
    std::int64_t skipped = 0;
    std::map<std::string, std::int64_t> skippedBy;  // reason -> lines
};

class Ingester {
public:
    // `workers` parsing threads (0: as many as ParsingThreads() says).
    explicit Ingester(Database& db, int workers = 0);
    ~Ingester();
    Ingester(const Ingester&) = delete;
    Ingester& operator=(const Ingester&) = delete;

    // Reads every line of `in`; commits in large batches and at the end.
    void Read(std::istream& in);
    // Writes what is pending and commits.
    void Finish();
    const IngestCounts& counts() const { return counts_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    IngestCounts counts_;
};

}  // namespace stats
