/*
 * Runs the station's push on its own thread, started by the constructor and joined by the
 * destructor. Each turn of `run` connects and looks up the station when needed, pushes the
 * folder's records, and records the outcome in `status_`, which `status()` copies under `mutex_`.
 * It then sleeps on `wake_` until `wake()`, stop or a timeout. `stop_` and `woken_` are guarded by
 * `mutex_`; the atomic `stopping_` is read by the archive itself, so it can end a server wait
 * without the lock.
 */
#include "archive/ArchiveWorker.h"

#include <algorithm>
#include <chrono>

#include "archive/SiteArchive.h"
#include "base/Text.h"

namespace mx40d {

// `thread_` is declared last, so every other member is built before `run` starts on the new
// thread.
ArchiveWorker::ArchiveWorker(std::string conninfo, std::string stationName, StationDetails details,
                             std::filesystem::path databaseFolder, std::filesystem::path workFolder,
                             int timeoutMs)
    : conninfo_(std::move(conninfo)),
      stationName_(std::move(stationName)),
      details_(std::move(details)),
      databaseFolder_(std::move(databaseFolder)),
      workFolder_(std::move(workFolder)),
      timeoutMs_(timeoutMs),
      thread_([this] { run(); }) {}

ArchiveWorker::~ArchiveWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Set outside the lock so that a push blocked on the server sees it at once, while `stop_`
    // ends the condition wait.
    stopping_ = true;
    wake_.notify_all();
    thread_.join();
}

void ArchiveWorker::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

ArchiveWorker::Status ArchiveWorker::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string ArchiveWorker::statusText(const Status& s) {
    switch (s.state) {
        case Status::State::Connecting:
            return "Archive: connecting";
        case Status::State::UpToDate:
            return "Archive: up to date";
        case Status::State::Waiting:
            return cformat("Archive: %llu records waiting",
                           static_cast<unsigned long long>(s.waiting));
        case Status::State::Unreachable:
        default:
            return cformat(
                       "Archive: unreachable since %04d-%02d-%02d %02d:%02d:%02d: ", s.since.year,
                       s.since.month, s.since.day, s.since.hour, s.since.minute, s.since.second) +
                   s.error;
    }
}

void ArchiveWorker::run() {
    SiteArchive archive(timeoutMs_);
    archive.setStopFlag(&stopping_);
    std::optional<std::int64_t> station;
    int backoffMs = 1000;
    const auto keepGoing = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !stop_;
    };
    const auto unreachable = [&](const std::string& why) {
        archive.close();
        station.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        // `since` is set only when the state first turns Unreachable, so repeated failures keep
        // the first time.
        if (status_.state != Status::State::Unreachable) status_.since = wallClock_.localTime();
        status_.state = Status::State::Unreachable;
        status_.error = why;
    };
    for (;;) {
        int waitMs = 10000;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Cleared before the push: a `wake()` during the push leaves it true, and the wait
            // below returns at once for another push.
            woken_ = false;
        }
        if (!archive.connected()) {
            if (!archive.connect(conninfo_) || !archive.schemaReady() ||
                !(station = archive.station(stationName_, details_)))
                unreachable(archive.error());
        }
        if (station) {
            std::string error;
            const std::optional<DutyLog> duty = readDutyLog(workFolder_, error);
            SiteArchive::Pushed pushed;
            // `keepGoing` lets the push stop between batches once the destructor sets `stop_`.
            if (archive.pushFolder(*station, databaseFolder_, duty.value_or(DutyLog{}), pushed,
                                   keepGoing)) {
                backoffMs = 1000;
                std::lock_guard<std::mutex> lock(mutex_);
                status_.added += pushed.added;
                status_.waiting = pushed.waiting;
                status_.state =
                    pushed.waiting == 0 ? Status::State::UpToDate : Status::State::Waiting;
                status_.error.clear();
            } else {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Batches committed before the failure still count as added.
                    status_.added += pushed.added;
                }
                unreachable(archive.error());
            }
        }
        // With no station the wait grows 1000, 2000, 4000, 8000, 16000 ms, then stays at 30000; a
        // successful push sets it back to 1000.
        if (!station) {
            waitMs = backoffMs;
            backoffMs = std::min(backoffMs * 2, 30000);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_) return;
        // Woken by stored records, or now and then all the same; after a failure, not before
        // the wait is over.
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs),
                       [&] { return stop_ || (woken_ && station.has_value()); });
        if (stop_) return;
    }
}

}  // namespace mx40d
