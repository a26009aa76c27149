/*
 * Runs every drive-index request on one thread that owns its own DriveIndex. Each public call
 * wraps its work in a Job, and post() queues it under the mutex and wakes run(), which opens the
 * index first and then takes jobs one at a time in queue order. A waiting Search or CatchUp is
 * replaced by a newer one of its kind. Catch-ups gather their machines in behind_ so that one job
 * takes them all, and the machines of a failed one wait in failed_ for retry(). Status is shared
 * with callers under the mutex, while seen_, which a reopened or remade index is synchronized
 * against, is touched only on the worker's thread.
 */
#include "archive/IndexWorker.h"

#include <algorithm>

namespace mx40d {

IndexWorker::IndexWorker(std::filesystem::path path, DriveIndex::Mode mode)
    : path_(std::move(path)), mode_(mode), thread_([this] { run(); }) {}

IndexWorker::~IndexWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Waiting jobs are dropped here, and run() tests stop_ before it takes a job, so none of
        // them runs.
        jobs_.clear();
    }
    // This is set outside the lock because the index's stop check reads it during a statement, so
    // the join below does not wait for a long build to finish.
    stopping_ = true;  // a long statement in hand ends
    wake_.notify_all();
    thread_.join();
}

IndexWorker::Status IndexWorker::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool IndexWorker::progressed(const DriveIndex::Progress& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Progress is stored only while a synchronization is marked in hand. A catch-up's reports
    // still decide whether to go on, but they leave status_.progress as it is.
    if (status_.synchronizing) status_.progress = p;
    return !stop_;  // a worker being ended stops a long build, or a wait for another writer
}

void IndexWorker::post(Job job, Kind kind) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Other requests are never dropped. A waiting Search or CatchUp is removed and the new one
        // goes to the back, so at most one of each waits: three searches typed during a build
        // leave only the last.
        if (kind != Kind::Other)
            jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                       [kind](const auto& j) { return j.first == kind; }),
                        jobs_.end());
        jobs_.emplace_back(kind, std::move(job));
    }
    wake_.notify_one();
}

void IndexWorker::synchronize(std::vector<IndexedMachine> machines, bool onlyThese,
                              std::function<void()> done) {
    post(
        [this, machines = std::move(machines), onlyThese,
         done = std::move(done)](DriveIndex& index) {
            // seen_ is written inside the job, on the worker's thread, so it needs no lock;
            // afterDamage() and a late open synchronize against it.
            for (const IndexedMachine& m : machines)
                seen_[m.machineId] = m;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.synchronizing = true;
                status_.progress = {};
            }
            const bool ok = index.synchronize(
                machines, [this](const DriveIndex::Progress& p) { return progressed(p); },
                onlyThese);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.synchronizing = false;
                status_.synchronized = ok;
                status_.error = ok ? std::string() : index.error();
            }
            if (done) done();
        },
        Kind::Other);
}

void IndexWorker::catchUp(const std::vector<IndexedMachine>& machines, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keyed by machine id, so a machine asked for twice is taken once, with the latest entry.
        for (const IndexedMachine& m : machines)
            behind_[m.machineId] = m;
        if (done) behindDone_.push_back(std::move(done));
    }
    // One request takes every machine gathered by the time it runs.
    post(
        [this](DriveIndex& index) {
            std::vector<IndexedMachine> these;
            std::vector<std::function<void()>> told;
            {
                // Swapping under the lock means requests arriving while index.catchUp runs fill a
                // fresh behind_ and post a job of their own.
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& [id, m] : behind_)
                    these.push_back(std::move(m));
                behind_.clear();
                told.swap(behindDone_);
            }
            for (const IndexedMachine& m : these)
                seen_[m.machineId] = m;
            const bool ok = index.catchUp(
                these, [this](const DriveIndex::Progress& p) { return progressed(p); });
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!ok) {
                    // Kept for retry(): nothing the machines stored is left out for good.
                    for (IndexedMachine& m : these)
                        failed_.emplace(m.machineId, std::move(m));
                    status_.error = index.error();
                } else if (status_.synchronized) {
                    status_.error.clear();
                }
            }
            // Every gathered callback is called, on this thread and outside the lock, whether the
            // catch-up went well or not.
            for (const auto& d : told)
                d();
        },
        Kind::CatchUp);
}

void IndexWorker::retry() {
    std::vector<IndexedMachine> again;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, m] : failed_)
            again.push_back(std::move(m));
        failed_.clear();
    }
    // This goes through catchUp(), so these machines join any catch-up still waiting; no callback
    // is attached.
    if (!again.empty()) catchUp(again);
}

void IndexWorker::search(DriveQuery query, std::function<void(DriveSearchResult)> answer) {
    post(
        [query = std::move(query), answer = std::move(answer)](DriveIndex& index) {
            DriveSearchResult r = index.search(query);
            if (answer) answer(std::move(r));
        },
        Kind::Search);
}

void IndexWorker::history(std::string serialKey,
                          std::function<void(std::optional<DriveHistory>)> answer) {
    post(
        [key = std::move(serialKey), answer = std::move(answer)](DriveIndex& index) {
            std::optional<DriveHistory> h = index.history(key);
            if (answer) answer(std::move(h));
        },
        Kind::Other);
}

void IndexWorker::afterDamage(DriveIndex& index) {
    const auto goOn = [this](const DriveIndex::Progress& p) { return progressed(p); };
    bool open = index.remake(goOn);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.open = open;
        status_.synchronized = false;
        status_.error =
            open ? "the drive index was found damaged: it is made again" : index.error();
        // Marked synchronizing at once when the remake worked, so status shows a rebuild in hand
        // before synchronizeSeen() starts.
        status_.synchronizing = open;
        status_.progress = {};
    }
    if (open) synchronizeSeen(index);
}

void IndexWorker::synchronizeSeen(DriveIndex& index) {
    std::vector<IndexedMachine> machines;
    // seen_ is copied and kept for a later remake or reopen.
    for (const auto& [id, m] : seen_)
        machines.push_back(m);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.synchronizing = true;
        status_.progress = {};
    }
    const bool ok = index.synchronize(
        machines, [this](const DriveIndex::Progress& p) { return progressed(p); });
    std::lock_guard<std::mutex> lock(mutex_);
    status_.synchronizing = false;
    status_.synchronized = ok;
    status_.error = ok ? std::string() : index.error();
}

void IndexWorker::run() {
    DriveIndex index;
    index.setStopCheck([this] { return stopping_.load(); });
    const bool open =
        index.open(path_, mode_, [this](const DriveIndex::Progress& p) { return progressed(p); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.open = open;
        if (!open) status_.error = index.error();
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate guards against spurious wakeups, and stop_ is tested first so that
            // ending wins over queued jobs.
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front().second);
            jobs_.pop_front();
        }
        // The open is retried before every job, so a job always runs, on an index that may still
        // be closed.
        if (!index.isOpen()) {
            // Not opened (another program held the writer's lock, or the file could not be
            // used): tried again for each request.
            const bool reopened = index.open(
                path_, mode_, [this](const DriveIndex::Progress& p) { return progressed(p); });
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.open = reopened;
                status_.error = reopened ? std::string() : index.error();
            }
            // The synchronization asked for at start met no index: made now.
            if (reopened) synchronizeSeen(index);
        }
        job(index);
        // Only an owning worker remakes a damaged index; a worker in Use mode keeps it and the
        // request's own result reports the failure.
        if (mode_ == DriveIndex::Mode::Own && index.damaged()) afterDamage(index);
    }
}

}  // namespace mx40d
