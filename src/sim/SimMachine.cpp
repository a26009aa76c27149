/*
 * Builds a simulated machine from its parts and passes each outside call to the part that owns it.
 * A host write goes from the link, which reassembles a message, to the command server, which
 * builds the answer frame, and back to the link, which queues the frame for paced reading. Host
 * reads and writes, log reads and answerTo first call service() so the job model catches up with
 * the clock. The other calls here pass straight on to their part. log_ keeps a reference to
 * config_, so config_ must be built before it, and the member order guarantees that.
 */
#include "sim/SimMachine.h"

#include <algorithm>
#include <utility>

namespace mx40d::sim {

namespace {

// The configuration as the machine takes it: at most 512 ports, boards of at least one port,
// a link that carries something, feature bits by kind where none are given.
SimMachineConfig takenAs(SimMachineConfig c) {
    // Negative port counts become 0 and counts above 512 become 512.
    c.ports = std::clamp(c.ports, 0, 512);
    c.portsPerBoard = std::max(c.portsPerBoard, 1);
    // Written as a negated test so that NaN, which fails every comparison, is caught along with
    // zero and negative rates; all three become one report per millisecond.
    if (!(c.reportsPerMs > 0.0)) c.reportsPerMs = 1.0;
    // A negative value means no feature bits were given: a duplicator gets 0x02 and any other kind
    // gets 0.
    if (c.featureBits < 0) c.featureBits = c.kind == kDuplicatorKind ? 0x02 : 0;
    return c;
}

}  // namespace

// takenAs runs in the initializer of config_, which is declared first, so log_ and every later
// part see the adjusted configuration.
SimMachine::SimMachine(const Clock& clock, SimMachineConfig config)
    : config_(takenAs(std::move(config))),
      machineClock_(clock),
      log_(config_),
      jobs_(machineClock_, config_, log_),
      server_(config_, machineClock_, jobs_, log_, counters_),
      link_(clock, config_, counters_) {
    // The made-up history draws after the made-up drives, from the same sequence.
    const int jobs = log_.prefill(config_.prefilledRecords, machineClock_.now(), jobs_.rng());
    // The job group number is one byte, so more than 255 prefilled jobs wrap, e.g. 300 becomes 44;
    // when no jobs were made, the job model's own number stays.
    if (jobs > 0) jobs_.setJobGroupNo(static_cast<std::uint8_t>(jobs));
}

// ---- the host side ----

void SimMachine::hostWrite(const std::uint8_t* report) {
    // The job is brought up to the clock before the report is taken, so the command sees the
    // machine's state at the moment it arrives.
    service();
    const std::optional<SimLink::Message> message = link_.hostWrite(report);
    // Nothing is returned while a message is still incomplete or when the report was dropped.
    if (!message) return;
    SimCommandServer::Answer a = server_.answer(message->bytes.data(), message->bytes.size());
    // An empty frame means the command gets no answer, so the host simply hears nothing.
    if (a.frame.empty()) return;
    if (link_.queueAnswer(std::move(a.frame), a.commandCode, a.subCode, message->arrivedNs)) return;
    // The machine went away once the command was in.
    dropLink();
    // dropLink runs before the callback, so the backend finds nothing in flight when it handles
    // the unplug.
    if (onUnplug) onUnplug();
}

bool SimMachine::hostRead(std::uint8_t* report) {
    service();
    return link_.hostRead(report);
}

std::int64_t SimMachine::nextReportDueMs() const {
    return link_.nextReportDueMs();
}

std::int64_t SimMachine::messageEndDueMs() const {
    return link_.messageEndDueMs();
}

// The server also forgets any data block under way, so a command after replugging is not taken as
// part of it.
void SimMachine::dropLink() {
    link_.drop();
    server_.forgetBlock();
}

// The request goes to the server without passing through the link, so no injected fault or pacing
// applies.
std::vector<std::uint8_t> SimMachine::answerTo(const std::uint8_t* frame, std::size_t size) {
    service();
    return server_.answerCommandFrame(frame, size);
}

void SimMachine::injectFault(int commandCode, FaultKind kind, std::int64_t param, int subCode) {
    link_.injectFault(commandCode, kind, param, subCode);
}

// ---- the job, its drives and what shows them ----

void SimMachine::service() {
    jobs_.service();
}

bool SimMachine::startJob(std::uint8_t jobCode) {
    return jobs_.startJob(jobCode);
}

bool SimMachine::finishJob() {
    return jobs_.finishJob();
}

bool SimMachine::nextRun() {
    return jobs_.nextRun();
}

bool SimMachine::stopJob() {
    return jobs_.stopJob();
}

void SimMachine::setDrive(int port, const SimDrive& drive) {
    jobs_.setDrive(port, drive);
}

void SimMachine::removeDrive(int port) {
    jobs_.removeDrive(port);
}

const SimDrive& SimMachine::drive(int port) const {
    return jobs_.drive(port);
}

MachineStatus SimMachine::status() {
    return jobs_.status();
}

DeviceStatus SimMachine::deviceStatus(int port) {
    return jobs_.deviceStatus(port);
}

DeviceInfo SimMachine::deviceInfo(int port) {
    return jobs_.deviceInfo(port);
}

LocalTime SimMachine::machineClock() const {
    return machineClock_.now();
}

// ---- the log ----

std::uint32_t SimMachine::logStartNo() {
    service();
    return log_.startNo();
}

std::uint32_t SimMachine::logQty() {
    service();
    return log_.qty();
}

const LogRecord* SimMachine::logRecord(std::uint32_t number) {
    service();
    return log_.record(number);
}

// Unlike the log reads, appends, resets and refusals do not service the job first.
void SimMachine::appendLogRecord(LogRecord record) {
    log_.append(std::move(record));
}

void SimMachine::resetLog(std::uint32_t startNo) {
    log_.reset(startNo);
}

void SimMachine::refuseLogRecord(std::uint32_t number, bool refuse) {
    log_.refuse(number, refuse);
}

}  // namespace mx40d::sim
