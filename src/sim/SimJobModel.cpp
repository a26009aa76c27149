/*
 * Simulates a multi-port drive machine running one job at a time on a clock, working out each
 * port's progress from elapsed time instead of stepping it. Every public call first runs
 * service(), which replays stage changes up to now through advanceTo. A run goes from detection to
 * a transfer stage (copy, compare or erase, with erase jobs using the copy stage) and then to the
 * end stage. beginRun decides each port's part and failure, enterPhase turns that into work, stop
 * points and finish times, and endRun settles results and writes log records. Drive identities and
 * failures come from one seeded random sequence, so a fixed seed and the same calls repeat the
 * same outcome.
 */
#include "sim/SimJobModel.h"

#include <algorithm>

#include "base/Text.h"
#include "protocol/Jobs.h"
#include "sim/SimRandom.h"

namespace mx40d::sim {

namespace {
constexpr std::uint64_t kQuickEraseSectors = 1u << 21;  // 1 GiB of 512-byte sectors
}  // namespace

// Unknown codes count as one pass, and a pass count below 1 is raised to 1. For example, a job of
// 3 passes with a verify pass gives 4.
int passesOf(std::uint8_t jobCode) {
    const JobEntry* j = findJob(jobCode);
    if (j == nullptr) return 1;
    return std::max(j->passes, 1) + (j->verifyPass ? 1 : 0);
}

std::uint8_t patternOf(int pass) {
    // Ones and zeros in turn, then a random byte: the third pass writes 00 again.
    static constexpr std::uint8_t kPatterns[7] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x96};
    // The pass index is taken modulo 7, so pass 7 writes the same byte as pass 0.
    return kPatterns[static_cast<std::size_t>(pass) % 7];
}

SimJobModel::SimJobModel(const MachineClock& clock, const SimMachineConfig& config, SimLog& log)
    : clock_(clock), config_(config), log_(log), rng_(config.seed) {
    ports_.resize(static_cast<std::size_t>(config_.ports));
    // Without drivesInAllPorts every port starts empty until setDrive fills it.
    if (!config_.drivesInAllPorts) return;
    for (Port& p : ports_) {
        SimDrive d;
        d.present = true;
        d.model = "SIMDISK HD500G";
        d.firmware = "SF01";
        // Serial, hours and cycles are drawn in port order, so a different port count shifts every
        // later draw.
        d.serial = cformat("S%08X", static_cast<unsigned>(splitMix(rng_)));
        d.sectorCount = config_.driveSectors;
        d.sectorSize = 512;
        d.powerOnHours = static_cast<std::uint32_t>(splitMix(rng_) % 20000);
        d.powerCycles = static_cast<std::uint32_t>(splitMix(rng_) % 3000);
        p.drive = d;
    }
}

void SimJobModel::service() {
    advanceTo(nowMs());
}

bool SimJobModel::startJob(std::uint8_t code) {
    service();
    // A job stays held after its end stage until finishJob, so a second start is refused until
    // then.
    if (jobCode_ != 0 || !isStartableJob(code)) return false;
    jobCode_ = code;
    beginRun();
    return true;
}

bool SimJobModel::finishJob() {
    service();
    // Only a run that has reached its end stage can be finished. Drives, including their raised
    // power-cycle counts, are kept.
    if (jobCode_ == 0 || stage_ != kStageEnd) return false;
    jobCode_ = 0;
    stage_ = kStageIdle;
    for (Port& p : ports_) {
        p.state = kPortNone;
        p.takesPart = false;
    }
    return true;
}

bool SimJobModel::nextRun() {
    service();
    // Reruns the same job under a new job group number without clearing it first.
    if (jobCode_ == 0 || stage_ != kStageEnd) return false;
    beginRun();
    return true;
}

bool SimJobModel::stopJob() {
    service();
    // Stopping is refused once the run has ended. Otherwise ports that are still short of their
    // stop point become stopped.
    if (jobCode_ == 0 || stage_ == kStageEnd) return false;
    endRun(nowMs(), true);
    return true;
}

