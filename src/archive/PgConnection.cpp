/*
 * Wraps one libpq connection that is driven without blocking. open() starts the connection and
 * steps PQconnectPoll, waiting on the socket with poll() up to one deadline of timeoutMs_, then
 * sets UTF-8 and non-blocking mode. exec() and execScript() only send; collect() flushes, reads
 * every result until libpq has none, and keeps the first failure or else the last result's rows
 * (nullopt for SQL NULL). A send, flush or read failure, a timeout, or a connection found bad goes
 * through lost(), which stores the reason in error_ and closes, so later calls report it without
 * sending.
 */
#include "archive/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace mx40d {

namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libpq messages end in a newline, which is stripped with trailing spaces; a null text gives an
// empty string.
std::string trimmedMessage(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

// Parses the connection string without connecting and is true only when the password keyword has a
// non-empty value. A string that does not parse gives no options, so the answer is false.
bool PgConnection::holdsPassword(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    bool found = false;
    // libpq ends the options array with an entry whose keyword is null.
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
        found = found ||
                (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0');
    PQconninfoFree(options);
    return found;
}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn_ != nullptr) PQfinish(conn_);
    // Setting conn_ to null lets close() run again, or the destructor run after close(), without a
    // second PQfinish.
    conn_ = nullptr;
}

bool PgConnection::waitSocket(bool forWrite, std::int64_t deadlineMs) {
    const int fd = PQsocket(conn_);
    // Without a socket there is nothing to wait on, and callers treat false as a timeout.
    if (fd < 0) return false;
    for (;;) {
        const std::int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        if (stop_ != nullptr && stop_->load()) return false;
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(
            &p, 1, static_cast<int>(stop_ != nullptr ? std::min<std::int64_t>(left, 100) : left));
        if (n > 0) return true;
        // n == 0 only ends one slice of waiting, and an interrupted poll is retried, so the loop
        // goes on until the deadline.
        if (n < 0 && errno != EINTR) return false;
    }
}

bool PgConnection::open(const std::string& conninfo) {
    close();
    error_.clear();
    // One deadline covers the whole handshake, not each step of it.
    const std::int64_t deadline = nowMs() + timeoutMs_;
    conn_ = PQconnectStart(conninfo.c_str());
    if (conn_ == nullptr) {
        error_ = "no memory for a connection";
        return false;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        error_ = trimmedMessage(PQerrorMessage(conn_));
        close();
        return false;
    }
    // Starting at WRITING makes the first wait after PQconnectStart a wait for the socket to be
    // writable.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            error_ = trimmedMessage(PQerrorMessage(conn_));
            close();
            return false;
        }
        if (!waitSocket(state == PGRES_POLLING_WRITING, deadline)) {
            // The seconds are truncated, so 1500 ms reads as "1 s".
            error_ = "the archive server did not answer within " +
                     std::to_string(timeoutMs_ / 1000) + " s";
            close();
            return false;
        }
        state = PQconnectPoll(conn_);
    }
    // Texts go both ways in UTF-8, whatever the environment or the string says.
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
        error_ = trimmedMessage(PQerrorMessage(conn_));
        close();
        return false;
    }
    // Non-blocking mode makes sending and PQflush return at once instead of waiting, which lets
    // collect() keep its deadline.
    if (PQsetnonblocking(conn_, 1) != 0) {
        error_ = trimmedMessage(PQerrorMessage(conn_));
        close();
        return false;
    }
    return true;
}

PgConnection::Result PgConnection::lost(const std::string& why) {
    Result r;
    r.error = why;
    error_ = why;
    close();
    return r;
}

PgConnection::Result PgConnection::exec(const std::string& sql, const std::vector<Param>& params,
                                        bool binaryResults) {
    // After lost() this repeats the reason the connection was closed.
    if (conn_ == nullptr) {
        Result r;
        r.error = error_.empty() ? "not connected to the archive" : error_;
        return r;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params) {
        // A Param without a value is sent as SQL NULL, with a null pointer and a length of 0. The
        // format is 1 for binary and 0 for text.
        values.push_back(p.value ? p.value->data() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                          values.data(), lengths.data(), formats.data(),
                          binaryResults ? 1 : 0) == 0)
        return lost(trimmedMessage(PQerrorMessage(conn_)));
    return collect();
}

PgConnection::Result PgConnection::execScript(const std::string& sql) {
    if (conn_ == nullptr) {
        Result r;
        r.error = error_.empty() ? "not connected to the archive" : error_;
        return r;
    }
    // PQsendQuery accepts several statements in one string, and collect() reads the result of
    // each.
    if (PQsendQuery(conn_, sql.c_str()) == 0) return lost(trimmedMessage(PQerrorMessage(conn_)));
    return collect();
}

PgConnection::Result PgConnection::collect() {
    // This deadline is separate from open()'s and covers flushing and reading together.
    const std::int64_t deadline = nowMs() + timeoutMs_;
    const std::string late =
        "the archive server did not answer within " + std::to_string(timeoutMs_ / 1000) + " s";
    for (;;) {
        // PQflush returns 1 while output is still queued, so the loop waits for the socket to take
        // more.
        const int f = PQflush(conn_);
        if (f == 0) break;
        if (f < 0) return lost(trimmedMessage(PQerrorMessage(conn_)));
        if (!waitSocket(true, deadline)) return lost(late);
    }
    // The first failure, or the last result's rows.
    Result out;
    out.ok = true;
    for (;;) {
        while (PQisBusy(conn_) != 0) {
            if (!waitSocket(false, deadline)) return lost(late);
            if (PQconsumeInput(conn_) == 0) return lost(trimmedMessage(PQerrorMessage(conn_)));
        }
        PGresult* res = PQgetResult(conn_);
        // A null result means the command is finished.
        if (res == nullptr) break;
        const ExecStatusType st = PQresultStatus(res);
        const bool good = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        // Only the first failure is kept, but later results are still read and cleared so that the
        // connection is ready for the next command.
        if (!good && out.ok) {
            out.ok = false;
            out.error = trimmedMessage(PQresultErrorMessage(res));
            const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            out.sqlState = code != nullptr ? code : "";
        }
        // Each good result replaces the rows, so a script returns its last result's rows. After a
        // failure, later rows are ignored.
        if (good && out.ok) {
            const int rows = PQntuples(res), cols = PQnfields(res);
            out.rows.assign(static_cast<std::size_t>(rows), {});
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    out.rows[static_cast<std::size_t>(r)].push_back(
                        PQgetisnull(res, r, c) != 0
                            ? std::nullopt
                            : std::optional<std::string>(
                                  std::string(PQgetvalue(res, r, c),
                                              static_cast<std::size_t>(PQgetlength(res, r, c)))));
        }
        PQclear(res);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        // A failure a statement reported is preferred to libpq's connection message, and its
        // SQLSTATE is carried over.
        const std::string why = !out.ok ? out.error : trimmedMessage(PQerrorMessage(conn_));
        Result r = lost(why);
        r.sqlState = out.sqlState;
        return r;
    }
    // A failed statement leaves the connection open; error_ only records the message.
    if (!out.ok) error_ = out.error;
    return out;
}

}  // namespace mx40d
