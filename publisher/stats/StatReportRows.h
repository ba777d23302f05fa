#pragma once
// Storing a chunk's reports with one statement: the reports are shown to
// SQLite as a virtual table of this connection, read by an INSERT ... SELECT.
// SQLite's work for each row stays; binding each of its 22 values and a
// statement every few rows go, which was a third of the store's time.
#include <cstdint>
#include <vector>

#include "publisher/stats/StatChunks.h"
#include "publisher/stats/StatDb.h"

namespace stats {

struct ReportRow {
    std::size_t line;  // in the chunk
    std::int64_t run;
};

class ReportRows {
public:
    explicit ReportRows(Database& db);
    ReportRows(const ReportRows&) = delete;
    ReportRows& operator=(const ReportRows&) = delete;

    // Inserts the reports of `rows` into the reports table, in their order.
    void Store(const Chunk& chunk, const std::vector<ReportRow>& rows);

    // For the table's cursor.
    const Report& At(std::size_t i, std::int64_t& run) const {
        run = (*rows_)[i].run;
        return chunk_->reports[(*rows_)[i].line];
    }
    std::size_t size() const { return rows_ ? rows_->size() : 0; }

private:
    const Chunk* chunk_ = nullptr;
    const std::vector<ReportRow>* rows_ = nullptr;
    Statement insert_;
};

}  // namespace stats