void SimJobModel::beginRun() {
    const std::int64_t now = nowMs();
    // jobGroupNo_ is 8-bit, so after 255 the next run is numbered 0.
    ++jobGroupNo_;
    runStartMs_ = now;
    runStartTime_ = clock_.now();
    copyTotal_ = 0;
    // Jobs that read a source take its size from port 0. All other jobs leave copyTotal_ at 0.
    if ((readsSource(jobCode_)) && !ports_.empty() && ports_[0].drive.present)
        copyTotal_ = ports_[0].drive.sectorCount;
    for (Port& p : ports_) {
        p.takesPart = p.drive.present;
        p.failed = false;
        p.done = false;
        // Whether a port fails is settled here for the whole run, either by a flag set on the
        // drive or by a draw against failureRate.
        p.failing = p.takesPart && (p.drive.failsNextRun || (config_.failureRate > 0.0 &&
                                                             unitDraw(rng_) < config_.failureRate));
        p.drive.failsNextRun = false;
        // The stop point falls between 10% and 90% of the port's work.
        p.failFraction = 0.1 + 0.8 * unitDraw(rng_);
        p.badSectors = 0;
        p.firstBad = 0;
        p.work = p.stopAt = p.passSectors = 0;
        p.finishedMs = now;
        p.state = p.takesPart ? kPortTurningOn : kPortNone;
        if (p.takesPart) ++p.drive.powerCycles;
    }
    stage_ = kStageDetect;
    phaseStartMs_ = now;
}

// Plans each taking-part port's work for a phase. The rate is at least 1 sector/s so the
// finish-time division never divides by zero.
void SimJobModel::enterPhase(std::uint8_t stage, std::int64_t atMs) {
    stage_ = stage;
    phaseStartMs_ = atMs;
    const std::uint64_t rate = std::max<std::uint64_t>(config_.sectorsPerSecond, 1);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& p = ports_[i];
        if (p.failed) continue;  // stopped in an earlier phase; keeps its progress
        p.work = p.stopAt = 0;
        if (!p.takesPart) {
            p.finishedMs = atMs;
            continue;
        }
        const std::uint64_t own = p.drive.sectorCount;
        std::uint64_t work = own;
        std::uint64_t limit = UINT64_MAX;  // where this port cannot go on
        if (isEraseJob(jobCode_)) {
            // Quick erase covers at most 1 GiB per pass. A 2,000,000-sector drive stays 2,000,000,
            // while a larger drive is cut to 2,097,152.
            p.passSectors = jobCode_ == kJobQuickErase ? std::min(own, kQuickEraseSectors) : own;
            work = p.passSectors * static_cast<std::uint64_t>(passesOf(jobCode_));
            p.state =
                findJob(jobCode_)->kind == JobKind::SecurityErase ? kPortSecurityErase : kPortErase;
        } else if (jobCode_ == kJobScan) {
            p.state = kPortRead;
        } else {
            // Copy and compare move the source's size on every port. Port 0 reads, the others
            // write, and all compare in the compare stage.
            work = copyTotal_;
            if (own < copyTotal_) limit = own;  // a target smaller than the source
            p.state = stage == kStageCompare ? kPortCompare : (i == 0 ? kPortRead : kPortWrite);
        }
        p.work = work;
        p.stopAt = work;
        // A port that cannot hold the source stops at its own size and counts as failing.
        if (limit < work) {
            p.stopAt = limit;
            p.failing = true;
        } else if (p.failing) {
            p.stopAt = static_cast<std::uint64_t>(static_cast<double>(work) * p.failFraction);
        }
        // Rounds up to whole milliseconds. For example, stopAt 1 at 3 sectors/s gives (1000+2)/3 =
        // 334 ms.
        p.finishedMs = atMs + static_cast<std::int64_t>((p.stopAt * 1000 + rate - 1) / rate);
    }
}

