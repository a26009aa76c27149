#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite: a connection and its prepared statements, each owned and closed
// by its object. Failures are returned (with SQLite's own words in error()), never thrown.
// Every value reaches SQL as a bound parameter; no statement is made from a text it is given.
namespace mx40d::sqlite {

class Statement;

class Database {
  public:
    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when missing) the database at `path`; `readOnly` opens it for reading.
    bool open(const std::filesystem::path& path, bool readOnly = false);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    // How long a statement waits for another connection's lock before it fails as busy
    // (0: it never waits).
    void setBusyTimeout(int ms);

    // Runs statements without results (a schema, a pragma); false on the first failure.
    bool exec(std::string_view sql);
    // A prepared statement; one that does not prepare is empty (and error() says why).
    Statement prepare(std::string_view sql);
    // The integer result of a statement of one row and one column (a pragma, a count);
    // `otherwise` when it gives none.
    std::int64_t scalar(std::string_view sql, std::int64_t otherwise = -1);

    bool begin() { return exec("BEGIN IMMEDIATE"); }
    bool commit() { return exec("COMMIT"); }
    void rollback();
    bool inTransaction() const;

    // The last failure: SQLite's result code and words.
    int errorCode() const { return errorCode_; }
    const std::string& error() const { return error_; }
    // Whether the last failure says the file is damaged or not a database at all.
    bool damaged() const;
    // Whether the last failure is another connection holding the database.
    bool busy() const;
    void noteError(int code);

    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    int errorCode_ = 0;
    std::string error_;
};

class Statement {
  public:
    Statement() = default;
    Statement(Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    // Parameters count from 1.
    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, const std::vector<std::uint8_t>& blob);
    Statement& bindBlob(int i, std::string_view bytes);
    Statement& bindText(int i, std::string_view text);
    Statement& bindNull(int i);

    // One step: true while a row is there; done() tells a finished statement from a failed
    // one.
    bool step();
    bool done() const { return done_; }
    // Runs a statement without rows; false when it fails.
    bool run();
    void reset();

    std::int64_t integer(int column) const;
    std::string blob(int column) const;  // bytes as stored (a text's bytes too)
    bool isNull(int column) const;

  private:
    Database* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool done_ = false;
};

}  // namespace mx40d::sqlite
