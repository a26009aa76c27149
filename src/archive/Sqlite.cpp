/*
 * Wraps SQLite's C handles in move-only owners: Database holds the connection and the code and
 * message of its last failure, and Statement holds one prepared statement plus a pointer to the
 * Database it came from, so a failed step records its error there. Each failure fills errorCode_
 * and error_ and is returned, never thrown. Extended result codes are switched on at open, so
 * damaged() and busy() compare only the low byte. A Statement reports to the Database object at
 * the address it was prepared from, not to whichever object later holds the connection.
 */
#include "archive/Sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace mx40d::sqlite {

Database::~Database() {
    close();
}

// The source is left with a null handle, so its destructor closes nothing.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      errorCode_(other.errorCode_),
      error_(std::move(other.error_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The connection this object already holds is closed first, so taking the other's handle
        // does not leak it.
        close();
        db_ = std::exchange(other.db_, nullptr);
        errorCode_ = other.errorCode_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Database::open(const std::filesystem::path& path, bool readOnly) {
    close();
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        errorCode_ = rc;
        // A failed open usually still returns a handle that carries the message and must be
        // closed; sqlite3_close accepts a null one.
        error_ = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    // With extended codes a failure can read, say, SQLITE_BUSY_SNAPSHOT, whose low byte is
    // SQLITE_BUSY.
    sqlite3_extended_result_codes(db_, 1);
    errorCode_ = 0;
    error_.clear();
    return true;
}

void Database::close() {
    if (db_ == nullptr) return;
    // The _v2 close waits for statements still alive to be finalized instead of failing, so a
    // Statement that outlives close() releases the connection when it goes.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::setBusyTimeout(int ms) {
    if (db_ != nullptr) sqlite3_busy_timeout(db_, ms);
}

void Database::noteError(int code) {
    errorCode_ = code;
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
}

bool Database::exec(std::string_view sql) {
    if (db_ == nullptr) return false;
    // The copy adds the terminating NUL that sqlite3_exec needs and a string_view need not have.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    errorCode_ = rc;
    error_ = message != nullptr ? message : sqlite3_errstr(rc);
    // SQLite allocates the message, so it is freed with sqlite3_free; a null one is harmless.
    sqlite3_free(message);
    return false;
}

Statement Database::prepare(std::string_view sql) {
    if (db_ == nullptr) return {};
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view need not end in a NUL; only the first statement is
    // prepared and any text after it is ignored.
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        noteError(rc);
        sqlite3_finalize(stmt);
        return {};
    }
    return Statement(*this, stmt);
}

std::int64_t Database::scalar(std::string_view sql, std::int64_t otherwise) {
    Statement s = prepare(sql);
    // `otherwise` covers a failed prepare, no row and a failed step; a NULL value reads as 0.
    if (!s || !s.step()) return otherwise;
    return s.integer(0);
}

void Database::rollback() {
    // Only an open transaction is rolled back, so a call after a failed begin(), or after SQLite
    // has already ended the transaction, runs nothing and keeps the earlier error.
    if (inTransaction()) exec("ROLLBACK");
}

bool Database::inTransaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

bool Database::damaged() const {
    // An extended code keeps its primary code in the low byte, so every CORRUPT or NOTADB variant
    // counts.
    const int primary = errorCode_ & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Database::busy() const {
    const int primary = errorCode_ & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), done_(other.done_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        done_ = other.done_;
    }
    return *this;
}

Statement& Statement::bind(int i, std::int64_t v) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, i, v);
    return *this;
}

Statement& Statement::bind(int i, const std::vector<std::uint8_t>& blob) {
    return bindBlob(i, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

Statement& Statement::bindBlob(int i, std::string_view bytes) {
    // A zero-length blob is still a blob (not NULL): an empty text compares as one.
    if (stmt_ != nullptr)
        sqlite3_bind_blob64(stmt_, i, bytes.empty() ? "" : bytes.data(),
                            static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindText(int i, std::string_view text) {
    if (stmt_ != nullptr)
        sqlite3_bind_text64(stmt_, i, text.data(), static_cast<sqlite3_uint64>(text.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bindNull(int i) {
    if (stmt_ != nullptr) sqlite3_bind_null(stmt_, i);
    return *this;
}

bool Statement::step() {
    // done_ is cleared first, so after a failed step done() cannot still report an earlier finish.
    done_ = false;
    if (stmt_ == nullptr) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    // A failure is recorded in the Database; a statement made without one only returns false.
    if (db_ != nullptr) db_->noteError(rc);
    return false;
}

bool Statement::run() {
    // Any rows are stepped past; success means SQLITE_DONE was reached. The reset lets the same
    // statement run again with new bindings.
    while (step()) {
    }
    const bool ok = done_;
    reset();
    return ok;
}

void Statement::reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    // Clearing sets every parameter to NULL, so one not bound again on the next run is NULL, not
    // its previous value.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
    return stmt_ != nullptr ? sqlite3_column_int64(stmt_, column) : 0;
}

std::string Statement::blob(int column) const {
    if (stmt_ == nullptr) return {};
    const void* p = sqlite3_column_blob(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    // NULL and a zero-length value both give an empty string; isNull() tells them apart.
    return p != nullptr && n > 0
               ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
               : std::string();
}

bool Statement::isNull(int column) const {
    // A missing statement reads as NULL in every column.
    return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace mx40d::sqlite
