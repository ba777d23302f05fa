// Ingest: chunks of parsed lines -> the lines seen, the reports, and the
// runs, players and hourly counts, one transaction per large batch.
#include "publisher/stats/StatIngest.h"

#include <utility>
#include <vector>

#include "publisher/stats/StatChunks.h"
#include "publisher/stats/StatReportRows.h"
#include "publisher/stats/StatRuns.h"
#include "publisher/stats/StatSeen.h"

namespace stats {

namespace {

// Checked after each chunk, so a batch commits at the first chunk end at or past 200000 lines.
// With chunks of up to 8192 lines, that is at most 208191 lines.
constexpr std::int64_t kBatchLines = 200000;

}  // namespace

struct Ingester::State {
    // A workers value of 0 or less means ParsingThreads(). The initialisers follow the members'
    // declared order, which is the order they are built in.
    State(Database& d, int w)
        : db(d),
          workers(w > 0 ? w : ParsingThreads()),
          seen(d),
          reportRows(d),
          addHourly(d.handle(),
                    "INSERT INTO hourly VALUES(?,?,?) ON CONFLICT(hour, result) "
                    "DO UPDATE SET reports=reports+excluded.reports"),
          addSkipped(d.handle(),
                     "INSERT INTO skipped VALUES(?,?) ON CONFLICT(reason) "
                     "DO UPDATE SET lines=lines+excluded.lines"),
          addTotal(d.handle(),
                   "INSERT INTO totals VALUES(?,?) ON CONFLICT(name) "
                   "DO UPDATE SET value=value+excluded.value"),
          runs(d) {}

    // Take and Commit both call this, so a transaction starts only when none is open.
    void Begin() {
        if (!open) {
            db.Exec("BEGIN");
            open = true;
        }
    }

    void Take(const Chunk& c, IngestCounts& counts) {
        Begin();
        auto count = [&](auto field) {
            ++(counts.*field);
            ++(pending.*field);
        };
        // Prefetching the seen-key slot 16 lines ahead lets the fetch finish before Add reaches
        // that key.
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            if (i + kAhead < c.lines.size()) {
                seen.Prefetch(c.keys[i + kAhead]);
            }
            count(&IngestCounts::lines);
            // The seen check comes first. A line met before counts only in lines and duplicates,
            // even one that would also be skipped.
            if (!seen.Add(c.keys[i])) {
                count(&IngestCounts::duplicates);
            } else if (const char* why = c.skippedAs[i]) {
                count(&IngestCounts::skipped);
                ++counts.skippedBy[why];
                ++pending.skippedBy[why];
            } else {
                count(&IngestCounts::reports);
                const Report& rep = c.reports[i];
                // The line's index is kept with what runs.Fold returns for its report.
                // reportRows.Store then writes the chunk's reports from these pairs.
                stored.push_back({i, runs.Fold(rep)});
                // Counted per UTC hour and report code. For example, times 7200 to 10799 fall in
                // hour 2.
                ++hourly[{rep.time / 3600, rep.result}];
            }
        }
        reportRows.Store(c, stored);
        stored.clear();
        if (pending.lines >= kBatchLines) {
            Commit();
        }
    }

    // The summary tables brought up to date, then the batch committed.
    void Commit() {
        // Begin lets Finish commit even when no chunk opened a transaction. The totals are then
        // upserted with zeros.
        Begin();
        seen.Write();
        runs.Write();
        for (const auto& [key, n] : hourly) {
            addHourly.Bind(1, key.first);
            addHourly.Bind(2, key.second);
            addHourly.Bind(3, n);
            addHourly.Step();
            addHourly.Reset();
        }
        hourly.clear();
        for (const auto& [reason, n] : pending.skippedBy) {
            addSkipped.Bind(1, reason);
            addSkipped.Bind(2, n);
            addSkipped.Step();
            addSkipped.Reset();
        }
        const std::pair<const char*, std::int64_t> totals[] = {{"lines", pending.lines},
                                                               {"reports", pending.reports},
                                                               {"duplicates", pending.duplicates},
                                                               {"skipped", pending.skipped}};
        for (const auto& [name, n] : totals) {
            addTotal.Bind(1, std::string_view(name));
            addTotal.Bind(2, n);
            addTotal.Step();
            addTotal.Reset();
        }
        // pending is cleared before COMMIT. counts_ keeps the running totals of the whole read.
        pending = IngestCounts{};
        db.Exec("COMMIT");
        open = false;
    }

    Database& db;
    const int workers;
    SeenLines seen;
    ReportRows reportRows;
    Statement addHourly;
    Statement addSkipped;
    Statement addTotal;
    RunKeeper runs;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> hourly;
    IngestCounts pending;  // not yet committed
    bool open = false;
    std::vector<ReportRow> stored;  // a chunk's reports, kept for its room
};

Ingester::Ingester(Database& db, int workers) : state_(std::make_unique<State>(db, workers)) {}

Ingester::~Ingester() {
    // A batch not yet committed is rolled back, because Read threw or Finish was never called. The
    // store keeps only whole batches.
    if (state_ && state_->open) {
        sqlite3_exec(state_->db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Ingester::Read(std::istream& in) {
    // The reader is local, so if Take throws, its destructor stops and joins the threads before
    // the exception leaves Read.
    ChunkReader reader(in, state_->workers);
    while (std::unique_ptr<Chunk> chunk = reader.Next()) {
        state_->Take(*chunk, counts_);
        // Given back after Take has stored the chunk's reports, so its buffers serve the next
        // chunk.
        reader.Recycle(std::move(chunk));
    }
}

void Ingester::Finish() {
    state_->Commit();
}

}  // namespace stats
