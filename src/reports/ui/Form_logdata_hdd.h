#pragma once

#include <QDialog>

#include <filesystem>
#include <string>

#include "base/Clock.h"
#include "protocol/MachineInfo.h"
#include "reports/LogReportSession.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QWidget;

namespace mx40d::ui {

class ReportView;

// The log report window of one machine (unit Form_logdata_hdd): the date range, "Generate
// Report", the report in its text area and the "File" menu's saves. Everything it decides is
// LogReportSession's; the window asks for dates and file names, shows the session's notices
// and renders its text. Its creator shows it modally and keeps it; it keeps its place per
// machine in "<log directory>/<machine ID>.mx4D.log.par".
class TForm_HDD_LogData final : public QDialog {
    Q_OBJECT

  public:
    // `machine` is the creator's record and must outlive the window.
    TForm_HDD_LogData(const MachineInfo& machine, const std::string& caption,
                      const std::filesystem::path& logDatabase,
                      const std::filesystem::path& logDirectory, const Clock& clock,
                      QWidget* parent = nullptr);

    LogReportSession& session() { return session_; }
    ReportView* textArea() const { return Memo1; }
    // Empties the text area, as the creator does before each showing.
    void clearText();
    // The report of one day with the record at `place` of the database selected in it (its
    // job block, or its clear record); false when the report does not show that record.
    bool showRecord(const CalendarDate& day, std::uint64_t place);
    // Shows the find bar (Ctrl+F) and finds the next or the previous place of its text.
    void showFindBar();
    bool findNext(bool forward = true);

    QWidget* Splitter1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QDateEdit* DateTimePicker_start = nullptr;
    QDateEdit* DateTimePicker_end = nullptr;
    QPushButton* Button_generateReport = nullptr;
    QPushButton* Button_saveTextFile = nullptr;
    QPushButton* Button_outputAllLog = nullptr;
    ReportView* Memo1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* SaveToTextFile1 = nullptr;
    QAction* SaveToCSVFile1 = nullptr;
    QAction* SaveToXMLFile1 = nullptr;
    QAction* SaveasPDF1 = nullptr;
    QAction* SaveToJSONFile1 = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findText = nullptr;
    QCheckBox* findMatchCase = nullptr;
    QLabel* findStatus = nullptr;

  public slots:
    void Button_generateReportClick();
    void SaveToTextFile1Click();
    void Button_saveTextFileClick() { SaveToTextFile1Click(); }
    void SaveasPDF1Click();
    void SaveToCSVFile1Click() { exportClick(LogReportSession::Export::Csv); }
    void SaveToXMLFile1Click() { exportClick(LogReportSession::Export::Xml); }
    void SaveToJSONFile1Click() { exportClick(LogReportSession::Export::Json); }

  public:
    void done(int result) override;

  private:
    void FormCreate();
    void FormClose();
    void exportClick(LogReportSession::Export kind);
    CalendarDate startDate() const;
    CalendarDate endDate() const;
    // Asks for the file to write; empty when the operator cancels.
    std::filesystem::path askFile(const char* suffix, const char* filter);
    void showNotices(const std::vector<Notice>& notices);
    void showNotices(const std::optional<Notice>& notice);
    void textChanged();

    const Clock& clock_;
    LogReportSession session_;
    std::string machineId_;  // the machine the settings file belongs to
    std::filesystem::path settingsPath_;
};

}  // namespace mx40d::ui
