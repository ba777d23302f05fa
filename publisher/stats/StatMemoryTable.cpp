// The module behind RegisterRows: a cursor walking a RowSource's rows.
#include "publisher/stats/StatMemoryTable.h"

#include <string>

namespace stats {

namespace {

struct Registration {
    std::string declaration;  // CREATE TABLE x(...)
    const RowSource* source;
};

struct Table {
    sqlite3_vtab base{};
    const RowSource* source = nullptr;
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    const RowSource* source = nullptr;
    std::size_t at = 0;
};

// Declares the columns from the stored CREATE TABLE text. SQLite ignores the name x in it, so the
// table goes by the module's name. If the declaration fails, no Table is made and SQLite's code is
// passed back.
int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    const auto* registration = static_cast<const Registration*>(aux);
    const int rc = sqlite3_declare_vtab(db, registration->declaration.c_str());
    if (rc != SQLITE_OK) {
        return rc;
    }
    // base must stay the first member: SQLite hands back &base, and every callback casts that
    // pointer straight back to Table or Cursor.
    auto* table = new Table;
    table->source = registration->source;
    *out = &table->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* table) {
    delete reinterpret_cast<Table*>(table);
    return SQLITE_OK;
}

// No constraint is marked usable, so SQLite tests every WHERE term itself and each query walks all
// rows from row 0.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e6;  // only ever read whole
    return SQLITE_OK;
}

int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
    auto* cursor = new Cursor;
    cursor->source = reinterpret_cast<Table*>(table)->source;
    *out = &cursor->base;
    return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

// Rewinds to row 0, so a second scan of the same cursor, as the inner side of a join, starts over.
int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<Cursor*>(cursor)->at = 0;
    return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
    ++reinterpret_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
}

// Rows() is asked on each call, so the end follows the source's row count at that moment.
int Eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = reinterpret_cast<Cursor*>(base);
    return cursor->at >= cursor->source->Rows();
}

// The rowid is simply the row index: 0, 1, 2 and so on.
int RowId(sqlite3_vtab_cursor* cursor, sqlite3_int64* id) {
    *id = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->at);
    return SQLITE_OK;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* out, int column) {
    const auto* cursor = reinterpret_cast<Cursor*>(base);
    cursor->source->Column(cursor->at, column, out);
    return SQLITE_OK;
}

// With xCreate left null and xConnect set, the table is eponymous-only: it exists as soon as the
// module is registered, without any CREATE VIRTUAL TABLE. Every write callback is left null, so
// the table can only be read.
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

}  // namespace

void RegisterRows(Database& db, const char* name, const char* columns, const RowSource& source) {
    // From here SQLite owns registration: the lambda deletes it when the module is dropped or the
    // connection closes. source is kept by address only.
    auto* registration = new Registration{std::string("CREATE TABLE x(") + columns + ")", &source};
    if (sqlite3_create_module_v2(db.handle(), name, &kModule, registration, [](void* aux) {
            delete static_cast<Registration*>(aux);
        }) != SQLITE_OK) {
        throw DbError(sqlite3_errmsg(db.handle()));
    }
}

}  // namespace stats
