#include "shell/HeadlessWindow.h"

#include <algorithm>

#include "shell/MachineHub.h"
#include "shell/MonitorCore.h"

namespace mx40d {

void HeadlessWindow::showMessage(const std::string& caption, const std::string& text) {
    messages.emplace_back(caption, text);
    if (onMessage) onMessage();
}

void HeadlessWindow::tick() {
    std::int64_t left = kTickMs;
    MachineHub* h = core != nullptr ? (timersRunning_ ? &core->hub() : nullptr) : hub;
    if (serveAnswersAtOnce && h != nullptr) {
        // Up to the tick, each answer of a catching-up machine is served when it is due. A
        // serve that leaves something due at once made no progress: the timers take over.
        for (int turn = 0; turn < kMaxServesPerTick; ++turn) {
            const std::optional<std::int64_t> due = h->nextServiceDueMs();
            if (!due) break;
            const std::int64_t wait = std::max<std::int64_t>(0, *due - clock_.nowMs());
            if (wait >= left) break;
            clock_.advance(wait);
            left -= wait;
            h->serveArrived();
            ++serves;
            const std::optional<std::int64_t> next = h->nextServiceDueMs();
            if (next && *next <= clock_.nowMs()) {
                ++stalls;
                break;
            }
        }
    }
    clock_.advance(left);
    ++pumps;
    if (onPump) onPump();
    if (core != nullptr) {
        // The same handlers the window's timers and hot-plug watch call.
        if (timersRunning_) {
            core->timer1();
            core->timer2();
        }
        core->hotplugReady();
        return;
    }
    if (hub == nullptr) return;
    hub->onTimer1();
    hub->onTimer2();
    hub->pollHotplug(hotplug_);
}

void HeadlessWindow::run(std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += kTickMs)
        tick();
}

bool HeadlessWindow::startUp() {
    if (core != nullptr) {
        while (!core->startupDone()) {
            const MonitorCore::StartupTick t = core->timer3();
            if (t.closeWindow) return false;
            if (t.startTimers) timersRunning_ = true;
            if (core->startupDone()) break;
            run(MonitorCore::kTimer3Ms);
        }
        return true;
    }
    hotplug_.poll([](const HotplugEvent&) {});
    if (hub == nullptr || !hub->loadRegistry()) return false;
    hub->registerAndScan();
    return true;
}

}  // namespace mx40d