std::uint64_t SimJobModel::doneAt(const Port& p, std::int64_t ms) const {
    // Outside the transfer stages, or after failing, the port shows its planned or settled stop
    // point.
    if (p.failed || (stage_ != kStageCopy && stage_ != kStageCompare)) return p.stopAt;
    const std::uint64_t rate = std::max<std::uint64_t>(config_.sectorsPerSecond, 1);
    const std::int64_t elapsed = std::max<std::int64_t>(0, ms - phaseStartMs_);
    // Uses long double so that elapsed ms times rate cannot wrap. For example, 2500 ms at 1000
    // sectors/s gives 2500 sectors, capped at stopAt.
    const long double moved = static_cast<long double>(elapsed) * rate / 1000.0L;
    return moved >= static_cast<long double>(p.stopAt) ? p.stopAt
                                                       : static_cast<std::uint64_t>(moved);
}

void SimJobModel::advanceTo(std::int64_t ms) {
    // Loops because one jump in time can cross several stages. Each stage change is placed at the
    // moment its stage ended, not at `ms`.
    for (;;) {
        if (stage_ == kStageDetect) {
            const std::int64_t end = phaseStartMs_ + config_.detectMs;
            if (ms < end) return;
            for (Port& p : ports_)
                if (p.takesPart) p.state = kPortReady;
            if (jobCode_ == kJobGetId) {
                endRun(end, false);
            } else if ((readsSource(jobCode_)) && copyTotal_ == 0) {
                // No source drive: nothing can be copied or compared.
                for (Port& p : ports_)
                    if (p.takesPart) p.failing = p.failed = true;
                endRun(end, false);
            } else {
                enterPhase(jobCode_ == kJobCompare ? kStageCompare : kStageCopy, end);
            }
            continue;
        }
        if (stage_ == kStageCopy || stage_ == kStageCompare) {
            std::int64_t end = phaseStartMs_;
            for (const Port& p : ports_)
                if (p.takesPart) end = std::max(end, p.finishedMs);
            if (ms < end) return;
            for (Port& p : ports_)
                if (p.takesPart && p.failing && p.stopAt < p.work) p.failed = true;
            if (jobCode_ == kJobCopyCompare && stage_ == kStageCopy)
                enterPhase(kStageCompare, end);
            else
                endRun(end, false);
            continue;
        }
        // Idle and end stages have nothing to advance.
        return;
    }
}

void SimJobModel::endRun(std::int64_t atMs, bool stopped) {
    for (Port& p : ports_) {
        if (!p.takesPart) continue;
        const std::uint64_t done = doneAt(p, atMs);
        // A stop only marks ports that had not yet reached their stop point, so ports that already
        // finished keep their own result.
        if (stopped && done < p.stopAt) p.stopped = true;
        if (p.failing || p.stopped) p.failed = true;
        if (stage_ == kStageCopy || stage_ == kStageCompare) {
            // A cut-short transfer keeps what was moved by atMs as its final amount.
            p.stopAt = done;
            p.finishedMs = std::min(p.finishedMs, atMs);
        } else {
            p.finishedMs = atMs;
        }
        if (p.failed && isEraseJob(jobCode_) && !p.stopped) {
            p.badSectors = 1 + static_cast<std::uint32_t>(splitMix(rng_) % 64);
            // The first bad sector is the failure point within its pass. For example, passSectors
            // 1000 and stopAt 2350 give 350.
            p.firstBad = p.passSectors ? p.stopAt % p.passSectors : p.stopAt;
        }
        p.done = true;
        p.state = kPortDone;
    }
    stage_ = kStageEnd;
    writeLog(atMs);
    // The stopped flags are cleared only after writeLog has used them for each result.
    for (Port& p : ports_)
        p.stopped = false;
}

