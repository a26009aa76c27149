#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "protocol/Commands.h"
#include "protocol/DeviceRecords.h"
#include "sim/SimCommandServer.h"
#include "sim/SimConfig.h"
#include "sim/SimJobModel.h"
#include "sim/SimLink.h"
#include "sim/SimLog.h"
#include "store/LogRecord.h"

// A simulated duplicator or eraser: the machine's side of the wire, made of one part per role:
// the link and its faults (SimLink), the command server (SimCommandServer), the job model
// with its drives (SimJobModel) and the job log (SimLog).
//
// The host writes 65-byte reports (HidDevice::writeReport) and reads 65-byte reports
// (HidDevice::readReport); SimHidBackend connects those calls to hostWrite() and hostRead().
// The machine reassembles each command frame, checks its additive checksum (a bad frame gets
// no answer, like any malformed command) and answers with an answer frame carrying the check
// value the host expects for that command.
//
// Time comes only from the Clock. Nothing runs on its own: whenever the host touches the
// machine, or a test calls service(), the machine brings its job up to clock.nowMs(). With a
// FakeClock a test advances minutes of a job in microseconds.
//
// Link model: the link carries `reportsPerMs` reports per millisecond in each direction. A
// command is complete when its last report has crossed the link; the answer is ready
// `answerLatencyUs` later and its reports become readable one by one at the link's pace. At one
// report per millisecond and no latency, a 0x80 command (one report) sent at t answers with
// 264 bytes in five reports readable at t+2 .. t+6 ms.
namespace mx40d::sim {

// The stages the machine reports in status byte 3 are JobStage (protocol/WireLayout.h); a
// "GET ID" job reports its detection stage as kStageCopy. Port states are PortState
// (protocol/Jobs.h).

class SimMachine {
  public:
    SimMachine(const Clock& clock, SimMachineConfig config);

    const SimMachineConfig& config() const { return config_; }

    // ---- The host side (called by SimHidBackend's device handles) ----
    // Takes one 65-byte report from the host. Reports that are not part of a well-formed
    // message are dropped.
    void hostWrite(const std::uint8_t* report);
    // The clock millisecond from which the next report to the host can be read (its due
    // time rounded up); HidDevice::kNoReportDue when none is on the way.
    std::int64_t nextReportDueMs() const;
    // The same for the report that ends the message now on the way (index equal to count);
    // the last report queued when none does.
    std::int64_t messageEndDueMs() const;
    // Hands over the next answer report that has crossed the link by now; false when none.
    bool hostRead(std::uint8_t* report);
    // Answer reports queued, whether or not they have crossed the link yet.
    std::size_t pendingReports() const { return link_.pendingReports(); }
    // Drops everything in flight both ways (the machine was unplugged).
    void dropLink();
    // Called when a fault unplugs the machine; SimHidBackend sets it.
    std::function<void()> onUnplug;

    // ---- Time ----
    // Brings the job up to the clock's time. Host reads and writes do it too.
    void service();

    // ---- Front panel ----
    // Starts a job as the machine's own buttons would: any job code the machine knows
    // (1..10, 16, 20, 26, 30..35). False when a job runs already or the code is unknown.
    bool startJob(std::uint8_t jobCode);
    bool finishJob();  // at stage 4: the job ends, the machine is idle
    bool nextRun();    // at stage 4: another run of the same job
    bool stopJob();    // while a job runs: the run ends now, unfinished ports fail
    // The running job (0 idle) and its stage, brought up to the clock first.
    std::uint8_t jobCode() {
        service();
        return jobs_.jobCode();
    }
    std::uint8_t stage() {
        service();
        return jobs_.stage();
    }

    // ---- Drives ----
    void setDrive(int port, const SimDrive& drive);  // port 0-based
    void removeDrive(int port);
    const SimDrive& drive(int port) const;
    int ports() const { return config_.ports; }

    // ---- What the machine shows ----
    // (Each brings the job up to the clock first.)
    MachineStatus status();
    DeviceStatus deviceStatus(int port);  // port 0-based; wire layout
    DeviceInfo deviceInfo(int port);
    const std::string& nickname() const { return server_.nickname(); }
    LocalTime machineClock() const;

    // ---- Job log (each brings the job up to the clock first) ----
    std::uint32_t logStartNo();
    std::uint32_t logQty();
    // The record with this number, or nullptr when the machine does not hold it.
    const LogRecord* logRecord(std::uint32_t number);
    // Appends a record, numbering it as the next one.
    void appendLogRecord(LogRecord record);
    // Empties the log and restarts its counter at `startNo`.
    void resetLog(std::uint32_t startNo);

    // ---- Faults ----
    // The next answer to `commandCode` (or to any command with kAnyCommand) gets `kind`.
    // Faults queue up and are used in the order injected. `param` is the delay of
    // LateAnswer or the gap of SplitAnswer in ms; 0 takes the default. The answer to a data
    // block (nickname or clock) takes faults injected under '#' (or kAnyCommand). A command
    // that gets no answer anyway (malformed) leaves the faults waiting.
    // `subCode` narrows a fault for "W" to one of its sub-codes (its first payload byte);
    // -1 matches every "W".
    void injectFault(int commandCode, FaultKind kind, std::int64_t param = 0, int subCode = -1);
    // While set, a request for this log record is refused (status 1, no record) as for a
    // record the machine does not hold.
    void refuseLogRecord(std::uint32_t number, bool refuse);
    std::size_t pendingFaults() const { return link_.pendingFaults(); }

    // ---- Counters ----
    using Counters = SimCounters;
    const Counters& counters() const { return counters_; }

    // The answer frame the machine would send to `frame` now, without a fault and without
    // touching the link; empty when the frame gets no answer. For tests and benchmarks.
    std::vector<std::uint8_t> answerTo(const std::uint8_t* frame, std::size_t size);

  private:
    SimMachineConfig config_;
    SimCounters counters_;
    MachineClock machineClock_;
    SimLog log_;
    SimJobModel jobs_;
    SimCommandServer server_;
    SimLink link_;
};

}  // namespace mx40d::sim
