#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "hid/ReportCodec.h"
#include "sim/SimConfig.h"

// A simulated machine's end of the wire: the host's reports joined into messages and the
// machine's answers cut into reports (the report codec of hid), both at the link's pace, and
// the faults injected into the answers.
//
// The link carries `reportsPerMs` reports per millisecond in each direction. A message is
// complete when its last report has crossed the link; the answer is ready `answerLatencyUs`
// later and its reports become readable one by one at the link's pace.
namespace mx40d::sim {

class SimLink {
  public:
    SimLink(const Clock& clock, const SimMachineConfig& config, SimCounters& counters);

    // A whole message from the host, and when its last report crossed the link.
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::int64_t arrivedNs = 0;
    };
    // Takes one 65-byte report from the host; a message once its last report is in. Reports
    // that are not part of a well-formed message are dropped (and counted as rejected).
    std::optional<Message> hostWrite(const std::uint8_t* report);
    // Hands over the next answer report that has crossed the link by now; false when none.
    bool hostRead(std::uint8_t* report);
    // The clock millisecond from which the next report can be read, and the same for the
    // report that ends the message on the way (the last queued when none does);
    // HidDevice::kNoReportDue when none is on the way.
    std::int64_t nextReportDueMs() const;
    std::int64_t messageEndDueMs() const;
    std::size_t pendingReports() const { return out_.size(); }
    // Drops everything in flight both ways.
    void drop();

    // Queues the answer to a message that arrived at `arrivedNs`, with the next fault that
    // matches the command (or one drawn at random). False when the fault unplugs the machine.
    bool queueAnswer(std::vector<std::uint8_t> frame, int commandCode, int subCode,
                     std::int64_t arrivedNs);

    void injectFault(int commandCode, FaultKind kind, std::int64_t param, int subCode);
    std::size_t pendingFaults() const { return faults_.size(); }

  private:
    struct Fault {
        int command;
        FaultKind kind;
        std::int64_t param;
        int sub = -1;
    };
    struct OutReport {
        std::int64_t dueNs;
        hidreport::Report bytes;
    };
    std::int64_t nowNs() const { return clock_.nowMs() * 1000000; }
    bool drawFault(int commandCode, int subCode, Fault& fault);
    // Queues the reports of one message, each one report's time after the one before.
    void queueReports(const std::uint8_t* message, std::size_t size, std::int64_t& readyNs,
                      std::int64_t gapNs);

    const Clock& clock_;
    const SimMachineConfig& config_;
    SimCounters& counters_;
    std::int64_t perReportNs_ = 1000000;
    std::int64_t inFreeNs_ = 0;   // when the host's next report can be in
    std::int64_t outFreeNs_ = 0;  // when the machine's next report can be out
    std::vector<std::uint8_t> inMsg_;
    int inCount_ = 0;
    int inNext_ = 0;
    std::deque<OutReport> out_;
    std::deque<Fault> faults_;
    std::uint64_t faultRng_;
};

}  // namespace mx40d::sim
