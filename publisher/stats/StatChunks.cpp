// The log read by one thread, parsed by a few, handed out in order.
#include "publisher/stats/StatChunks.h"

#include <openssl/evp.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace stats {

namespace {

// A chunk is handed on at its first line end past either bound: small enough
// for the threads to take turns, large enough that handing on costs nothing.
constexpr std::size_t kChunkLines = 8192;
// 4 << 20 is 4 MiB (4194304 bytes). With kChunkLines, a chunk is handed on at 8192 lines or 4 MiB,
// whichever comes first, and always at a line end.
constexpr std::size_t kChunkBytes = 4 << 20;
constexpr std::size_t kReadBytes = 1 << 20;
// More threads than this parse faster than the store can take the reports.
constexpr int kMostWorkers = 4;

}  // namespace

// The digest runs on a per-thread context, so the parsing threads hash at the same time without
// locking. The key is the digest's first 8 bytes, read in the machine's byte order.
std::int64_t LineKey(std::string_view line) {
    // Fetched and allocated once per thread: both cost more than the hash.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    // thread_local gives each parsing thread its own context, made on first use and freed by
    // ~Context when the thread ends.
    thread_local Context context;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestInit_ex(context.ctx, sha256, nullptr);
    EVP_DigestUpdate(context.ctx, line.data(), line.size());
    EVP_DigestFinal_ex(context.ctx, digest, &size);
    std::int64_t key = 0;
    std::memcpy(&key, digest, sizeof key);
    return key;
}

int ParsingThreads() {
    cpu_set_t set;
    int cpus = 0;
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. hardware_concurrency is the fallback, and if it returns 0 the clamp below still
    // yields 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cpus = CPU_COUNT(&set);
    } else {
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    }
    // For example, 8 allowed processors give 7, clamped to 4. 2 give 1. 1 gives 0, raised to 1.
    return std::clamp(cpus - 1, 1, kMostWorkers);
}

// Every field is read and written under `mutex`. Each change another thread waits for is followed
// by notify_all on `changed`, the one condition variable every thread here waits on.
struct ChunkReader::Shared {
    struct Slot {
        std::unique_ptr<Chunk> chunk;
        // Set by the worker once keys, skippedAs and reports are filled. Next hands out the front
        // slot only when this is set.
        bool parsed = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> inOrder;  // read and not yet handed out (a deque keeps each slot in place)
    // Pointers into inOrder, in read order. They stay valid because a deque's push_back and
    // pop_front move no other element, and a slot leaves inOrder only after it is parsed, so after
    // it left toParse.
    std::deque<Slot*> toParse;
    // Chunks given back by Recycle, reused by the reader so their strings and vectors keep their
    // capacity. Kept to at most mostInFlight.
    std::vector<std::unique_ptr<Chunk>> spare;
    // Bound on inOrder's length, parsed or not. The reader waits when it is reached, which caps
    // the memory in use.
    std::size_t mostInFlight = 0;
    // Set after the last chunk is queued. With inOrder empty it tells Next the log is done, and
    // with toParse empty it lets the workers return.
    bool readAll = false;
    bool stop = false;
    std::exception_ptr failure;

    // Runs in a thread's catch block. It keeps the first exception for Next to rethrow, and sets
    // stop so the reader and the other workers quit at their next wait.
    void Fail() {
        std::lock_guard lock(mutex);
        if (!failure) {
            failure = std::current_exception();
        }
        stop = true;
        changed.notify_all();
    }
};

ChunkReader::ChunkReader(std::istream& in, int workers) : shared_(std::make_unique<Shared>()) {
    workers = std::max(workers, 1);
    // For example, 4 workers allow 2*4+2 = 10 chunks read and not yet handed out.
    shared_->mostInFlight = 2 * static_cast<std::size_t>(workers) + 2;
    try {
        // `in` is captured by reference, so it must outlive this reader. The destructor joins the
        // reading thread.
        threads_.emplace_back([this, &in] { ReadAll(in); });
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { Parse(); });
        }
    } catch (...) {
        // A constructor that throws runs no destructor, so the threads already started are stopped
        // and joined here before rethrowing.
        Stop();
        throw;
    }
}

ChunkReader::~ChunkReader() {
    Stop();
}

// Threads see stop only at a wait, so a chunk being read or parsed is finished before its thread
// returns.
void ChunkReader::Stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->changed.notify_all();
    }
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

std::unique_ptr<Chunk> ChunkReader::Next() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    // Next waits for the front chunk, not for any parsed one. If one worker finishes the second
    // chunk before another finishes the first, Next still waits for the first.
    s.changed.wait(lock, [&] {
        return s.failure || (!s.inOrder.empty() && s.inOrder.front().parsed) ||
               (s.inOrder.empty() && s.readAll);
    });
    // A failure is reported even when parsed chunks are still queued.
    if (s.failure) {
        std::rethrow_exception(s.failure);
    }
    if (s.inOrder.empty()) {
        return nullptr;
    }
    std::unique_ptr<Chunk> chunk = std::move(s.inOrder.front().chunk);
    s.inOrder.pop_front();
    // Popping makes room below mostInFlight, which the reader may be waiting for.
    s.changed.notify_all();  // room for the reader
    return chunk;
}

void ChunkReader::Recycle(std::unique_ptr<Chunk> chunk) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->spare.size() < shared_->mostInFlight) {
        shared_->spare.push_back(std::move(chunk));
    }
}

