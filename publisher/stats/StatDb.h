#pragma once
// A thin owner of an SQLite connection and its prepared statements; every
// failure throws DbError with SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace stats {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, std::int64_t value);
    // The text is not copied: it must outlive the next Step.
    void Bind(int index, std::string_view text);
    void BindBlob(int index, std::string_view bytes);
    // True while a row is available.
    bool Step();
    void Reset();
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const;
    // A blob's or a text's bytes, valid until the next Step or Reset.
    std::string_view Blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    // Opens (creating when `create`) the store at `path` with its schema.
    Database(const std::string& path, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Exec(const char* sql);
    sqlite3* handle() const { return db_; }
    std::int64_t Total(std::string_view name);

private:
    sqlite3* db_ = nullptr;
};

}  // namespace stats
