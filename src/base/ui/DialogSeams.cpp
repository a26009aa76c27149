/*
 * Each seam is a function-local static std::function that starts out running the real Qt dialog.
 * Because it is returned by reference, a test can assign its own function, and every later call
 * anywhere uses that one.
 */
#include "base/ui/DialogSeams.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace mx40d::ui {

std::function<int(QDialog*)>& DialogSeams::exec() {
    static std::function<int(QDialog*)> f = [](QDialog* d) { return d->exec(); };
    return f;
}

std::function<QString(QWidget*, const SaveFileRequest&)>& DialogSeams::saveFile() {
    static std::function<QString(QWidget*, const SaveFileRequest&)> f =
        [](QWidget* parent, const SaveFileRequest& r) {
            QFileDialog d(parent, r.caption);
            d.setAcceptMode(QFileDialog::AcceptSave);
            d.setFileMode(QFileDialog::AnyFile);
            // The flag is the inverse of the request, so confirmOverwrite = true leaves Qt's
            // overwrite question on.
            d.setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
            d.setDefaultSuffix(r.defaultSuffix);
            d.setNameFilter(r.filter);
            d.setSizeGripEnabled(r.resizable);
            // A cancelled dialog and an accepted one with no file both give an empty string, which
            // callers read as a cancel.
            if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
            const QString chosen = d.selectedFiles().first();
            // Only the chosen file's folder has to exist; a name in a missing folder gives an
            // empty string.
            if (r.pathMustExist && !QFileInfo(chosen).dir().exists()) return QString();
            return chosen;
        };
    return f;
}

std::function<QString(QWidget*, const QString&, const QString&)>& DialogSeams::chooseFolder() {
    static std::function<QString(QWidget*, const QString&, const QString&)> f =
        [](QWidget* parent, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(parent, caption, start);
        };
    return f;
}

}  // namespace mx40d::ui
