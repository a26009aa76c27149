/*
 * showCurrentException is called from a catch block. It always writes the text to the standard
 * error stream, and shows the box only when no other box is open.
 */
#include "base/ui/Guarded.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <exception>
#include <iostream>

#include "base/ui/Latin1.h"

namespace mx40d::ui {

namespace {
// This one flag is shared by every call, so a nested exception skips the box.
bool showing = false;  // an exception box is open
}  // namespace

ExceptionBox& exceptionBox() {
    static ExceptionBox box = [](const std::string& caption, const std::string& text) {
        QMessageBox b(QMessageBox::Critical, fromLatin1(caption), fromLatin1(text),
                      QMessageBox::Ok);
        b.exec();
    };
    return box;
}

std::string currentExceptionText() {
    try {
        // Rethrowing the exception being handled lets the catch clauses below tell a
        // std::exception from anything else.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

void showCurrentException() noexcept {
    std::string text;
    try {
        text = currentExceptionText();
    } catch (...) {
        text = "Unknown exception";
    }
    std::cerr << "exception: " << text << "\n";
    if (showing) return;
    showing = true;
    try {
        std::string caption = toLatin1(QCoreApplication::applicationName());
        if (caption.empty()) caption = "MX40D";
        exceptionBox()(caption, text);
    } catch (...) {
        // A box that cannot be shown leaves the line on the standard error stream.
    }
    // Cleared once the box has closed, so the next exception is shown again.
    showing = false;
}

bool MonitorApplication::notify(QObject* receiver, QEvent* event) {
    // This stays false when the event's handler throws, so the event counts as not handled.
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace mx40d::ui
