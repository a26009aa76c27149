#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "store/Station.h"

// The station's push to the site archive, on a thread of its own that owns its connection:
// every record of the DATABASE folder's log databases goes to the archive from where the
// archive says the station stands, in batches. The machines' work never waits for it: a
// server that is slow, down or refusing leaves the records waiting in the log databases, and
// the push goes on by itself, trying again later and later (up to every half minute).
namespace mx40d {

class ArchiveWorker {
  public:
    ArchiveWorker(std::string conninfo, std::string stationName, StationDetails details,
                  std::filesystem::path databaseFolder, std::filesystem::path workFolder,
                  int timeoutMs = 30000);
    // Ends the push and the thread at once: a wait on the server is cut short.
    ~ArchiveWorker();
    ArchiveWorker(const ArchiveWorker&) = delete;
    ArchiveWorker& operator=(const ArchiveWorker&) = delete;

    // The archive's connection string, for a search of its own.
    const std::string& conninfo() const { return conninfo_; }
    // Records were stored: pushed at once (a push in hand is followed by another).
    void wake();

    struct Status {
        enum class State { Connecting, UpToDate, Waiting, Unreachable } state = State::Connecting;
        std::uint64_t waiting = 0;  // records not in the archive yet
        std::uint64_t added = 0;    // records this run added
        LocalTime since;            // unreachable since
        std::string error;          // the server's words, when unreachable
    };
    Status status() const;
    // The status as the main window's line says it.
    static std::string statusText(const Status& s);

  private:
    void run();

    std::string conninfo_, stationName_;
    StationDetails details_;
    std::filesystem::path databaseFolder_, workFolder_;
    int timeoutMs_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = true;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // ends a wait on the server at once
    SystemClock wallClock_;              // read on the worker's thread
    Status status_;
    std::thread thread_;
};

}  // namespace mx40d
