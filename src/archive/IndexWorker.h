#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/DriveIndex.h"

// The drive index's own thread: it opens the index, brings it into line with the log
// databases, adds the records the machines store, and runs every search, on a connection of
// its own, so that the machines' thread and the window never wait for the index. Each answer
// is handed to the callback given with its request, on the worker's thread; a window passes
// it on to its own thread through its event loop.
namespace mx40d {

class IndexWorker {
  public:
    // Opens the index at `path` on the worker's thread. The monitor's worker owns it (makes
    // it again when it is not fit to use, or found damaged in use); a tool's uses it.
    explicit IndexWorker(std::filesystem::path path, DriveIndex::Mode mode = DriveIndex::Mode::Use);
    // Finishes the request in hand (a build stops at its next step), drops those that wait,
    // and ends the thread.
    ~IndexWorker();
    IndexWorker(const IndexWorker&) = delete;
    IndexWorker& operator=(const IndexWorker&) = delete;

    struct Status {
        bool open = false;
        bool synchronizing = false;
        bool synchronized = false;  // the last synchronization ended well
        DriveIndex::Progress progress;
        // The last failure, empty when there is none (or when a later request of its kind
        // went well).
        std::string error;
    };
    Status status() const;

    // Brings the index into line with these machines' log databases (and with every other
    // machine it holds rows of, unless `onlyThese`).
    void synchronize(std::vector<IndexedMachine> machines, bool onlyThese = false,
                     std::function<void()> done = {});
    // Adds the records these machines have stored since their last rows. Requests that wait
    // are gathered into one.
    void catchUp(const std::vector<IndexedMachine>& machines, std::function<void()> done = {});
    // Tries again the machines whose records a catch-up could not add (the disk full, the
    // index held by another program for long): nothing when there are none.
    void retry();
    // A search; one that waits is replaced by a newer one (an operator typing).
    void search(DriveQuery query, std::function<void(DriveSearchResult)> answer);
    // The history of a drive, by its serial's key.
    void history(std::string serialKey, std::function<void(std::optional<DriveHistory>)> answer);

  private:
    using Job = std::function<void(DriveIndex&)>;
    // What a request is: one that waits is dropped for a newer one of the same kind, except
    // for the other requests.
    enum class Kind { Other, Search, CatchUp };
    void post(Job job, Kind kind);
    void run();
    // Goes on while the worker is not being ended; tells the status the progress.
    bool progressed(const DriveIndex::Progress& p);
    // A request that found the index damaged: made again, and rebuilt for the machines seen.
    void afterDamage(DriveIndex& index);
    // Brings the index into line with every machine seen (the index opened late).
    void synchronizeSeen(DriveIndex& index);

    std::filesystem::path path_;
    DriveIndex::Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Kind, Job>> jobs_;
    bool stop_ = false;
    Status status_;
    std::map<std::string, IndexedMachine> behind_;  // machines a waiting catch-up adds
    std::map<std::string, IndexedMachine> failed_;  // machines a failed catch-up left behind
    std::atomic<bool> stopping_{false};
    std::vector<std::function<void()>> behindDone_;
    std::map<std::string, IndexedMachine> seen_;  // the worker's thread only
    std::thread thread_;
};

}  // namespace mx40d
