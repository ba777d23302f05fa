// The chunk_reports table: one row per report to store.
#include "publisher/stats/StatReportRows.h"

#include <string>

namespace stats {

namespace {

// This list names both the chunk_reports columns and the reports columns, so Column's case numbers
// must follow its order: a new column needs an entry here and a case there.
constexpr const char* kColumns =
    "time, client, version, run, userip, uid, url, caller, type, result, totaldownloadbytes, "
    "totaluploadbytes, progress, downloadbytes, uploadbytes, downloadspeed, uploadspeed, "
    "downloadtime, p2pdownloadbytes, p2spdownloadbytes, utpdownloadbytes, processName";

// Registers rows as the chunk_reports table and returns the connection, so the registration
// happens inside the Statement's initializer, before the INSERT that reads chunk_reports is
// prepared.
sqlite3* Registered(Database& db, const RowSource& rows) {
    RegisterRows(db, "chunk_reports", kColumns, rows);
    return db.handle();
}

}  // namespace

ReportRows::ReportRows(Database& db)
    : insert_(Registered(db, *this), (std::string("INSERT INTO reports(") + kColumns + ") SELECT " +
                                      kColumns + " FROM chunk_reports")
                                         .c_str()) {}

void ReportRows::Store(const Chunk& chunk, const std::vector<ReportRow>& rows) {
    // The table has rows only while these pointers are set: outside Store, Rows() reports 0, so
    // any read of chunk_reports then finds it empty.
    chunk_ = &chunk;
    rows_ = &rows;
    // One Step runs the whole INSERT ... SELECT, which pulls every row through Column; Reset makes
    // the statement ready for the next chunk.
    insert_.Step();
    insert_.Reset();
    chunk_ = nullptr;
    rows_ = nullptr;
}

void ReportRows::Column(std::size_t row, int column, sqlite3_context* out) const {
    const Report& r = chunk_->reports[(*rows_)[row].line];
    switch (column) {  // in kColumns' order
        case 0:
            return sqlite3_result_int64(out, r.time);
        case 1:
            return ResultText(out, r.client);
        case 2:
            return ResultText(out, r.version);
        case 3:
            return sqlite3_result_int64(out, (*rows_)[row].run);
        case 4:
            return ResultText(out, r.userIp);
        case 5:
            return ResultText(out, r.uid);
        case 6:
            return ResultText(out, r.url);
        case 7:
            return ResultText(out, r.caller);
        case 8:
            return sqlite3_result_int64(out, r.type);
        case 9:
            return sqlite3_result_int64(out, r.result);
        case 10:
            return sqlite3_result_int64(out, r.totalDownloadBytes);
        case 11:
            return sqlite3_result_int64(out, r.totalUploadBytes);
        case 12:
            return sqlite3_result_int64(out, r.progress);
        case 13:
            return sqlite3_result_int64(out, r.downloadBytes);
        case 14:
            return sqlite3_result_int64(out, r.uploadBytes);
        case 15:
            return sqlite3_result_int64(out, r.downloadSpeed);
        case 16:
            return sqlite3_result_int64(out, r.uploadSpeed);
        case 17:
            return sqlite3_result_int64(out, r.downloadTime);
        case 18:
            return sqlite3_result_int64(out, r.p2pBytes);
        case 19:
            return sqlite3_result_int64(out, r.p2spBytes);
        case 20:
            return sqlite3_result_int64(out, r.utpBytes);
        default:
            return ResultText(out, r.processName);
    }
}

}  // namespace stats
