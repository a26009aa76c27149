/*
 * Models a simulated machine's HID link in nanoseconds over a millisecond clock. Host reports are
 * paced into arrival times and joined into messages, and answers are cut into reports that become
 * readable one report time apart. inFreeNs_ and outFreeNs_ hold when each direction is next free,
 * so reports sent in bursts queue behind each other. Before an answer is queued, a matching
 * injected fault or a random one may suppress, delay, alter, split, duplicate or precede it, or
 * drop all traffic.
 */
#include "sim/SimLink.h"

#include <algorithm>
#include <cmath>

#include "hid/HidBackend.h"
#include "protocol/Frames.h"
#include "sim/SimRandom.h"

namespace mx40d::sim {

namespace {

// A host message that grows past this size is dropped whole.
constexpr std::size_t kMaxHostMessage = 8192;
// The machine's output queue; what does not fit is lost, as in a full HID input queue.
constexpr std::size_t kMaxQueuedReports = 4096;
// Used when a late or split fault carries no positive parameter.
constexpr std::int64_t kDefaultLateMs = 7000;
constexpr std::int64_t kDefaultSplitGapMs = 25;

// The first clock millisecond at or after `ns`.
std::int64_t ceilMs(std::int64_t ns) {
    // For example, 1,000,001 ns gives 2 ms and 2,000,000 ns gives 2 ms.
    return ns / 1000000 + (ns % 1000000 > 0 ? 1 : 0);
}

}  // namespace

// For example, 4 reports per ms gives 250,000 ns per report. A non-positive rate is taken as 1 per
// ms.
SimLink::SimLink(const Clock& clock, const SimMachineConfig& config, SimCounters& counters)
    : clock_(clock),
      config_(config),
      counters_(counters),
      perReportNs_(std::max<std::int64_t>(
          1, std::llround(1e6 / (config.reportsPerMs > 0.0 ? config.reportsPerMs : 1.0)))),
      faultRng_(config.seed ^ 0xF00DFACEu) {}

std::optional<SimLink::Message> SimLink::hostWrite(const std::uint8_t* report) {
    // Three reports written at clock 0 with 250,000 ns each arrive at 250k, 500k and 750k ns.
    const std::int64_t arrived = std::max(nowNs(), inFreeNs_) + perReportNs_;
    inFreeNs_ = arrived;
    const hidreport::Piece piece = hidreport::read(report);
    const auto drop = [this] {
        inMsg_.clear();
        inNext_ = 0;
        ++counters_.rejected;
        return std::nullopt;
    };
    // The host's reports, in order, of one message at a time.
    if (piece.kind != hidreport::kHostKind || !piece.meaningful(255) || piece.index > piece.count)
        return drop();
    // Index 1 always starts over and discards any partial message. Any other index must come next
    // in sequence with the same count.
    if (piece.index == 1) {
        inMsg_.clear();
        inCount_ = piece.count;
        inNext_ = 1;
    } else if (piece.index != inNext_ || piece.count != inCount_) {
        return drop();
    }
    if (inMsg_.size() + static_cast<std::size_t>(piece.length) > kMaxHostMessage) return drop();
    inMsg_.insert(inMsg_.end(), piece.data, piece.data + piece.length);
    ++inNext_;
    if (!piece.last()) return std::nullopt;
    Message m;
    m.bytes.swap(inMsg_);
    m.arrivedNs = arrived;
    // Resetting the index makes a later non-first report without a new start get rejected.
    inNext_ = 0;
    return m;
}

bool SimLink::hostRead(std::uint8_t* report) {
    // Reports leave only in queue order, and only once due.
    if (out_.empty() || out_.front().dueNs > nowNs()) return false;
    std::copy(out_.front().bytes.begin(), out_.front().bytes.end(), report);
    out_.pop_front();
    return true;
}

std::int64_t SimLink::nextReportDueMs() const {
    return out_.empty() ? HidDevice::kNoReportDue : ceilMs(out_.front().dueNs);
}

std::int64_t SimLink::messageEndDueMs() const {
    if (out_.empty()) return HidDevice::kNoReportDue;
    std::int64_t ns = out_.back().dueNs;
    // Finds the first queued report that ends a message. If the queue was cut short, the last
    // queued report is used instead.
    for (const OutReport& r : out_) {
        if (hidreport::read(r.bytes.data()).last()) {
            ns = r.dueNs;
            break;
        }
    }
    return ceilMs(ns);
}

// Pacing times and pending faults are kept.
void SimLink::drop() {
    out_.clear();
    inMsg_.clear();
    inNext_ = 0;
}

void SimLink::injectFault(int commandCode, FaultKind kind, std::int64_t param, int subCode) {
    faults_.push_back({commandCode, kind, param, subCode});
}

bool SimLink::drawFault(int commandCode, int subCode, Fault& fault) {
    // Injected faults are used in injection order. The first match is removed, and a negative sub
    // matches any sub-code.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((it->command == kAnyCommand || it->command == commandCode) &&
            (it->sub < 0 || it->sub == subCode)) {
            fault = *it;
            faults_.erase(it);
            return true;
        }
    }
    // Random faults never unplug, are chosen from the configured kind mask and have parameter 0,
    // so defaults apply.
    if (config_.randomFaultRate > 0.0 && unitDraw(faultRng_) < config_.randomFaultRate) {
        int kinds[kFaultKindCount];
        int count = 0;
        for (int k = 0; k < kFaultKindCount; ++k)
            if (k != static_cast<int>(FaultKind::UnplugMidCommand) &&
                (config_.randomFaultKinds >> k & 1u))
                kinds[count++] = k;
        if (count == 0) return false;
        fault = {commandCode,
                 static_cast<FaultKind>(kinds[splitMix(faultRng_) % static_cast<unsigned>(count)]),
                 0};
        return true;
    }
    return false;
}

