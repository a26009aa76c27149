#pragma once

#include <QApplication>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// The boundary of the monitor's own handlers. An exception that escapes a timer handler, a
// slot or a start-up step is shown in the standard exception box (the application's name as
// its caption, the exception's text) and the event loop goes on; Qt does not carry exceptions
// through its own frames, so each handler the monitor connects runs inside such a boundary.
namespace mx40d::ui {

// The box that shows an exception; replaced by tests.
using ExceptionBox = std::function<void(const std::string& caption, const std::string& text)>;
ExceptionBox& exceptionBox();

// The text of the exception being handled ("Unknown exception" for one that is not a
// std::exception).
std::string currentExceptionText();

// Shows the exception being handled: in its box, one at a time (one that comes while its box
// is open, as a handler run from the box's own event loop throws again, goes to the standard
// error stream only). Called from a catch block.
void showCurrentException() noexcept;

// Runs `f`; an exception it throws is shown and goes no further. False when one was thrown.
template <class F>
bool runGuarded(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        showCurrentException();
        return false;
    }
}

// A handler for connect() with the boundary around every call. It takes the signal's
// arguments when it can, or none.
template <class F>
auto guarded(F f) {
    return [f = std::move(f)](auto&&... args) mutable {
        runGuarded([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        });
    };
}

// The application of the monitor's programs: an exception that escapes a handler the monitor
// did not guard is shown at the event loop's last frame, and the loop goes on.
class MonitorApplication final : public QApplication {
  public:
    MonitorApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace mx40d::ui
