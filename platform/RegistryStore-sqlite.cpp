/*
 * Keeps the per-user registry in one SQLite connection per process, guarded by the mutex in a
 * function-local static Store. Every public RegistryKey method takes that mutex, calls Connect to
 * open or reopen the database at RegistryStorePath with its schema, and then runs its statements.
 * Writes go through WriteTransaction, which holds a BEGIN IMMEDIATE lock and commits or rolls back
 * according to the body's result. Keys are rows of normalised backslash paths and values are rows
 * keyed by path and name, both compared case-insensitively; Failure maps SQLite codes to registry
 * codes.
 */
#include "platform/RegistryStore.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

// Long enough that a busy machine never turns a brief lock by the other
// process into a failed write.
constexpr int kBusyTimeoutMs = 15000;

// COLLATE NOCASE makes "Software" and "SOFTWARE" the same key or value name; SQLite's NOCASE folds
// only ASCII letters.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS vals(path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(path, name));";

// One connection per process; reopened when the store's location changes
// (tests point XDG_CONFIG_HOME elsewhere).
struct Store {
    std::mutex mutex;
    sqlite3* db = nullptr;
    // The path the connection was opened at, compared with RegistryStorePath() on every Connect.
    std::string openPath;
};

Store& TheStore() {
    static Store store;
    return store;
}

// Busy, locked, I/O, full-disk, read-only and cannot-open codes become kRegIoFailed; every other
// code, such as corruption or an SQL error, becomes kRegBadDb.
long Failure(int rc) {
    return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_IOERR || rc == SQLITE_FULL ||
            rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN)
               ? kRegIoFailed
               : kRegBadDb;
}

// Opens the store (creating its directory and schema) with the mutex held.
long Connect(Store& s) {
    // Runs on every operation, so a changed configuration directory takes effect at the next call,
    // after the old connection is closed.
    std::string path = RegistryStorePath();
    if (s.db != nullptr && s.openPath == path) {
        return kRegSuccess;
    }
    if (s.db != nullptr) {
        sqlite3_close(s.db);
        s.db = nullptr;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    // Its result is not checked; a failure shows only through the open below.
    MakeDirectories(dir);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close(db);
        return Failure(rc);
    }
    // SQLite retries for up to 15 seconds while the other process holds the lock, instead of
    // answering SQLITE_BUSY at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // CREATE TABLE IF NOT EXISTS lets this run on every reopen without harm.
    rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return Failure(rc);
    }
    s.db = db;
    s.openPath = path;
    return kRegSuccess;
}

