#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "protocol/Commands.h"
#include "protocol/MachineInfo.h"

// What the engine passes up to its owner: one type per event, each with its payload typed and
// its code (kCode) as the machine's vocabulary names it, which the debug files show. A
// receiver visits the variant; no receiver casts a payload.
namespace mx40d {

namespace engine {

// Start-up has read the machine: its information record is complete. The number is 4.
struct MachineInfoRead {
    static constexpr int kCode = kEventMachineInfo;
    int number;
    MachineInfo& info;
};
// The clock setting sequence has ended (also when the machine refused it).
struct ClockSet {
    static constexpr int kCode = kEventClockSet;
};
// A full pass over the device records is complete.
struct DevicePass {
    static constexpr int kCode = kEventDevicePass;
};
// An "R" job request was answered: its answer frame.
struct JobAnswered {
    static constexpr int kCode = kEventJobAnswer;
    const std::uint8_t* frame;
    int size;
};
// A status block was polled (numbers big-endian, as on the wire).
struct StatusPolled {
    static constexpr int kCode = kEventStatus;
    MachineStatus status;
};
// Device records of a "D" answer (a DeviceStatus and a DeviceInfo each) or of an "E" answer
// (a DeviceStatus each).
struct DeviceInfoRead {
    static constexpr int kCode = kEventDeviceInfo;
    DeviceBlockEvent block;
};
struct DeviceStatusRead {
    static constexpr int kCode = kEventDeviceStatus;
    DeviceBlockEvent block;
};
// A log record the machine kept refusing was passed over.
struct LogRecordPassedOver {
    static constexpr int kCode = kEventLogRecordPassedOver;
    std::uint32_t number;
};

}  // namespace engine

using EngineEvent = std::variant<engine::MachineInfoRead, engine::ClockSet, engine::DevicePass,
                                 engine::JobAnswered, engine::StatusPolled, engine::DeviceInfoRead,
                                 engine::DeviceStatusRead, engine::LogRecordPassedOver>;

// The event's code.
inline int eventCode(const EngineEvent& e) {
    return std::visit([](const auto& x) { return std::decay_t<decltype(x)>::kCode; }, e);
}

}  // namespace mx40d
