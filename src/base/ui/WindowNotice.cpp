/*
 * Shows the operator's messages as modal Qt boxes through one replaceable function, reading the
 * texts as Latin-1, and turns the Qt event loop on request.
 */
#include "base/ui/WindowNotice.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

namespace mx40d::ui {

WindowNotice::BoxSeam& WindowNotice::showBox() {
    // Built on the first call and returned by reference, so a function a test assigns here serves
    // every later notice.
    static BoxSeam seam = [](QWidget* parent, const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::NoIcon, fromLatin1(caption), fromLatin1(text), QMessageBox::Ok,
                        parent);
        // Blocks until the operator closes the box, turning a nested event loop meanwhile.
        box.exec();
    };
    return seam;
}

void WindowNotice::showMessage(const std::string& caption, const std::string& text) {
    showBox()(parent_, caption, text);
}

void WindowNotice::processPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace mx40d::ui
