#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One connection to a PostgreSQL server through libpq, where nothing waits longer than its
// time-out: connecting, sending and every answer are waited for on the connection's socket
// with a deadline, so that a server that is frozen, gone or behind a dropped network ends in
// a clear error instead of a hang. Every value goes to the server as a parameter.
typedef struct pg_conn PGconn;

namespace mx40d {

namespace sitearchive {
// One migration of the site archive's schema, from src/archive/migrations.
struct Migration {
    int version;
    const char* name;
    const char* sql;
};
const std::vector<Migration>& migrations();
}  // namespace sitearchive

class PgConnection {
  public:
    // A parameter: text, or bytes (bytea) sent as they are; none is SQL NULL.
    struct Param {
        std::optional<std::string> value;
        bool binary = false;
        static Param text(std::string v) { return {std::move(v), false}; }
        static Param bytes(std::string v) { return {std::move(v), true}; }
        static Param number(std::int64_t v) { return {std::to_string(v), false}; }
        static Param null() { return {std::nullopt, false}; }
    };
    struct Result {
        bool ok = false;
        std::string error;     // the server's or the connection's words
        std::string sqlState;  // the server's code, when it gave one
        std::vector<std::vector<std::optional<std::string>>> rows;  // text values, or bytes
        const std::optional<std::string>& at(std::size_t row, std::size_t column) const {
            return rows[row][column];
        }
    };

    explicit PgConnection(int timeoutMs = 30000) : timeoutMs_(timeoutMs) {}
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with a connection string or a service name ("service=NAME"); false with
    // error() when the server cannot be reached or refuses.
    bool open(const std::string& conninfo);
    void close();
    bool isOpen() const { return conn_ != nullptr; }
    const std::string& error() const { return error_; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    // A flag that, set from another thread, ends any wait within a tenth of a second (the
    // connection is then closed).
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // Whether a connection string holds a password, which belongs in libpq's password file.
    static bool holdsPassword(const std::string& conninfo);

    // Runs one statement. `binaryResults` gives every value as the server's binary form
    // (bytea as its bytes); otherwise as text. A connection that fails or times out is
    // closed: the next call opens none, and the caller connects again.
    Result exec(const std::string& sql, const std::vector<Param>& params = {},
                bool binaryResults = false);

    // Runs a script of statements (a migration) as one simple query: no parameters.
    Result execScript(const std::string& sql);

  private:
    Result collect();
    bool waitSocket(bool forWrite, std::int64_t deadlineMs);
    Result lost(const std::string& why);

    PGconn* conn_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    int timeoutMs_;
    std::string error_;
};

}  // namespace mx40d
