#pragma once
// Storing a chunk's reports with one statement, from a table of them in
// memory (StatMemoryTable).
#include <cstdint>
#include <vector>

#include "publisher/stats/StatChunks.h"
#include "publisher/stats/StatDb.h"
#include "publisher/stats/StatMemoryTable.h"

namespace stats {

struct ReportRow {
    std::size_t line;  // in the chunk
    std::int64_t run;
};

class ReportRows final : public RowSource {
public:
    explicit ReportRows(Database& db);
    ReportRows(const ReportRows&) = delete;
    ReportRows& operator=(const ReportRows&) = delete;

    // Inserts the reports of `rows` into the reports table, in their order.
    void Store(const Chunk& chunk, const std::vector<ReportRow>& rows);

    std::size_t Rows() const override { return rows_ ? rows_->size() : 0; }
    void Column(std::size_t row, int column, sqlite3_context* out) const override;

private:
    const Chunk* chunk_ = nullptr;
    const std::vector<ReportRow>* rows_ = nullptr;
    Statement insert_;
};

}  // namespace stats
