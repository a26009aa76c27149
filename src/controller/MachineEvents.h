#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "protocol/MachineInfo.h"

// What a machine controller tells the main window: one type per event, with its code as the
// machine table knows it (kCode) and its payload typed.
namespace mx40d {

namespace window_event {

// The machine is identified and read out (duplicators and erasers only): its record, and the
// number the engine gave (4).
struct OnLine {
    static constexpr int kCode = 1;
    int number;
    const MachineInfo& info;
};
// The machine's clock setting has ended.
struct ClockSet {
    static constexpr int kCode = 2;
};
// The controller was disconnected.
struct OffLine {
    static constexpr int kCode = 3;
};
// A log record was stored; lastStoredLogNo of the record is updated. The number is the
// record's size (1632). The record's bytes and its place in the machine's log database come
// with it, for what is derived from the database (the drive index).
struct LogRecordAdded {
    static constexpr int kCode = 31;
    int number;
    const MachineInfo& info;
    const std::uint8_t* record = nullptr;
    std::uint64_t place = 0;
};

}  // namespace window_event

using MachineEvent = std::variant<window_event::OnLine, window_event::ClockSet,
                                  window_event::OffLine, window_event::LogRecordAdded>;

// The event's code.
inline int eventCode(const MachineEvent& e) {
    return std::visit([](const auto& x) { return std::decay_t<decltype(x)>::kCode; }, e);
}

}  // namespace mx40d
