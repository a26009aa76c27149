#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/DriveIndex.h"

// The drive index's own thread: it brings the index into line with the log databases and runs
// every search, on a connection of its own, so the machines' thread never waits for either.
// Each answer is handed to the callback given with its request, on the worker's thread; a
// window passes it on to its own thread through its event loop. Nothing of the machines'
// work takes the worker's lock.
namespace mx40d {

class IndexWorker {
  public:
    // Attaches to the index at `path` (which its owner has opened and made fit to use).
    explicit IndexWorker(std::filesystem::path path);
    // Finishes the request in hand, drops those that wait, and ends the thread.
    ~IndexWorker();
    IndexWorker(const IndexWorker&) = delete;
    IndexWorker& operator=(const IndexWorker&) = delete;

    struct Status {
        bool open = false;
        bool synchronizing = false;
        bool synchronized = false;  // the last synchronization ended well
        DriveIndex::Progress progress;
        std::string error;  // the last failure, empty when there is none
    };
    Status status() const;

    // Brings the index into line with these machines' log databases (and with every other
    // machine it holds rows of, unless `onlyThese`).
    void synchronize(std::vector<IndexedMachine> machines, bool onlyThese = false,
                     std::function<void()> done = {});
    // A search; one that waits is replaced by a newer one (an operator typing).
    void search(DriveQuery query, std::function<void(DriveSearchResult)> answer);
    // Copies the index's write-ahead log into its file (the monitor's writer leaves that to
    // the worker); skipped when one waits already.
    void checkpoint();
    // The history of a drive, by its serial's key.
    void history(std::string serialKey, std::function<void(std::optional<DriveHistory>)> answer);

  private:
    using Job = std::function<void(DriveIndex&)>;
    // What a request is: one that waits is dropped for a newer one of the same kind, except
    // for the other requests.
    enum class Kind { Other, Search, Checkpoint };
    void post(Job job, Kind kind);
    void run();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Kind, Job>> jobs_;
    bool stop_ = false;
    Status status_;
    std::thread thread_;
};

}  // namespace mx40d
