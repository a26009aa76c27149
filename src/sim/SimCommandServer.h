#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Commands.h"
#include "sim/SimConfig.h"
#include "sim/SimJobModel.h"
#include "sim/SimLog.h"

// What a simulated machine answers: each command frame the host sends read and answered as a
// duplicator or an eraser answers it (machine information, machine data, status, log records,
// device records, job requests), and the data blocks that "W" 5 and "W" 12 announce. A frame
// that is not well formed gets no answer.
namespace mx40d::sim {

class SimCommandServer {
  public:
    SimCommandServer(const SimMachineConfig& config, MachineClock& clock, SimJobModel& jobs,
                     SimLog& log, SimCounters& counters);

    // The answer to a message from the host, and the command and "W" sub-code it answers
    // (faults are chosen by them; a data block answers under '#'). Empty when the message
    // gets no answer.
    struct Answer {
        std::vector<std::uint8_t> frame;
        int commandCode = 0;
        int subCode = -1;
    };
    Answer answer(const std::uint8_t* message, std::size_t size);
    // The answer to a command frame, or empty; nothing else changes. For tests.
    std::vector<std::uint8_t> answerCommandFrame(const std::uint8_t* frame, std::size_t size);
    // A data block no longer follows (the link was dropped).
    void forgetBlock() { blockExpected_ = 0; }

    const std::string& nickname() const { return nickname_; }
    const std::vector<BoardInfo>& boards() const { return boards_; }

  private:
    std::vector<std::uint8_t> answerCommand(std::uint8_t code, const std::uint8_t* payload, int n);
    std::vector<std::uint8_t> answerBlock(const std::uint8_t* data, int m);
    std::vector<std::uint8_t> machineInfoPayload() const;
    std::vector<std::uint8_t> machineData(const std::uint8_t* payload, int n, bool& answered);
    std::vector<std::uint8_t> deviceRecords(std::uint8_t code, const std::uint8_t* payload, int n);
    std::uint8_t jobRequest(std::uint8_t request);

    const SimMachineConfig& config_;
    MachineClock& clock_;
    SimJobModel& jobs_;
    SimLog& log_;
    SimCounters& counters_;
    std::vector<BoardInfo> boards_;
    std::string nickname_;
    // A data block announced by "W" 5 (nickname) or "W" 12 (clock); 0 when none.
    std::uint8_t blockExpected_ = 0;
};

}  // namespace mx40d::sim
