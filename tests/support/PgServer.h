/*
 * The constructor does its setup in a fixed order: find the server binaries, make a private
 * folder, hand it over when running as root, run initdb, append settings, start. It stops at the
 * first failure, leaving the reason in error_ and ok() false. Every later command goes through
 * run(), so it runs as the same account that owns the files. psql, start, stop and the signal
 * faults all rely on the data and socket folders the constructor set up. The destructor thaws the
 * server before its immediate stop.
 */
#pragma once

// A PostgreSQL server of the test's own: made with initdb in a temporary folder, started with
// pg_ctl on a socket folder of its own (no TCP), run by an unprivileged user when the tests
// run as root (initdb refuses root), and stopped at the end. Faults on request: stopped,
// killed, frozen.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"

namespace mx40d::testing {

class PgServer {
  public:
    // This value is written into postgresql.conf and passed in conninfo. With TCP off, it only
    // names the socket file inside root_.
    static constexpr int kPort = 54329;

    PgServer() {
        bin_ = findBin();
        // An empty result means no folder held bin/initdb. The object then stays unusable, with
        // ok() false and no folder to remove.
        if (bin_.empty()) {
            error_ = "no PostgreSQL server under /usr/lib/postgresql";
            return;
        }
        // mkdtemp replaces the six X characters in place, so pattern then holds the folder's real
        // name.
        char pattern[] = "/tmp/mx40d-pg-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error_ = "no temporary folder";
            return;
        }
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        // When running as root, the folder is handed to nobody, and as_ makes run() execute every
        // later command as that account. A missing account or a failed chown ends setup here.
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            if (pw == nullptr || ::chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error_ = "the folder cannot be given to nobody";
                return;
            }
            as_ = "runuser -u nobody -- ";
        }
        bool ok = false;
        // Trust authentication and a superuser named postgres let conninfo connect without a
        // password. --no-sync skips flushing the new cluster to disk.
        const std::string out = run(bin_ + "/initdb -D " + data() +
                                        " -U postgres -A trust "
                                        "--no-sync -E UTF8 --locale=C",
                                    &ok);
        // run() merges stderr into stdout, so the error carries whatever initdb printed.
        if (!ok) {
            error_ = "initdb: " + out;
            return;
        }
        // Small and quick: the tests make many short transactions.
        std::ofstream conf(data() + "/postgresql.conf", std::ios::app);
        // These lines are appended after initdb's defaults, and later settings win. The socket
        // folder named here is the same root_ that conninfo passes as host.
        conf << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                "listen_addresses = ''\nunix_socket_directories = '"
             << root_.string() << "'\nport = " << kPort << "\nmax_connections = 60\n";
        // The file is closed before start(), so pg_ctl reads the appended settings.
        conf.close();
        // A failed start leaves started_ false and the last pg_ctl output plus the server log in
        // error_. The destructor still stops the server and removes the folder.
        started_ = start();
    }
    ~PgServer() {
        // Frozen processes are resumed first, so the stop below is not left waiting on stopped
        // processes.
        thaw();
        // root_ is empty only when setup ended before mkdtemp. Then there is no server to stop and
        // nothing to remove.
        if (!root_.empty()) {
            // An immediate stop skips the clean shutdown; the data folder is deleted right after.
            // Removal errors go to ec and are ignored.
            run(bin_ + "/pg_ctl -D " + data() + " -m immediate -w stop");
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool ok() const { return started_; }
    const std::string& error() const { return error_; }
    std::string conninfo(const std::string& user = "postgres",
                         const std::string& db = "postgres") const {
        // A host that is a folder path makes libpq use the unix socket in that folder.
        // connect_timeout bounds how long a client waits on a frozen or stopped server.
        return "host=" + root_.string() + " port=" + std::to_string(kPort) + " user=" + user +
               " dbname=" + db + " connect_timeout=5";
    }
    // Runs SQL as `user` with psql; its output, and whether it succeeded.
    std::string psql(const std::string& sql, bool* ok = nullptr,
                     const std::string& user = "postgres", const std::string& db = "postgres") {
        // The SQL travels through a file, so quotes and semicolons need no shell escaping. Each
        // call overwrites the same query.sql, and mode 0644 lets psql read it when running as
        // nobody.
        const std::filesystem::path file = root_ / "query.sql";
        writeFile(file, sql);
        ::chmod(file.c_str(), 0644);
        // -X skips any psqlrc, and -A -t give bare unaligned rows. ON_ERROR_STOP makes the first
        // failing statement end psql with a nonzero exit, which ok reports.
        return run(bin_ + "/psql -X -q -A -t -v ON_ERROR_STOP=1 \"" + conninfo(user, db) +
                       "\" -f " + file.string(),
                   ok);
    }

    bool start() {
        bool ok = false;
        // There are up to 50 tries, each waiting up to 30 seconds; error_ keeps only the last
        // failure. start() can also be called after stop() or kill9() to bring the server back on
        // the same data.
        for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
            const std::string out = run(bin_ + "/pg_ctl -D " + data() + " -l " +
                                            (root_ / "log").string() + " -w -t 30 start",
                                        &ok);
            if (!ok) error_ = "pg_ctl start: " + out + readFile(root_ / "log");
        }
        return ok;
    }
    bool stop() {
        bool ok = false;
        // -m fast disconnects clients and shuts down cleanly. -w waits for the stop, so ok is
        // false if the server did not stop.
        run(bin_ + "/pg_ctl -D " + data() + " -m fast -w stop", &ok);
        return ok;
    }
    // The server and every process of it killed at once, as a power cut would.
    void kill9() { signalAll(SIGKILL); }
    // Every process of the server stopped where it stands, and let go again.
    void freeze() {
        // The flag tells thaw() and the destructor to send SIGCONT; thaw() does nothing when it is
        // not set.
        frozen_ = true;
        signalAll(SIGSTOP);
    }
    void thaw() {
        if (!frozen_) return;
        frozen_ = false;
        signalAll(SIGCONT);
    }

  private:
    // Each folder under /usr/lib/postgresql that holds bin/initdb is a candidate, and the last in
    // string order is taken. A missing folder leaves ec set and the list empty.
    static std::string findBin() {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found.empty() ? std::string() : found.back() + "/bin";
    }
    std::string data() const { return (root_ / "data").string(); }
    std::string run(const std::string& command, bool* ok = nullptr) {
        return runCommand(as_ + command + " 2>&1", ok);
    }
    pid_t postmaster() const {
        // The first line of postmaster.pid is the server's process id. A missing file leaves 0,
        // which signalAll treats as no server.
        std::ifstream in(data() + "/postmaster.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    // Children are found by scanning /proc for processes whose parent is the postmaster, so only
    // its direct children are signalled along with it.
    void signalAll(int signal) {
        const pid_t main = postmaster();
        if (main <= 0) return;
        std::vector<pid_t> all{main};
        if (DIR* d = ::opendir("/proc")) {
            while (dirent* e = ::readdir(d)) {
                // atoi gives 0 for entries that are not numbers, such as self, so the next line
                // skips them.
                const pid_t pid = std::atoi(e->d_name);
                if (pid <= 0) continue;
                std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
                std::string line;
                std::getline(stat, line);
                // The command name in /proc/<pid>/stat sits in parentheses and may hold spaces or
                // brackets itself. Parsing therefore starts after the last ')', reading the state
                // letter and then the parent id.
                const std::size_t close = line.rfind(')');
                if (close == std::string::npos) continue;
                char state = 0;
                int parent = 0;
                if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
                    parent == main)
                    all.push_back(pid);
            }
            ::closedir(d);
        }
        for (const pid_t p : all)
            ::kill(p, signal);
    }

    std::string bin_;
    std::filesystem::path root_;
    // Either empty or the runuser prefix, which run() puts before every command.
    std::string as_;
    std::string error_;
    // Only the constructor sets this, so a later start() or stop() does not change ok().
    bool started_ = false;
    bool frozen_ = false;
};

}  // namespace mx40d::testing
