// The seen lines' keys: packed rows in the store, one set in memory.
#include "publisher/stats/StatSeen.h"

namespace stats {

void StoreSeenKeys(Database& db, const std::vector<std::int64_t>& keys) {
    if (keys.empty()) {
        return;
    }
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
    Statement rows(db.handle(), "SELECT keys FROM seen");
    while (rows.Step()) {
        const std::string_view packed = rows.Blob(0);
        for (std::size_t at = 0; at + 8 <= packed.size(); at += 8) {
            std::uint64_t key = 0;
            for (int b = 0; b < 8; ++b) {
                key |= std::uint64_t{static_cast<unsigned char>(packed[at + b])} << (8 * b);
            }
            keys_.Insert(static_cast<std::int64_t>(key));
        }
    }
}

bool SeenLines::Add(std::int64_t key) {
    if (!keys_.Insert(key)) {
        return false;
    }
    unwritten_.push_back(key);
    return true;
}

void SeenLines::Write() {
    StoreSeenKeys(db_, unwritten_);
    unwritten_.clear();
}

}  // namespace stats