void SimJobModel::writeLog(std::int64_t atMs) {
    if (!config_.keepsLog) return;
    const std::uint64_t crcSeed =
        hashText(ports_.empty() ? "" : ports_[0].drive.serial, config_.seed + jobGroupNo_);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const Port& p = ports_[i];
        if (!p.takesPart) continue;
        LogRecord r(config_.kind);
        r.setPortNo(static_cast<std::uint16_t>(i + 1));
        r.setSectorSize(p.drive.sectorSize);
        r.setModel(p.drive.model);
        r.setVersion(p.drive.firmware);
        r.setSerialNo(p.drive.serial);
        r.setCapacity(p.drive.sectorCount);
        r.setDate(logDate(runStartTime_));
        r.setJobGroupNo(jobGroupNo_);
        r.setJobCode(jobCode_);
        std::uint8_t result = 0;
        // A stop takes priority over a failure, and 0 means passed.
        if (p.stopped)
            result = kResultStopped;
        else if (p.failed)
            result = isEraseJob(jobCode_) ? kResultEraseFailed : kResultCopyFailed;
        r.setResult(result);
        r.setSpendMiniSecond(static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(std::min(p.finishedMs, atMs) - runStartMs_, 0, UINT32_MAX)));
        if (r.isDuplicator()) {
            const std::uint64_t covered = copyTotal_ ? copyTotal_ : p.drive.sectorCount;
            r.setCopyArea(2);
            r.setJobCapacity(covered);
            r.setDataSize(covered);
            const auto speed = static_cast<std::uint32_t>(config_.sectorsPerSecond);
            r.setReadSpeed(jobCode_ == kJobGetId ? 0 : speed);
            // Write speed is shown only for target ports of jobs that copy data.
            r.setWriteSpeed(copiesData(jobCode_) && i != 0 ? speed : 0);
            r.set_power_on_hours(p.drive.powerOnHours);
            r.set_power_cycle(p.drive.powerCycles);
            if (i == 0 && copiesData(jobCode_)) {
                r.setCrc64Low(static_cast<std::uint32_t>(crcSeed));
                r.setCrc64High(static_cast<std::uint32_t>(crcSeed >> 32));
            }
        } else {
            r.setBadSectorQty(p.badSectors);
            r.setFirstBadSectorAddr(p.badSectors ? p.firstBad : 0);
            const std::uint64_t id = hashText(p.drive.serial, config_.seed);
            for (int k = 1; k <= 4; ++k)
                r.setIdNumber(k, static_cast<std::uint16_t>(id >> (16 * (k - 1))));
            r.setMachineIdText(config_.machineId);
        }
        log_.append(r);
    }
}

