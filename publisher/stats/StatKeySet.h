#pragma once
// A set of 64-bit keys that are already uniformly random (digests), held in
// one flat table: 8 to 16 bytes a key where a node-based set takes about 40,
// which counts with one key per line ever ingested.
#include <cstdint>
#include <vector>

namespace stats {

class KeySet {
public:
    // Room for `count` keys without growing.
    void Reserve(std::size_t count) {
        while (count * 10 > slots_.size() * 7) {
            Grow();
        }
    }

    // False when `key` was in the set already.
    bool Insert(std::int64_t key) {
        if (key == 0) {
            const bool fresh = !hasZero_;
            hasZero_ = true;
            size_ += fresh ? 1 : 0;
            return fresh;
        }
        if ((size_ + 1) * 10 > slots_.size() * 7) {
            Grow();
        }
        std::size_t at = Home(key);
        while (slots_[at] != 0) {
            if (slots_[at] == key) {
                return false;
            }
            at = (at + 1) & mask_;
        }
        slots_[at] = key;
        ++size_;
        return true;
    }

    bool Contains(std::int64_t key) const {
        if (key == 0) {
            return hasZero_;
        }
        if (slots_.empty()) {
            return false;
        }
        for (std::size_t at = Home(key); slots_[at] != 0; at = (at + 1) & mask_) {
            if (slots_[at] == key) {
                return true;
            }
        }
        return false;
    }

    // Starts fetching the slot `key` would take: a set of many keys is
    // mostly out of the processor's caches, and a few keys ahead the fetch
    // is done by the time the key is looked at.
    void Prefetch(std::int64_t key) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[Home(key)]);
        }
    }

    std::size_t size() const { return size_; }

private:
    // The key's low bits are as random as any hash of it (0 marks a free slot).
    std::size_t Home(std::int64_t key) const { return static_cast<std::uint64_t>(key) & mask_; }

    void Grow() {
        std::vector<std::int64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (std::int64_t key : old) {
            if (key != 0) {
                std::size_t at = Home(key);
                while (slots_[at] != 0) {
                    at = (at + 1) & mask_;
                }
                slots_[at] = key;
            }
        }
    }

    std::vector<std::int64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    bool hasZero_ = false;
};

}  // namespace stats
