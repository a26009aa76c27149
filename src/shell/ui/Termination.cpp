/*
 * Turns SIGTERM, SIGHUP and SIGINT into a close of one window on the Qt event loop through a pipe:
 * the handler only writes a byte, and a socket notifier on the read end, owned by the window, runs
 * `beforeClose` and the close.
 */
#include "shell/ui/Termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>

namespace mx40d::ui {

namespace {

int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t signalled = 0;

// Only what is safe in a signal handler: a byte into the pipe the event loop watches.
extern "C" void onTermination(int signal) {
    // Once one signal has been taken, the next restores the default action and raises it again, so
    // the process ends at once.
    if (signalled != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
}

}  // namespace

void closeOnTermination(QWidget* window, std::function<void()> beforeClose) {
    // Only the first call sets anything up; a later call, or a failed pipe, returns without
    // effect.
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window,
                     [window = QPointer<QWidget>(window), beforeClose = std::move(beforeClose)] {
                         char byte;
                         // The read end is non-blocking, so this drains every queued byte and
                         // stops once the pipe is empty.
                         while (::read(wakeFds[0], &byte, 1) > 0) {
                         }
                         if (!window) return;
                         if (beforeClose) beforeClose();
                         window->close();
                     });
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(s, &action, nullptr);
}

}  // namespace mx40d::ui
