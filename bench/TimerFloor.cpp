// For scale beside the monitor's idle figures (scripts/idle-cpu.sh): a bare Qt window whose
// only work is two 10 ms timers, like the main window's receive pump and protocol step; or,
// with "poll", no Qt event loop: a loop that sleeps 10 ms at a time, the least any program
// woken a hundred times a second costs on this machine.
//   bench_timer_floor [SECONDS] [poll]
#include <poll.h>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (argc > 2 && std::strcmp(argv[2], "poll") == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
            ::poll(nullptr, 0, 10);
        return 0;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    QTimer pump, step;
    long ticks = 0;
    QObject::connect(&pump, &QTimer::timeout, [&ticks] { ++ticks; });
    QObject::connect(&step, &QTimer::timeout, [&ticks] { ++ticks; });
    pump.start(10);
    step.start(10);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec() == 0 && ticks > 0 ? 0 : 1;
}
