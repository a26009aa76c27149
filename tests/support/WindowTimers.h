#pragma once

#include <cstdint>

#include "base/Clock.h"
#include "shell/ui/Mx40d_main.h"

// The main window's timers as they would fire, on the fake clock, for windows made with
// `realTimers = false`.
namespace mx40d::testing {

// One turn of the event loop inside a blocking wait: 10 ms pass, the receive pump and the
// protocol step fire.
inline void pumpWindow(ui::TForm_MX40D& w, FakeClock& clock) {
    clock.advance(10);
    if (w.timer(1).enabled()) w.Timer1Timer();
    if (w.timer(2).enabled()) w.Timer2Timer();
}

// `ms` of the window's life: its timers as they are enabled, the start-up sequencer's every
// 200 ms.
inline void runWindow(ui::TForm_MX40D& w, FakeClock& clock, std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += 10) {
        pumpWindow(w, clock);
        if (w.timer(3).enabled() && clock.nowMs() % 200 == 0) w.Timer3Timer();
    }
}

}  // namespace mx40d::testing
