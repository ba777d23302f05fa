// The chunk_reports virtual table: read-only, one row per report to store,
// known to this connection only (eponymous: no schema entry).
#include "publisher/stats/StatReportRows.h"

#include <string>

namespace stats {

namespace {

constexpr const char* kColumns =
    "time, client, version, run, userip, uid, url, caller, type, result, totaldownloadbytes, "
    "totaluploadbytes, progress, downloadbytes, uploadbytes, downloadspeed, uploadspeed, "
    "downloadtime, p2pdownloadbytes, p2spdownloadbytes, utpdownloadbytes, processName";

struct Table {
    sqlite3_vtab base{};
    const ReportRows* rows = nullptr;
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    const ReportRows* rows = nullptr;
    std::size_t at = 0;
};

int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc =
        sqlite3_declare_vtab(db, (std::string("CREATE TABLE x(") + kColumns + ")").c_str());
    if (rc != SQLITE_OK) {
        return rc;
    }
    auto* table = new Table;
    table->rows = static_cast<const ReportRows*>(aux);
    *out = &table->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* table) {
    delete reinterpret_cast<Table*>(table);
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e6;  // only ever read whole
    return SQLITE_OK;
}

int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
    auto* cursor = new Cursor;
    cursor->rows = reinterpret_cast<Table*>(table)->rows;
    *out = &cursor->base;
    return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<Cursor*>(cursor)->at = 0;
    return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
    ++reinterpret_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = reinterpret_cast<Cursor*>(base);
    return cursor->at >= cursor->rows->size();
}

int RowId(sqlite3_vtab_cursor* cursor, sqlite3_int64* id) {
    *id = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->at);
    return SQLITE_OK;
}

int Text(sqlite3_context* out, const std::string& text) {
    // The text outlives the statement's step (Store's caller holds the chunk).
    sqlite3_result_text(out, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return SQLITE_OK;
}

int Number(sqlite3_context* out, std::int64_t value) {
    sqlite3_result_int64(out, value);
    return SQLITE_OK;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* out, int column) {
    const auto* cursor = reinterpret_cast<Cursor*>(base);
    std::int64_t run = 0;
    const Report& r = cursor->rows->At(cursor->at, run);
    switch (column) {  // in kColumns' order
        case 0:
            return Number(out, r.time);
        case 1:
            return Text(out, r.client);
        case 2:
            return Text(out, r.version);
        case 3:
            return Number(out, run);
        case 4:
            return Text(out, r.userIp);
        case 5:
            return Text(out, r.uid);
        case 6:
            return Text(out, r.url);
        case 7:
            return Text(out, r.caller);
        case 8:
            return Number(out, r.type);
        case 9:
            return Number(out, r.result);
        case 10:
            return Number(out, r.totalDownloadBytes);
        case 11:
            return Number(out, r.totalUploadBytes);
        case 12:
            return Number(out, r.progress);
        case 13:
            return Number(out, r.downloadBytes);
        case 14:
            return Number(out, r.uploadBytes);
        case 15:
            return Number(out, r.downloadSpeed);
        case 16:
            return Number(out, r.uploadSpeed);
        case 17:
            return Number(out, r.downloadTime);
        case 18:
            return Number(out, r.p2pBytes);
        case 19:
            return Number(out, r.p2spBytes);
        case 20:
            return Number(out, r.utpBytes);
        case 21:
            return Text(out, r.processName);
        default:
            return SQLITE_ERROR;
    }
}

const sqlite3_module kModule = [] {
    sqlite3_module m{};
    m.xConnect = Connect;  // no xCreate: eponymous only
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xOpen = Open;
    m.xClose = Close;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = Column;
    m.xRowid = RowId;
    return m;
}();

sqlite3* Registered(Database& db, const ReportRows* rows) {
    if (sqlite3_create_module_v2(db.handle(), "chunk_reports", &kModule,
                                 const_cast<ReportRows*>(rows), nullptr) != SQLITE_OK) {
        throw DbError(sqlite3_errmsg(db.handle()));
    }
    return db.handle();
}

}  // namespace

ReportRows::ReportRows(Database& db)
    : insert_(Registered(db, this), (std::string("INSERT INTO reports(") + kColumns + ") SELECT " +
                                     kColumns + " FROM chunk_reports")
                                        .c_str()) {}

void ReportRows::Store(const Chunk& chunk, const std::vector<ReportRow>& rows) {
    chunk_ = &chunk;
    rows_ = &rows;
    insert_.Step();
    insert_.Reset();
    chunk_ = nullptr;
    rows_ = nullptr;
}

}  // namespace stats
