#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QWidget;

namespace mx40d::ui {

// What a file dialog is asked to be; tests see it and answer instead of a person.
struct SaveFileRequest {
    QString caption;
    QString defaultSuffix;  // "xml", "txt", ...
    QString filter;         // "XML files (*.xml)"
    bool confirmOverwrite = true;
    bool pathMustExist = true;
    bool resizable = true;
};

// The seams through which every modal dialog of the machine windows is shown: the real ones
// run the dialog; tests set their own and answer at once.
struct DialogSeams {
    // Shows `dialog` modally and returns its result.
    static std::function<int(QDialog*)>& exec();
    // Asks for a file to save to; empty when the operator cancels.
    static std::function<QString(QWidget*, const SaveFileRequest&)>& saveFile();
    // Asks for a folder, starting at `start`; empty when the operator cancels.
    static std::function<QString(QWidget*, const QString& caption, const QString& start)>&
    chooseFolder();
};

}  // namespace mx40d::ui
