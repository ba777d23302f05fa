#pragma once
// Rows held in memory, shown to SQLite as a virtual table of one connection
// (eponymous: no schema entry; read-only), so that a single INSERT ... SELECT
// writes them all. SQLite's own work for each row stays; binding each value
// and a statement for every row or few rows go, which was a third of the
// store's time.
#include <cstddef>
#include <string>

#include "publisher/stats/StatDb.h"

namespace stats {

class RowSource {
public:
    virtual std::size_t Rows() const = 0;
    // Gives column `column` of row `row` with sqlite3_result_*: text as
    // SQLITE_STATIC, kept until the statement reading it has stepped.
    virtual void Column(std::size_t row, int column, sqlite3_context* out) const = 0;

protected:
    ~RowSource() = default;
};

// Makes the table `name` with `columns` ("a, b, c") whose rows are those of
// `source`, which outlives `db`'s use of it.
void RegisterRows(Database& db, const char* name, const char* columns, const RowSource& source);

// Text for RowSource::Column.
inline void ResultText(sqlite3_context* out, const std::string& text) {
    sqlite3_result_text(out, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace stats
