/*
 * Keeps a simulated machine's job log as a numbered window of records. Each appended record takes
 * the next number, and when a capacity is set the oldest drops out and the start moves up.
 * Individual numbers can be refused, hiding existing records from serves(). prefill invents past
 * jobs, one record per port per job, dated an hour apart up to an hour before now.
 */
#include "sim/SimLog.h"

#include <algorithm>

#include "base/Text.h"
#include "protocol/Jobs.h"
#include "sim/SimRandom.h"

namespace mx40d::sim {

LogDate logDate(const LocalTime& t) {
    LogDate d;
    // Years are stored as an offset from 2000 clamped to 0–255, so 2024 becomes 24.
    d.year = static_cast<std::uint8_t>(std::clamp(t.year - 2000, 0, 255));
    d.month = static_cast<std::uint8_t>(t.month);
    d.day = static_cast<std::uint8_t>(t.day);
    d.hour = static_cast<std::uint8_t>(t.hour);
    d.minute = static_cast<std::uint8_t>(t.minute);
    d.second = static_cast<std::uint8_t>(t.second);
    return d;
}

SimLog::SimLog(const SimMachineConfig& config) : config_(config), start_(config.logStartNo) {}

const LogRecord* SimLog::record(std::uint32_t number) const {
    // With start 100 and 5 records, numbers 100 to 104 resolve.
    const std::uint32_t offset = number - start_;  // wraps below the start
    if (number < start_ || offset >= records_.size()) return nullptr;
    return &records_[offset];
}

bool SimLog::serves(std::uint32_t number) const {
    return record(number) != nullptr &&
           std::find(refused_.begin(), refused_.end(), number) == refused_.end();
}

void SimLog::append(LogRecord record) {
    record.setIndexNo(start_ + static_cast<std::uint32_t>(records_.size()));
    records_.push_back(std::move(record));
    // A capacity of 0 means no limit. With capacity 3 and start 1, the fourth append evicts record
    // 1 and the start becomes 2.
    if (config_.logCapacity && records_.size() > config_.logCapacity) {
        records_.pop_front();
        ++start_;
    }
}

void SimLog::reset(std::uint32_t startNo) {
    records_.clear();
    // Refused numbers survive a reset.
    start_ = startNo;
}

void SimLog::refuse(std::uint32_t number, bool refuse) {
    const auto it = std::find(refused_.begin(), refused_.end(), number);
    if (refuse && it == refused_.end()) refused_.push_back(number);
    if (!refuse && it != refused_.end()) refused_.erase(it);
}

int SimLog::prefill(int records, const LocalTime& now, std::uint64_t& rng) {
    if (records <= 0) return 0;
    const int perJob = std::max(config_.ports, 1);
    // Rounds up. For example, 10 records over 4 ports give 3 jobs, the last with 2 records.
    const int jobs = (records + perJob - 1) / perJob;
    const std::int64_t nowSec = secondsFromCivil(now);
    static constexpr std::uint8_t kDupJobs[] = {kJobCopy, kJobCopyCompare, kJobCompare, kJobGetId};
    static constexpr std::uint8_t kEraseJobs[] = {kJobFullErase, kJobDodErase, kJobQuickErase,
                                                  kJobErase7Pass};
    for (int i = 0; i < records; ++i) {
        const int job = i / perJob;
        const int port = i % perJob;
        LogRecord r(config_.kind);
        const std::uint8_t code =
            config_.kind == kDuplicatorKind ? kDupJobs[job % 4] : kEraseJobs[job % 4];
        r.setPortNo(static_cast<std::uint16_t>(port + 1));
        r.setSectorSize(512);
        r.setModel("SIMDISK HD500G");
        r.setVersion("SF01");
        r.setSerialNo(cformat("H%04d%04d", job, port));
        r.setCapacity(config_.driveSectors);
        // Job j is dated (jobs − j) hours before now, so the newest job is an hour old.
        r.setDate(logDate(civilFromSeconds(nowSec - 3600LL * (jobs - job))));
        r.setJobGroupNo(static_cast<std::uint8_t>(job + 1));
        r.setJobCode(code);
        // About one record in ten fails.
        const bool fail = splitMix(rng) % 10 == 0;
        r.setResult(
            fail ? (config_.kind == kDuplicatorKind ? kResultCopyFailed : kResultEraseFailed) : 0);
        r.setSpendMiniSecond(static_cast<std::uint32_t>(600000 + port * 1000));
        if (r.isDuplicator()) {
            r.setCopyArea(2);
            r.setJobCapacity(config_.driveSectors);
            r.setDataSize(config_.driveSectors);
            r.setReadSpeed(static_cast<std::uint32_t>(config_.sectorsPerSecond));
            r.setWriteSpeed(static_cast<std::uint32_t>(config_.sectorsPerSecond));
            r.set_power_on_hours(static_cast<std::uint32_t>(1000 + job));
            r.set_power_cycle(static_cast<std::uint32_t>(100 + port));
            if (port == 0 && copiesData(code)) {
                r.setCrc64Low(static_cast<std::uint32_t>(splitMix(rng)));
                r.setCrc64High(static_cast<std::uint32_t>(splitMix(rng)));
            }
        } else {
            if (fail) {
                r.setBadSectorQty(static_cast<std::uint32_t>(1 + port));
                r.setFirstBadSectorAddr(123456u + static_cast<std::uint64_t>(port));
            }
            for (int k = 1; k <= 4; ++k)
                r.setIdNumber(k, static_cast<std::uint16_t>(splitMix(rng)));
            r.setMachineIdText(config_.machineId);
        }
        append(r);
    }
    // Groups run from 1 to jobs, so this is the last prefilled job's group number.
    return jobs;
}

}  // namespace mx40d::sim
