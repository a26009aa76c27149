#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/DeviceRecords.h"
#include "sim/SimConfig.h"
#include "sim/SimLog.h"

// What a simulated machine does with its drives: the job that runs, its stages on the clock,
// each port's progress, passes, patterns and result, the records each run leaves in the log,
// and the status block and device records that show it.
//
// Time comes only from the clock: service() brings the job up to the clock's time, and every
// call that shows something calls it first. With a FakeClock a test advances minutes of a job
// in microseconds.
namespace mx40d::sim {

class SimJobModel {
  public:
    SimJobModel(const MachineClock& clock, const SimMachineConfig& config, SimLog& log);

    // The random numbers of drives, failures and the made-up history, in one sequence.
    std::uint64_t& rng() { return rng_; }
    // The job group number of the last job in the log (the next run takes the one after).
    void setJobGroupNo(std::uint8_t n) { jobGroupNo_ = n; }

    void service();
    bool startJob(std::uint8_t jobCode);
    bool finishJob();
    bool nextRun();
    bool stopJob();
    std::uint8_t jobCode() const { return jobCode_; }
    std::uint8_t stage() const { return stage_; }

    void setDrive(int port, const SimDrive& drive);
    void removeDrive(int port);
    const SimDrive& drive(int port) const;

    MachineStatus status();
    DeviceStatus deviceStatus(int port);
    DeviceInfo deviceInfo(int port);

  private:
    struct Port {
        SimDrive drive;
        std::uint8_t state = kPortNone;
        bool takesPart = false;
        bool failing = false;  // decided at the start of a run
        bool failed = false;
        bool stopped = false;           // cut short by "STOP"
        bool done = false;              // the run is over for this port
        double failFraction = 0.5;      // where in its work a failing port stops
        std::uint64_t work = 0;         // sectors this port moves in the current phase
        std::uint64_t stopAt = 0;       // sectors it moves before it stops (work, or less)
        std::uint64_t passSectors = 0;  // erase jobs: sectors of one pass
        std::int64_t finishedMs = 0;    // when it reaches stopAt
        std::uint32_t badSectors = 0;
        std::uint64_t firstBad = 0;
    };

    std::int64_t nowMs() const { return clock_.clock().nowMs(); }
    void beginRun();
    void enterPhase(std::uint8_t stage, std::int64_t atMs);
    void advanceTo(std::int64_t ms);
    std::uint64_t doneAt(const Port& p, std::int64_t ms) const;
    void endRun(std::int64_t atMs, bool stopped);
    void writeLog(std::int64_t atMs);

    const MachineClock& clock_;
    const SimMachineConfig& config_;
    SimLog& log_;
    std::uint64_t rng_;
    std::vector<Port> ports_;
    std::uint8_t jobCode_ = 0;
    std::uint8_t stage_ = kStageIdle;
    std::uint8_t jobGroupNo_ = 0;
    std::int64_t runStartMs_ = 0;
    std::int64_t phaseStartMs_ = 0;
    LocalTime runStartTime_{};
    std::uint64_t copyTotal_ = 0;
};

// Overwrite passes a job runs, a verify pass counted as one more; 1 for a job of one pass.
int passesOf(std::uint8_t jobCode);
// The data byte of an overwrite pass (from 0).
std::uint8_t patternOf(int pass);

}  // namespace mx40d::sim
