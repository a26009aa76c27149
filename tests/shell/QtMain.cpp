// The widget tests' main: the monitor's application on the offscreen platform around
// GoogleTest. No modal dialog, message box or exception box ever waits for a person: one
// that a test did not answer through its seam fails the test and returns at once.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "base/ui/DialogSeams.h"
#include "base/ui/Guarded.h"
#include "base/ui/WindowNotice.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mx40d::ui::MonitorApplication app(argc, argv);
    using namespace mx40d::ui;
    exceptionBox() = [](const std::string& caption, const std::string& text) {
        ADD_FAILURE() << "an unanswered exception box: " << caption << ": " << text;
    };
    WindowNotice::showBox() = [](QWidget*, const std::string& caption, const std::string& text) {
        ADD_FAILURE() << "an unanswered message box: " << caption << ": " << text;
    };
    DialogSeams::exec() = [](QDialog* d) {
        ADD_FAILURE() << "an unanswered dialog: " << d->objectName().toStdString();
        return 0;
    };
    DialogSeams::saveFile() = [](QWidget*, const SaveFileRequest& r) {
        ADD_FAILURE() << "an unanswered file dialog: " << r.caption.toStdString();
        return QString();
    };
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