void SimLink::queueReports(const std::uint8_t* message, std::size_t size, std::int64_t& readyNs,
                           std::int64_t gapNs) {
    hidreport::cutMessage(message, static_cast<int>(size), hidreport::kMachineKind,
                          [&](const hidreport::Report& r) {
                              // Reports beyond the cap are lost without moving the link's free
                              // time.
                              if (out_.size() >= kMaxQueuedReports) return;
                              OutReport o{std::max(readyNs, outFreeNs_) + perReportNs_, r};
                              outFreeNs_ = o.dueNs;
                              // With a gap, every following report waits the gap after the one
                              // before, spreading the whole answer.
                              if (gapNs) readyNs = o.dueNs + gapNs;
                              out_.push_back(o);
                          });
}

bool SimLink::queueAnswer(std::vector<std::uint8_t> frame, int commandCode, int subCode,
                          std::int64_t arrivedNs) {
    // Answer latency is counted from when the last report arrived.
    std::int64_t ready = arrivedNs + config_.answerLatencyUs * 1000;
    std::int64_t gapNs = 0;
    int copies = 1;
    Fault fault{};
    if (drawFault(commandCode, subCode, fault)) {
        ++counters_.faults;
        ++counters_.faultsByKind[static_cast<std::size_t>(fault.kind)];
        switch (fault.kind) {
            case FaultKind::NoAnswer:
                // Nothing is queued and nothing counts as an answer, yet the caller sees success.
                return true;
            case FaultKind::UnplugMidCommand:
                // Drops traffic both ways. The false return tells the caller the machine is gone.
                drop();
                return false;
            case FaultKind::LateAnswer:
                ready += (fault.param > 0 ? fault.param : kDefaultLateMs) * 1000000;
                break;
            case FaultKind::CorruptCheck:
                // These alterations touch the first or last byte, so the frame must not be empty.
                frame.back() ^= 0xFF;
                break;
            case FaultKind::WrongLength:
                frame.pop_back();
                break;
            case FaultKind::WrongHeader:
                frame[0] = '$';
                break;
            case FaultKind::SplitAnswer:
                gapNs = (fault.param > 0 ? fault.param : kDefaultSplitGapMs) * 1000000;
                break;
            case FaultKind::DuplicateAnswer:
                copies = 2;
                break;
            case FaultKind::RuntAnswer: {
                // A message of three bytes just ahead of the answer.
                const std::uint8_t runt[3] = {kAnswerStart, 0, 0};
                // Gap 0 leaves `ready` unchanged, and outFreeNs_ puts the answer right after the
                // runt.
                queueReports(runt, sizeof runt, ready, 0);
                break;
            }
        }
    }
    ++counters_.answers;
    // A duplicate follows the first copy through outFreeNs_.
    for (int c = 0; c < copies; ++c)
        queueReports(frame.data(), frame.size(), ready, gapNs);
    return true;
}

}  // namespace mx40d::sim
