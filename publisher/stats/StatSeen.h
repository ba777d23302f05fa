#pragma once
// The identities of every line ever ingested (LineKey), by which a line seen
// before is recognised. The store keeps them as rows of packed keys, one row
// per batch; an ingest reads them all into memory once and then checks each
// line there, so that recognising a line costs no statement of its own.
#include <cstdint>
#include <vector>

#include "publisher/stats/StatDb.h"
#include "publisher/stats/StatKeySet.h"

namespace stats {

// Writes `keys` as one row of the seen table (8 bytes each, little-endian).
void StoreSeenKeys(Database& db, const std::vector<std::int64_t>& keys);

class SeenLines {
public:
    // Reads every key in the store.
    explicit SeenLines(Database& db);

    // False when the line was seen before, in the store or since.
    bool Add(std::int64_t key);
    void Prefetch(std::int64_t key) const { keys_.Prefetch(key); }
    // Writes the keys added since the last write, within the caller's
    // transaction.
    void Write();

private:
    Database& db_;
    KeySet keys_;
    std::vector<std::int64_t> unwritten_;
};

}  // namespace stats
