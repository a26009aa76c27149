#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "protocol/Commands.h"

// What a simulated machine is made of: its configuration, its drives, the faults it can put
// on its answers, its counters and its own clock. Shared by the parts of the simulated
// machine (SimMachine.h).
namespace mx40d::sim {

// A drive on one port.
struct SimDrive {
    bool present = false;
    std::string model;
    std::string firmware;
    std::string serial;
    std::uint64_t sectorCount = 0;
    std::uint16_t sectorSize = 512;
    std::uint32_t powerOnHours = 0;
    std::uint32_t powerCycles = 0;
    // The drive fails its next run whatever the failure rate says.
    bool failsNextRun = false;
};

struct SimMachineConfig {
    std::uint8_t kind = kDuplicatorKind;  // '3' duplicator, '5' eraser
    int ports = 8;                        // maxDeviceQty
    int portsPerBoard = 8;                // board summary; boards = ports / portsPerBoard, up
    int portsPerRow = 4;
    // The board list; empty means one made-up board per portsPerBoard ports.
    std::vector<BoardInfo> boards;
    std::string model = "MX40D-SIM";  // at most 20 bytes reach the wire
    std::string firmware = "v1.2.3";  // "v%d.%d.%d", at most 10 bytes
    std::string machineId = "SIM00001";
    std::string nickname = "Simulator";  // at most 56 bytes
    std::uint16_t bufferSize = 1024;     // systemTotalBufferSize
    std::uint8_t layoutKind = 1;         // 1: shown as port tiles
    // Feature bits; -1 means by kind: 0x02 (job buttons) for a duplicator, 0 for an eraser.
    int featureBits = -1;

    // "W" 12 and "W" 5: false makes the machine refuse to have its clock or nickname set.
    bool acceptsClock = true;
    bool acceptsNickname = true;

    // Job log.
    bool keepsLog = true;
    std::uint32_t logStartNo = 1;  // number of the first record the machine holds
    int prefilledRecords = 0;      // records made up at construction
    // The most records the machine holds; when full the oldest goes and the start moves on.
    // 0 means no limit.
    std::size_t logCapacity = 0;

    // Drives: when true every port starts with a made-up drive of `driveSectors` sectors.
    bool drivesInAllPorts = true;
    std::uint64_t driveSectors = 976773168;  // 500 GB of 512-byte sectors

    // Jobs.
    std::uint64_t sectorsPerSecond = 400000;  // per port, about 195 MiB/s
    std::int64_t detectMs = 2000;             // stage 1: drives power up and are identified
    double failureRate = 0.0;                 // chance that a port fails a run
    std::uint64_t seed = 1;                   // made-up drives, records, failures, faults

    // Link.
    double reportsPerMs = 1.0;
    std::int64_t answerLatencyUs = 0;
    // Random faults: the chance that an answer gets one, and which kinds may be drawn
    // (bit i = FaultKind i; unplugging is never drawn).
    double randomFaultRate = 0.0;
    std::uint32_t randomFaultKinds = 0x7F;
};

enum class FaultKind : int {
    NoAnswer = 0,    // the command is taken but never answered
    LateAnswer = 1,  // the answer comes `param` ms late (default 7000)
    // The last byte of the frame is inverted: its check value after "A", "B", "D", "E" and
    // 0x80; after "W" and "R", whose answers carry none, the last payload or status byte.
    CorruptCheck = 2,
    WrongLength = 3,      // the frame loses its last byte; L stays as it was
    WrongHeader = 4,      // byte 0 is '$' instead of '#'
    SplitAnswer = 5,      // the answer's reports come `param` ms apart (default 25)
    DuplicateAnswer = 6,  // the answer is sent twice, back to back
    // The machine goes away once the command is in (it has taken effect); no answer. The
    // backend reports the removal and every open handle fails from then on.
    UnplugMidCommand = 7,
    // A message of three bytes comes just ahead of the answer (never drawn at random).
    RuntAnswer = 8,
};
constexpr int kFaultKindCount = 9;
// Matches any command code in injectFault().
constexpr int kAnyCommand = -1;

// What the machine has done, for tests and benchmarks.
struct SimCounters {
    std::uint64_t commands = 0;                                 // well-formed commands taken
    std::uint64_t answers = 0;                                  // answer frames queued
    std::uint64_t rejected = 0;                                 // messages dropped as malformed
    std::uint64_t faults = 0;                                   // faults applied
    std::array<std::uint64_t, kFaultKindCount> faultsByKind{};  // the same, by FaultKind
    std::uint64_t logRecordsSent = 0;
};

// The machine's own clock: the PC's time when it was set, moved by what "W" 12 set it to.
class MachineClock {
  public:
    explicit MachineClock(const Clock& clock) : clock_(clock) {}
    LocalTime now() const {
        return civilFromSeconds(secondsFromCivil(clock_.localTime()) + offsetSeconds_);
    }
    void set(const LocalTime& t) {
        offsetSeconds_ = secondsFromCivil(t) - secondsFromCivil(clock_.localTime());
    }
    const Clock& clock() const { return clock_; }

  private:
    const Clock& clock_;
    std::int64_t offsetSeconds_ = 0;
};

// Machine failure codes written into the result byte of a log record.
constexpr std::uint8_t kResultCopyFailed = 0x21;
constexpr std::uint8_t kResultEraseFailed = 0x31;
constexpr std::uint8_t kResultStopped = 0x0F;
// The status of an answer the machine refuses.
constexpr std::uint8_t kStatusRefused = 1;

}  // namespace mx40d::sim
