#pragma once
// Reading the endpoint's log as chunks of whole lines, parsed ahead of the
// store: one thread reads and splits the lines, worker threads take each
// line's identity (a digest) and parse it, and the chunks come out in the
// log's order. Parsing is most of an ingest's work outside SQLite, so the
// store's own thread is left with the store.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publisher/stats/StatLine.h"

namespace stats {

// The line's identity: the first 8 bytes of the SHA-256 of its bytes.
std::int64_t LineKey(std::string_view line);

struct Chunk {
    struct Line {
        std::uint32_t offset = 0;  // in `text`
        std::uint32_t size = 0;
        bool tooLong = false;  // cut at kMaxLineBytes, skipped whole
    };
    std::string text;
    std::vector<Line> lines;  // without their line ends; blank lines left out
    // One per line, filled by a worker:
    std::vector<std::int64_t> keys;
    std::vector<const char*> skippedAs;  // nullptr: reports[i] holds the report
    std::vector<Report> reports;

    std::string_view LineText(std::size_t i) const {
        return std::string_view(text).substr(lines[i].offset, lines[i].size);
    }
};

// The parsing threads worth starting here: the processors this process may
// run on, less one for the store's thread, at least one.
int ParsingThreads();

class ChunkReader {
public:
    // Starts reading `in` with `workers` parsing threads.
    ChunkReader(std::istream& in, int workers);
    // Stops the threads (a chunk being read or parsed is finished first).
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk in the log's order, nullptr after the last. Rethrows
    // what failed in a reading or parsing thread.
    std::unique_ptr<Chunk> Next();
    // Gives a chunk back, so that its buffers serve again.
    void Recycle(std::unique_ptr<Chunk> chunk);

private:
    struct Shared;
    void Stop();
    void ReadAll(std::istream& in);
    void Parse();

    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

}  // namespace stats
