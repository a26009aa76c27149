#pragma once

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
// record's size (1632).
struct LogRecordAdded {
    static constexpr int kCode = 31;
    int number;
    const MachineInfo& info;
};

}  // namespace window_event

using MachineEvent = std::variant<window_event::OnLine, window_event::ClockSet,
                                  window_event::OffLine, window_event::LogRecordAdded>;

// The event's code.
inline int eventCode(const MachineEvent& e) {
    return std::visit([](const auto& x) { return std::decay_t<decltype(x)>::kCode; }, e);
}

}  // namespace mx40d
