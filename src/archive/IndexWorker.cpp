#include "archive/IndexWorker.h"

#include <algorithm>

namespace mx40d {

IndexWorker::IndexWorker(std::filesystem::path path)
    : path_(std::move(path)), thread_([this] { run(); }) {}

IndexWorker::~IndexWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

IndexWorker::Status IndexWorker::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void IndexWorker::post(Job job, Kind kind) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.synchronizing = true;
                status_.progress = {};
            }
            const bool ok = index.synchronize(
                machines,
                [this](const DriveIndex::Progress& p) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    status_.progress = p;
                    return !stop_;  // a worker being ended stops a long build
                },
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

void IndexWorker::search(DriveQuery query, std::function<void(DriveSearchResult)> answer) {
    post(
        [query = std::move(query), answer = std::move(answer)](DriveIndex& index) {
            DriveSearchResult r = index.search(query);
            if (answer) answer(std::move(r));
        },
        Kind::Search);
}

void IndexWorker::checkpoint() {
    post([](DriveIndex& index) { index.checkpoint(); }, Kind::Checkpoint);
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

void IndexWorker::run() {
    DriveIndex index;
    const bool open = index.open(path_, DriveIndex::Mode::Use);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.open = open;
        if (!open) status_.error = index.error();
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front().second);
            jobs_.pop_front();
        }
        job(index);
    }
}

}  // namespace mx40d