void ChunkReader::ReadAll(std::istream& in) {
    Shared& s = *shared_;
    auto fresh = [&] {
        std::unique_ptr<Chunk> chunk;
        {
            std::lock_guard lock(s.mutex);
            if (!s.spare.empty()) {
                chunk = std::move(s.spare.back());
                s.spare.pop_back();
            }
        }
        if (!chunk) {
            chunk = std::make_unique<Chunk>();
            // The reserve is kChunkBytes plus kMaxLineBytes plus kReadBytes. That is more than a
            // chunk's text can reach when its last line crosses kChunkBytes.
            chunk->text.reserve(kChunkBytes + kMaxLineBytes + kReadBytes);
        }
        // A recycled chunk still holds its old text and lines. keys, skippedAs and reports are
        // resized by the worker instead.
        chunk->text.clear();
        chunk->lines.clear();
        return chunk;
    };
    // False when the reader is to stop.
    auto handOn = [&](std::unique_ptr<Chunk> chunk) {
        std::unique_lock lock(s.mutex);
        // Blocks while mostInFlight chunks are waiting, so the reader never gets further ahead of
        // Next than that.
        s.changed.wait(lock, [&] { return s.stop || s.inOrder.size() < s.mostInFlight; });
        if (s.stop) {
            return false;
        }
        s.inOrder.push_back({std::move(chunk), false});
        // Queued in the same order as inOrder, so workers take the oldest chunk first.
        s.toParse.push_back(&s.inOrder.back());
        s.changed.notify_all();
        return true;
    };
    try {
        std::vector<char> buffer(kReadBytes);
        std::unique_ptr<Chunk> chunk = fresh();
        std::size_t lineStart = 0;  // of the line being read, in chunk->text
        bool overlong = false;      // its bytes past kMaxLineBytes are dropped
        // False when the reader is to stop.
        auto endLine = [&] {
            std::string& text = chunk->text;
            // A CR LF line loses its CR, so it gets the same key and parse as the LF-only line.
            if (text.size() > lineStart && text.back() == '\r') {
                text.pop_back();
            }
            if (text.size() > lineStart || overlong) {  // blank lines are no lines
                chunk->lines.push_back({static_cast<std::uint32_t>(lineStart),
                                        static_cast<std::uint32_t>(text.size() - lineStart),
                                        overlong});
            }
            // Line ends are not kept. The next line starts right after this one's last byte.
            lineStart = text.size();
            overlong = false;
            // Checked only at a line end, so a chunk never splits a line. The fresh chunk starts
            // its first line at 0.
            if (chunk->lines.size() >= kChunkLines || text.size() >= kChunkBytes) {
                if (!handOn(std::move(chunk))) {
                    return false;
                }
                chunk = fresh();
                lineStart = 0;
            }
            return true;
        };
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // A stream's last read is usually short. gcount gives what arrived, and the state that
            // short read leaves ends the loop once these bytes are used.
            const auto got = static_cast<std::size_t>(in.gcount());
            for (std::size_t start = 0; start < got;) {
                const void* nl = std::memchr(buffer.data() + start, '\n', got - start);
                const std::size_t end =
                    nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data())
                       : got;
                // Once a line is overlong, its remaining bytes are dropped up to its line end,
                // however many reads they span.
                if (!overlong) {
                    // Its first bytes stand for an overlong line (a log read
                    // again skips it again).
                    const std::size_t have = chunk->text.size() - lineStart;
                    std::size_t piece = end - start;
                    // With `have` bytes of the line already kept, only kMaxLineBytes - have more
                    // are taken. This keeps exactly kMaxLineBytes bytes.
                    if (have + piece > kMaxLineBytes) {
                        overlong = true;
                        piece = kMaxLineBytes - have;
                    }
                    chunk->text.append(buffer.data() + start, piece);
                }
                // With no line end in the rest of the buffer, the line goes on into the next read.
                if (!nl) {
                    break;
                }
                if (!endLine()) {
                    return;
                }
                start = end + 1;
            }
        }
        if (chunk->text.size() > lineStart || overlong) {
            if (!endLine()) {  // a last line without its line end
                return;
            }
        }
        // A chunk with no lines is not queued, for example for empty input. readAll is set only
        // after the last hand-on, so Next cannot see the end early.
        if (!chunk->lines.empty() && !handOn(std::move(chunk))) {
            return;
        }
        std::lock_guard lock(s.mutex);
        s.readAll = true;
        s.changed.notify_all();
    } catch (...) {
        s.Fail();
    }
}

void ChunkReader::Parse() {
    Shared& s = *shared_;
    try {
        for (;;) {
            Shared::Slot* slot = nullptr;
            {
                std::unique_lock lock(s.mutex);
                // A worker returns on stop, or once everything is read and nothing is left to
                // parse.
                s.changed.wait(lock, [&] { return s.stop || !s.toParse.empty() || s.readAll; });
                if (s.stop || s.toParse.empty()) {
                    return;
                }
                slot = s.toParse.front();
                s.toParse.pop_front();
            }
            // The chunk is filled outside the lock. Only this worker holds the slot, and Next
            // ignores it until parsed is set.
            Chunk& c = *slot->chunk;
            const std::size_t n = c.lines.size();
            c.keys.resize(n);
            c.skippedAs.resize(n);
            if (c.reports.size() < n) {
                c.reports.resize(n);  // never shrunk: the reports' strings keep their room
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::string_view line = c.LineText(i);
                c.keys[i] = LineKey(line);
                // A line the reader cut is not parsed. Every other line gets ParseStatLine's
                // reason, or nullptr with reports[i] filled.
                c.skippedAs[i] =
                    c.lines[i].tooLong ? "line too long" : ParseStatLine(line, c.reports[i]);
            }
            std::lock_guard lock(s.mutex);
            slot->parsed = true;
            s.changed.notify_all();
        }
    } catch (...) {
        s.Fail();
    }
}

}  // namespace stats
