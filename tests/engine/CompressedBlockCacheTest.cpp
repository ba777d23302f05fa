// The deflated blocks that compressed transfer shares between connections,
// and the deflater that makes them: its bound and eviction, that no entry
// answers for another torrent, piece or block, and that every block leaves
// the deflater as a zlib stream of its own that a receiver inflates.
#include <gtest/gtest.h>
#include <zlib.h>
#include <libtorrent/aux_/block_deflater.hpp>
#include <libtorrent/aux_/compressed_block_cache.hpp>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using Cache = lt::aux::compressed_block_cache;
using Verdict = Cache::verdict;

lt::info_hash_t Torrent(char c) {
    lt::sha1_hash h;
    h.clear();
    h[0] = static_cast<std::uint8_t>(c);
    return lt::info_hash_t(h);
}

Cache::key Block(char torrent, int piece, int start, int length = 16384) {
    return {Torrent(torrent), lt::piece_index_t(piece), start, length};
}

std::string Found(Cache& cache, const Cache::key& k) {
    lt::span<const char> packed;
    switch (cache.find(k, packed)) {
        case Verdict::packed:
            return std::string(packed.begin(), packed.end());
        case Verdict::incompressible:
            return "<incompressible>";
        case Verdict::unknown:
            break;
    }
    return "<unknown>";
}

TEST(CompressedBlockCacheTest, AnswersOnlyForTheSameTorrentPieceAndBlock) {
    Cache cache(1 << 20);
    cache.insert(Block('a', 3, 16384), std::string("a3"));
    cache.insert(Block('b', 3, 16384), std::string("b3"));
    cache.insert(Block('a', 3, 0, 100), std::string("a3 short"));
    cache.insert_incompressible(Torrent('a'), lt::piece_index_t(5));

    EXPECT_EQ(Found(cache, Block('a', 3, 16384)), "a3");
    EXPECT_EQ(Found(cache, Block('b', 3, 16384)), "b3");
    EXPECT_EQ(Found(cache, Block('a', 3, 0, 100)), "a3 short");
    // Same offsets elsewhere: nothing known.
    EXPECT_EQ(Found(cache, Block('c', 3, 16384)), "<unknown>");
    EXPECT_EQ(Found(cache, Block('a', 4, 16384)), "<unknown>");
    EXPECT_EQ(Found(cache, Block('a', 3, 32768)), "<unknown>");
    EXPECT_EQ(Found(cache, Block('a', 3, 0)), "<unknown>");
    // A piece's verdict covers its blocks, in that torrent only.
    EXPECT_EQ(Found(cache, Block('a', 5, 0)), "<incompressible>");
    EXPECT_EQ(Found(cache, Block('a', 5, 49152)), "<incompressible>");
    EXPECT_EQ(Found(cache, Block('b', 5, 0)), "<unknown>");
    // A block that did shrink still goes out deflated after its piece's
    // verdict.
    cache.insert_incompressible(Torrent('a'), lt::piece_index_t(3));
    EXPECT_EQ(Found(cache, Block('a', 3, 16384)), "a3");
    EXPECT_EQ(Found(cache, Block('a', 3, 32768)), "<incompressible>");
}

TEST(CompressedBlockCacheTest, ForgetsATorrentOrOnePieceOfIt) {
    Cache cache(1 << 20);
    for (char t : {'a', 'b'}) {
        for (int piece = 0; piece < 3; ++piece)
            cache.insert(Block(t, piece, 0), std::string(1, t));
        cache.insert_incompressible(Torrent(t), lt::piece_index_t(7));
    }
    cache.forget(Torrent('a'), lt::piece_index_t(1));
    EXPECT_EQ(Found(cache, Block('a', 1, 0)), "<unknown>");
    EXPECT_EQ(Found(cache, Block('a', 0, 0)), "a");
    EXPECT_EQ(Found(cache, Block('b', 1, 0)), "b");

    cache.forget(Torrent('a'));
    for (int piece : {0, 2, 7})
        EXPECT_EQ(Found(cache, Block('a', piece, 0)), "<unknown>") << piece;
    EXPECT_EQ(Found(cache, Block('b', 2, 0)), "b");
    EXPECT_EQ(Found(cache, Block('b', 7, 0)), "<incompressible>");
    EXPECT_EQ(cache.num_entries(), 4);
    EXPECT_EQ(cache.size(), 4 * Cache::entry_overhead + 3);
}