DeviceStatus SimJobModel::deviceStatus(int port) {
    service();
    DeviceStatus s;
    if (port < 0 || port >= static_cast<int>(ports_.size())) return s;
    const Port& p = ports_[static_cast<std::size_t>(port)];
    const std::int64_t now = nowMs();
    const bool running = jobCode_ != 0;
    s.setPresent(running ? p.takesPart : p.drive.present);
    // With no job running, the port simply reports whether a drive is present.
    if (!running || !p.takesPart) {
        s.setPortState(p.drive.present ? kPortReady : kPortNone);
        return s;
    }
    const bool transferring = stage_ == kStageCopy || stage_ == kStageCompare;
    const std::uint64_t done = doneAt(p, now);
    const bool finished = p.done || (transferring && now >= p.finishedMs);
    std::uint8_t state = p.state;
    // A port that has reached its finish time is shown as done, even while the phase waits for
    // slower ports.
    if (finished && !p.done && transferring) state = kPortDone;
    s.setPortState(state);
    s.setNumber(DeviceStatus::kNumber24,
                static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - runStartMs_) / 1000));
    if (transferring && !finished) {
        const std::uint64_t second = static_cast<std::uint64_t>(now / 1000);
        const int jitter =
            static_cast<int>((static_cast<std::uint64_t>(port) * 7919u + second * 104729u) % 61) -
            30;
        s.setSpeedTime(1000000);
        s.setSpeedSectors(static_cast<std::uint32_t>(
            config_.sectorsPerSecond * static_cast<std::uint64_t>(1000 + jitter) / 1000));
    }
    // Anticipates the failure that advanceTo will mark at the phase end.
    const bool failedNow = p.failed || (finished && p.failing && p.stopAt < p.work);
    if (isEraseJob(jobCode_)) {
        const std::uint64_t pass = p.passSectors ? p.passSectors : 1;
        const int passes = passesOf(jobCode_);
        std::uint64_t loop = done / pass;
        std::uint64_t within = done % pass;
        // At the end, done equals every pass. For example, pass 1000, 3 passes and done 3000 show
        // as pass index 2 fully written.
        if (loop >= static_cast<std::uint64_t>(passes)) {
            loop = static_cast<std::uint64_t>(passes - 1);
            within = pass;
        }
        // Shows no erase progress while drives are still being detected.
        if (stage_ == kStageDetect) loop = within = 0;
        s.setEraseDone(within);
        s.setEraseLoop(static_cast<std::uint8_t>(loop));
        s.setErasePattern(patternOf(static_cast<int>(loop)));
        s.setEraseResult(
            !finished ? DeviceStatus::kEraseRunning
                      : (failedNow ? DeviceStatus::kEraseFailed : DeviceStatus::kErasePassed));
    } else {
        s.setCopyDone(done);
        s.setCopyTotal(jobCode_ == kJobScan ? p.drive.sectorCount : copyTotal_);
    }
    if (finished && failedNow) s.setFailed(1);
    return s;
}

DeviceInfo SimJobModel::deviceInfo(int port) {
    service();
    DeviceInfo d;
    if (port < 0 || port >= static_cast<int>(ports_.size())) return d;
    const Port& p = ports_[static_cast<std::size_t>(port)];
    // A drive is known once it has powered up and been identified.
    if (!p.drive.present || (jobCode_ != 0 && stage_ == kStageDetect)) return d;
    d.setSectorCount(p.drive.sectorCount);
    d.setSectorSize(p.drive.sectorSize);
    d.setModel(p.drive.model);
    d.setVersion(p.drive.firmware);
    d.setSerialNo(p.drive.serial);
    return d;
}

MachineStatus SimJobModel::status() {
    service();
    MachineStatus s;
    // "GET ID" has no separate detection: identifying the drives is its working stage.
    s.setJob(jobCode_, jobCode_ == kJobGetId && stage_ == kStageDetect
                           ? static_cast<std::uint8_t>(kStageCopy)
                           : stage_);
    std::uint32_t taking = 0, passed = 0, failed = 0;
    for (const Port& p : ports_) {
        if (!p.takesPart) continue;
        ++taking;
        // Only ports whose run is over count as passed or failed.
        if (p.done) (p.failed ? failed : passed) += 1;
    }
    s.setNumber(0, taking);
    s.setNumber(1, passed);
    s.setNumber(2, failed);
    s.setLogRange(log_.startNo(), log_.qty());
    return s;
}

void SimJobModel::setDrive(int port, const SimDrive& drive) {
    if (port < 0 || port >= static_cast<int>(ports_.size())) return;
    // Changes the drive but not takesPart, so a running job keeps its plan and new sizes apply
    // from the next phase.
    ports_[static_cast<std::size_t>(port)].drive = drive;
}

void SimJobModel::removeDrive(int port) {
    if (port < 0 || port >= static_cast<int>(ports_.size())) return;
    ports_[static_cast<std::size_t>(port)].drive = SimDrive{};
}

const SimDrive& SimJobModel::drive(int port) const {
    // Out-of-range ports share one empty drive.
    static const SimDrive kNone{};
    if (port < 0 || port >= static_cast<int>(ports_.size())) return kNone;
    return ports_[static_cast<std::size_t>(port)].drive;
}

}  // namespace mx40d::sim
