// For scale beside the monitor's idle figures (scripts/idle-cpu.sh): a bare Qt window whose
// only work is two 10 ms timers, like the main window's receive pump and protocol step.
//   bench_timer_floor [SECONDS]
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    QTimer pump, step;
    long ticks = 0;
    QObject::connect(&pump, &QTimer::timeout, [&ticks] { ++ticks; });
    QObject::connect(&step, &QTimer::timeout, [&ticks] { ++ticks; });
    pump.start(10);
    step.start(10);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec() == 0 && ticks > 0 ? 0 : 1;
}