TEST(CompressedBlockCacheTest, KeepsTheRecentlyUsedWithinItsBound) {
    const std::string bytes(1000, 'x');
    const std::int64_t entry = Cache::entry_overhead + 1000;
    Cache cache(10 * entry);
    for (int piece = 0; piece < 10; ++piece)
        cache.insert(Block('a', piece, 0), bytes);
    EXPECT_EQ(cache.size(), 10 * entry);

    // Piece 0 is used again, so piece 1 is the oldest when piece 10 comes.
    EXPECT_EQ(Found(cache, Block('a', 0, 0)), bytes);
    cache.insert(Block('a', 10, 0), bytes);
    EXPECT_EQ(cache.size(), 10 * entry);
    EXPECT_EQ(Found(cache, Block('a', 1, 0)), "<unknown>");
    EXPECT_EQ(Found(cache, Block('a', 0, 0)), bytes);
    EXPECT_EQ(Found(cache, Block('a', 10, 0)), bytes);

    // The same block again replaces its entry instead of adding one.
    cache.insert(Block('a', 10, 0), std::string(10, 'y'));
    EXPECT_EQ(cache.num_entries(), 10);
    EXPECT_EQ(Found(cache, Block('a', 10, 0)), std::string(10, 'y'));

    // A smaller bound drops the oldest first; none keeps nothing.
    cache.set_max_size(3 * entry);
    EXPECT_LE(cache.size(), 3 * entry);
    EXPECT_EQ(Found(cache, Block('a', 10, 0)), std::string(10, 'y'));
    EXPECT_EQ(Found(cache, Block('a', 2, 0)), "<unknown>");
    cache.set_max_size(0);
    EXPECT_EQ(cache.num_entries(), 0);
    EXPECT_EQ(cache.size(), 0);
    cache.insert(Block('a', 11, 0), bytes);
    cache.insert_incompressible(Torrent('a'), lt::piece_index_t(12));
    EXPECT_EQ(cache.num_entries(), 0);
    EXPECT_EQ(Found(cache, Block('a', 11, 0)), "<unknown>");
}

std::string Inflate(const char* data, int size, std::size_t room) {
    std::string out(room, '\0');
    uLongf len = room;
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data),
                   static_cast<uLong>(size)) != Z_OK)
        return "<not a zlib stream>";
    out.resize(len);
    return out;
}

// Text blocks, each different, deflated one after another by one deflater:
// each must be a stream of its own (nothing of the block before it).
TEST(BlockDeflaterTest, EachBlockIsAZlibStreamOfItsOwn) {
    lt::aux::block_deflater deflater;
    std::array<char, 16384> out;
    for (int i = 0; i < 20; ++i) {
        std::string block;
        while (block.size() < 16384)
            block += "block " + std::to_string(i) + " line " + std::to_string(block.size()) + "\n";
        block.resize(i % 2 ? 16384 : 1000 + i);  // full blocks and a last one
        const int n = deflater.deflate_block(block, out);
        ASSERT_GT(n, 0) << i;
        EXPECT_LT(n, static_cast<int>(block.size()) / 4) << i;
        EXPECT_EQ(Inflate(out.data(), n, 16384), block) << i;
    }
}

// What does not shrink is refused, whatever came before it, and the
// deflater still works after it.
TEST(BlockDeflaterTest, RefusesWhatDoesNotShrink) {
    lt::aux::block_deflater deflater;
    std::mt19937 rng(5);
    std::string random(16384, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    std::array<char, 16384> out;
    EXPECT_EQ(deflater.deflate_block(random, out), 0);
    EXPECT_EQ(deflater.deflate_block(std::string(1, 'z'), out), 0);
    const std::string text(16384, 't');
    const int n = deflater.deflate_block(text, out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Inflate(out.data(), n, 16384), text);
    EXPECT_EQ(deflater.deflate_block(random, out), 0);
    // Too little room for what it would make: refused, not cut short.
    EXPECT_EQ(deflater.deflate_block(text, lt::span<char>(out.data(), 4)), 0);
}

}  // namespace