// Prepares in the constructor and finalizes in the destructor; it is non-copyable so the statement
// is finalized exactly once, and callers check ok() before binding.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as WideToUtf8(name) may end
    // right after the bind.
    void Text(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.c_str(), -1, SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void Blob(int i, const void* d, int n) {
        // An empty value is bound through a non-null pointer so it is stored as an empty blob; a
        // null pointer would bind NULL, which the NOT NULL column rejects.
        sqlite3_bind_blob(stmt_, i, n > 0 ? d : "", n, SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* get() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// Runs `body` inside one write transaction, taken at once so that two
// processes never interleave a read-modify-write.
template <typename Body>
long WriteTransaction(Store& s, Body body) {
    // IMMEDIATE takes the write lock at BEGIN, so the busy timeout applies here rather than at a
    // later upgrade from a read lock.
    int rc = sqlite3_exec(s.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return Failure(rc);
    }
    long result = body();
    if (result == kRegSuccess) {
        rc = sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            result = Failure(rc);
        }
    }
    // Rolls back both when the body failed and when COMMIT itself failed.
    if (result != kRegSuccess) {
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

// Writes one value of the key at `path` (inside the caller's transaction).
long StoreValue(sqlite3* db, const std::string& path, std::u16string_view name, std::uint32_t type,
                const void* data, std::uint32_t size) {
    // INSERT OR REPLACE overwrites a value with the same path and name, as NOCASE compares them.
    Statement st(db, "INSERT OR REPLACE INTO vals(path, name, type, data) VALUES(?1, ?2, ?3, ?4)");
    if (!st.ok()) {
        return Failure(st.rc());
    }
    st.Text(1, path);
    st.Text(2, WideToUtf8(name));
    st.Int(3, type);
    st.Blob(4, data, static_cast<int>(size));
    int step = st.Step();
    return step == SQLITE_DONE ? kRegSuccess : Failure(step);
}

// "\\A\\\\B\\" -> "A\\B": the registry ignores empty parts at the ends.
std::string NormaliseKey(std::u16string_view subKey) {
    std::string raw = WideToUtf8(subKey);
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = raw.find('\\', pos);
        if (end == std::string::npos) {
            end = raw.size();
        }
        // Skips the empty parts left by leading, trailing or doubled backslashes; an empty or
        // all-backslash key yields "", the user's root.
        if (end > pos) {
            if (!out.empty()) {
                out += '\\';
            }
            out.append(raw, pos, end - pos);
        }
        pos = end + 1;
    }
    return out;
}

// Failures are reported through *rc, so false with *rc equal to SQLITE_OK means the key is simply
// absent.
bool KeyExists(sqlite3* db, const std::string& path, int* rc) {
    if (path.empty()) {
        *rc = SQLITE_OK;
        return true;  // the user's root always exists
    }
    Statement st(db, "SELECT 1 FROM keys WHERE path = ?1");
    if (!st.ok()) {
        *rc = st.rc();
        return false;
    }
    st.Text(1, path);
    int step = st.Step();
    *rc = (step == SQLITE_ROW || step == SQLITE_DONE) ? SQLITE_OK : step;
    return step == SQLITE_ROW;
}

}  // namespace

std::string RegistryStorePath() {
    // ConfigDirectory has no trailing "/", so a single separator joins the parts.
    return ConfigDirectory() + "/ReVudovizazo/registry.sqlite";
}

long RegistryKey::Create(std::u16string_view subKey, RegistryKey* key,
                         RegDisposition* disposition) {
    if (key == nullptr) {
        return kRegInvalidParam;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    std::string path = NormaliseKey(subKey);
    bool existed = false;
    long r = WriteTransaction(s, [&]() -> long {
        int rc = SQLITE_OK;
        existed = KeyExists(s.db, path, &rc);
        if (rc != SQLITE_OK) {
            return Failure(rc);
        }
        // Create the key and each missing parent.
        for (std::size_t pos = 0; pos <= path.size() && !existed; ++pos) {
            // For "A\B\C" this inserts "A", "A\B" and "A\B\C"; INSERT OR IGNORE leaves parents
            // that are already present alone, and the loop is skipped when the key existed.
            if (pos == path.size() || path[pos] == '\\') {
                Statement ins(s.db, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
                if (!ins.ok()) {
                    return Failure(ins.rc());
                }
                ins.Text(1, path.substr(0, pos));
                if (int step = ins.Step(); step != SQLITE_DONE) {
                    return Failure(step);
                }
            }
        }
        return kRegSuccess;
    });
    if (r != kRegSuccess) {
        return r;
    }
    // *key changes only after a successful commit; on failure it keeps its previous state.
    key->path_ = path;
    key->open_ = true;
    if (disposition != nullptr) {
        *disposition = existed ? kRegOpenedExistingKey : kRegCreatedNewKey;
    }
    return kRegSuccess;
}

long RegistryKey::Open(std::u16string_view subKey, RegistryKey* key) {
    if (key == nullptr) {
        return kRegInvalidParam;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    std::string path = NormaliseKey(subKey);
    int rc = SQLITE_OK;
    // A plain read without a transaction, since nothing is written.
    bool exists = KeyExists(s.db, path, &rc);
    if (rc != SQLITE_OK) {
        return Failure(rc);
    }
    if (!exists) {
        return kRegFileNotFound;
    }
    key->path_ = path;
    key->open_ = true;
    return kRegSuccess;
}

long RegistryKey::QueryValue(std::u16string_view name, std::uint32_t* type, void* data,
                             std::uint32_t* size) const {
    if (!open_) {
        return kRegInvalidHandle;
    }
    if (data != nullptr && size == nullptr) {
        return kRegInvalidParam;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    Statement st(s.db, "SELECT type, data FROM vals WHERE path = ?1 AND name = ?2");
    if (!st.ok()) {
        return Failure(st.rc());
    }
    st.Text(1, path_);
    st.Text(2, WideToUtf8(name));
    int step = st.Step();
    if (step == SQLITE_DONE) {
        return kRegFileNotFound;
    }
    if (step != SQLITE_ROW) {
        return Failure(step);
    }
    auto valueType = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 0));
    const void* blob = sqlite3_column_blob(st.get(), 1);
    auto length = static_cast<std::uint32_t>(sqlite3_column_bytes(st.get(), 1));
    if (type != nullptr) {
        *type = valueType;
    }
    // With no buffer only the size is reported; `size` may then be null, and the call reports just
    // the type.
    if (data == nullptr) {
        if (size != nullptr) {
            *size = length;
        }
        return kRegSuccess;
    }
    // Nothing is copied into a buffer that is too small: a 10-byte value asked into 4 bytes gives
    // kRegMoreData with *size set to 10, so the caller can retry.
    if (*size < length) {
        *size = length;
        return kRegMoreData;
    }
    // An empty blob may come back as a null pointer, so nothing is copied for it.
    if (length > 0) {
        std::memcpy(data, blob, length);
    }
    *size = length;
    return kRegSuccess;
}

long RegistryKey::SetValue(std::u16string_view name, std::uint32_t type, const void* data,
                           std::uint32_t size) {
    if (!open_) {
        return kRegInvalidHandle;
    }
    if (data == nullptr && size > 0) {
        return kRegInvalidParam;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    return WriteTransaction(s, [&]() -> long {
        int rc = SQLITE_OK;
        // The key is looked up again inside the transaction because this object holds only its
        // path, not a row.
        if (!KeyExists(s.db, path_, &rc)) {
            return rc != SQLITE_OK ? Failure(rc) : kRegFileNotFound;
        }
        return StoreValue(s.db, path_, name, type, data, size);
    });
}

long RegistryKey::ChangeValue(std::u16string_view name, std::uint32_t type,
                              const ValueChange& change) {
    if (!open_) {
        return kRegInvalidHandle;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    // `change` runs inside the transaction with the non-recursive mutex held, so it must not call
    // back into RegistryKey.
    return WriteTransaction(s, [&]() -> long {
        int rc = SQLITE_OK;
        if (!KeyExists(s.db, path_, &rc)) {
            return rc != SQLITE_OK ? Failure(rc) : kRegFileNotFound;
        }
        std::optional<std::string> current;
        std::uint32_t currentType = kRegNone;
        {
            Statement st(s.db, "SELECT type, data FROM vals WHERE path = ?1 AND name = ?2");
            if (!st.ok()) {
                return Failure(st.rc());
            }
            st.Text(1, path_);
            st.Text(2, WideToUtf8(name));
            int step = st.Step();
            if (step == SQLITE_ROW) {
                currentType = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 0));
                const char* blob = static_cast<const char*>(sqlite3_column_blob(st.get(), 1));
                // A zero-length blob may come back as null, so it reads as "" rather than as a
                // missing value.
                current.emplace(blob != nullptr ? blob : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 1)));
            } else if (step != SQLITE_DONE) {
                return Failure(step);
            }
        }
        std::optional<std::string> write;
        if (long r = change(current, currentType, &write); r != kRegSuccess) {
            return r;
        }
        // With no write requested, the empty transaction commits and the value stays as it was.
        if (!write) {
            return kRegSuccess;
        }
        // The new bytes are stored with the caller's `type`, which may differ from currentType.
        return StoreValue(s.db, path_, name, type, write->data(),
                          static_cast<std::uint32_t>(write->size()));
    });
}

long RegistryKey::DeleteValue(std::u16string_view name) {
    if (!open_) {
        return kRegInvalidHandle;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (long r = Connect(s); r != kRegSuccess) {
        return r;
    }
    return WriteTransaction(s, [&]() -> long {
        Statement st(s.db, "DELETE FROM vals WHERE path = ?1 AND name = ?2");
        if (!st.ok()) {
            return Failure(st.rc());
        }
        st.Text(1, path_);
        st.Text(2, WideToUtf8(name));
        if (int step = st.Step(); step != SQLITE_DONE) {
            return Failure(step);
        }
        // Zero rows changed means there was no such value; it is reported as kRegFileNotFound,
        // which also rolls the empty delete back.
        return sqlite3_changes(s.db) > 0 ? kRegSuccess : kRegFileNotFound;
    });
}

long RegistryKey::QueryDword(std::u16string_view name, std::uint32_t* value) const {
    std::uint32_t type = 0;
    std::uint32_t v = 0;
    std::uint32_t size = sizeof v;
    // The type is not checked: any value of at most 4 bytes lands in the zeroed `v`, while a
    // longer one gives kRegMoreData.
    long r = QueryValue(name, &type, &v, &size);
    if (r == kRegSuccess && value != nullptr) {
        *value = v;
    }
    return r;
}

long RegistryKey::SetDword(std::u16string_view name, std::uint32_t value) {
    return SetValue(name, kRegDword, &value, sizeof value);
}

long RegistryKey::QueryString(std::u16string_view name, char16_t* buffer,
                              std::uint32_t capacity) const {
    if (buffer == nullptr || capacity == 0) {
        return kRegInvalidParam;
    }
    // QueryValue counts bytes, so a capacity of 8 characters allows 16 bytes.
    std::uint32_t size = capacity * sizeof(char16_t);
    std::uint32_t type = 0;
    long r = QueryValue(name, &type, buffer, &size);
    if (r == kRegSuccess) {
        // Stored strings may lack their terminator; never read past the buffer.
        std::uint32_t chars = size / sizeof(char16_t);
        // Capacity 8 with a 6-byte value lacking a terminator sets buffer[3]; a full 16-byte value
        // puts the terminator at index 7, over the last character.
        buffer[chars < capacity ? chars : capacity - 1] = u'\0';
    }
    return r;
}

long RegistryKey::SetString(std::u16string_view name, std::u16string_view value) {
    std::u16string withTerminator(value);
    withTerminator.push_back(u'\0');
    // The size counts the terminator, so "ab" is stored as 6 bytes.
    return SetValue(name, kRegSz, withTerminator.data(),
                    static_cast<std::uint32_t>(withTerminator.size() * sizeof(char16_t)));
}

}  // namespace platform
