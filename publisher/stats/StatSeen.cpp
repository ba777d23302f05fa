// The seen lines' keys: packed rows in the store, one set in memory.
#include "publisher/stats/StatSeen.h"

namespace stats {

void StoreSeenKeys(Database& db, const std::vector<std::int64_t>& keys) {
    if (keys.empty()) {
        return;
    }
    // Little-endian packing: key 0x0102 becomes bytes 02 01 and then six zero bytes, whatever the
    // host's byte order.
    std::vector<unsigned char> packed(keys.size() * 8);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto key = static_cast<std::uint64_t>(keys[i]);
        for (int b = 0; b < 8; ++b) {
            packed[i * 8 + b] = static_cast<unsigned char>(key >> (8 * b));
        }
    }
    Statement insert(db.handle(), "INSERT INTO seen(keys) VALUES(?)");
    insert.BindBlob(1,
                    std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
    insert.Step();
}

SeenLines::SeenLines(Database& db) : db_(db) {
    // The total byte count divided by 8 gives the number of keys, which sizes the set before
    // inserting.
    Statement count(db.handle(), "SELECT coalesce(sum(length(keys)), 0) / 8 FROM seen");
    count.Step();
    keys_.Reserve(static_cast<std::size_t>(count.Int(0)));
    Statement rows(db.handle(), "SELECT keys FROM seen");
    std::vector<std::int64_t> keys;
    while (rows.Step()) {
        const std::string_view packed = rows.Blob(0);
        // Any bytes past the last full group of 8 in a row are left out.
        keys.resize(packed.size() / 8);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::uint64_t key = 0;
            for (int b = 0; b < 8; ++b) {
                key |= std::uint64_t{static_cast<unsigned char>(packed[i * 8 + b])} << (8 * b);
            }
            keys[i] = static_cast<std::int64_t>(key);
        }
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + kAhead < keys.size()) {
                // Prefetching the key 16 places ahead lets its slot load from memory while the
                // earlier keys are inserted.
                keys_.Prefetch(keys[i + kAhead]);
            }
            keys_.Insert(keys[i]);
        }
    }
}

bool SeenLines::Add(std::int64_t key) {
    // A key already present, from the store or from an earlier Add, is not queued again.
    if (!keys_.Insert(key)) {
        return false;
    }
    unwritten_.push_back(key);
    return true;
}

void SeenLines::Write() {
    // With nothing added, StoreSeenKeys returns early and no row is written.
    StoreSeenKeys(db_, unwritten_);
    unwritten_.clear();
}

}  // namespace stats
