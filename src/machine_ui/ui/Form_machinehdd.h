#pragma once

#include <QAbstractListModel>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "machine_ui/JobControls.h"
#include "machine_ui/PortTable.h"
#include "protocol/MachineInfo.h"
#include "protocol/MachineRequests.h"
#include "store/LogDatabase.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;

namespace mx40d::ui {

class PortTile;
class TForm_HDD_LogData;

// The machine's log records as a list whose lines are made only when shown: a machine with a
// million records opens at once, and memory stays at a small block of the database. The rows
// are read from the file as they are painted, with ordinary reads: another program may cut,
// rewrite or replace the file under the list, and a row that cannot be read shows
// "FAIL in Reading Log File !" while the list goes to the file's real length.
class LogListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit LogListModel(std::uint8_t deviceType, QObject* parent = nullptr)
        : QAbstractListModel(parent), kind_(deviceType) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The database at `database`; false (and the single line of an unreadable database) when
    // it cannot be read.
    bool load(const std::filesystem::path& database);
    // A record the machine's controller copied: when it was stored, a row of the database
    // (the list follows the file); otherwise kept in the list after the database's rows.
    void append(const std::uint8_t* record, bool stored);
    // Follows the database as it stands now (its records, or its failure line); `changed`
    // when the file is known to have changed, whatever its size and time say.
    void resync(bool changed = false);
    // The line of row `row`, as the list shows it.
    std::string line(int row) const;

  private:
    // Rows read from the database, then the line of an unreadable one, then the records that
    // were not stored.
    std::size_t storedRows() const;
    std::size_t firstUnstored() const { return storedRows() + (failed() ? 1 : 0); }
    bool failed() const { return stored_.status() != DatabaseResult::Pass; }

    std::uint8_t kind_;
    mutable LogRecordRows stored_;        // the database, read as rows are shown
    std::vector<std::uint8_t> unstored_;  // records that came in but are not in it
    mutable bool resyncPlanned_ = false;  // a row could not be read: look at the file again
};

// A connected machine's panel in its page of the main window (unit Form_machinehdd): the job
// box, the job buttons, the port grid and, for a machine that keeps a job log, the log area
// with "Generate Log Report". It renders JobControls and the machine's PortTable, which its
// owner keeps and feeds (the floor overview reads the same table), and turns clicks into the
// machine's requests.
class MachinePanel final : public QWidget {
    Q_OBJECT

  public:
    // `setCaption` captions the machine's tab sheet; `ports` is the machine's port table, set
    // up and fed by its owner, which outlives the panel; the clock dates the log reports (the
    // system's clock when none is given).
    MachinePanel(QWidget* sheet, std::function<void(const std::string&)> setCaption,
                 PortTable& ports, const Clock* clock = nullptr);
    ~MachinePanel() override;

    void buildPanel(const MachineInfo& info, MachineRequests& requests,
                    const std::filesystem::path& logDatabasePath,
                    const std::filesystem::path& logDirectory);
    // The port table changed: the grid draws the rows that did.
    void portsChanged();
    // Selects port `port`'s row (0-based) and brings it into view.
    void selectPort(int port);
    void showJob(int jobCode, int jobStage);
    void setIdle(bool idle);
    void writeTestReport();
    // How the port rows ask the drive index about the drives they show (none: no row is
    // marked).
    void setHistoryLookup(DriveHistoryLookup lookup) { historyLookup_ = std::move(lookup); }
    // A record the controller took from the machine; `stored` when it is the database's last.
    void appendLogRecord(const std::uint8_t* record, bool stored);
    // Scrolls the log list now if records that came in are waiting to be followed (the
    // coalescing timer does it otherwise).
    void flushLogScroll();
    // The log database changed under the monitor: the log area follows the file.
    void logDatabaseChanged();
    // A line about the machine's log, beside "Generate Log Report".
    void showLogNotice(const std::string& text);
    QLabel* logNotice() const { return logNotice_; }

    // The settings and nickname exchanges of "Setting" and "Change Machine Name".
    void settingsExchange();
    void nicknameExchange();

    const JobControls& controls() const { return controls_; }
    const PortTable& ports() const { return ports_; }
    const std::string& outputFile() const { return outputFile_; }
    const MachineInfo& info() const { return info_; }
    QPushButton* button(JobControls::Button b) const {
        return buttons_[static_cast<std::size_t>(b)];
    }
    LogListModel* logModel() const { return logModel_; }
    // "Generate Log Report": the panel's log report window, made on first use and kept,
    // captioned "Log Report", emptied and shown modally.
    void openLogReportWindow();
    TForm_HDD_LogData* logWindow() const { return logWindow_; }

    // Whether a modal dialog of the panel is open (its log report window, the settings or the
    // nickname dialog). The machine may go meanwhile: its page is then deleted only once the
    // dialog has closed and the code that opened it has returned.
    bool inModalDialog() const { return modalDepth_ > 0; }
    void deleteWhenModalEnds(QWidget* page);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void renderControls();
    void renderPorts();
    void askDriveHistories();
    void press(JobControls::Button b);
    void writePanelLayoutFile();
    void copySelectedLines();
    // Runs a modal dialog; false when the machine went while it was open (the panel then
    // does nothing more with what the dialog gave).
    template <class Show>
    bool modal(Show show);

    std::function<void(const std::string&)> setCaption_;
    const Clock& clock_;
    MachineInfo info_;
    MachineRequests* requests_ = nullptr;
    std::filesystem::path logDatabasePath_;
    std::filesystem::path logDirectory_;
    std::filesystem::path layoutPath_;
    PanelLayout layout_;
    std::string outputFile_;
    JobControls controls_;
    PortTable& ports_;
    PortRowsSeen gridSeen_;
    DriveHistoryLookup historyLookup_;
    bool built_ = false;
    bool sized_ = false;  // the splitter got the stored height at the first showing

    QSplitter* splitter_ = nullptr;
    QFrame* upperPanel_ = nullptr;
    QLineEdit* jobBox_ = nullptr;
    QTableWidget* portGrid_ = nullptr;
    QFrame* logPanel_ = nullptr;
    QListView* logArea_ = nullptr;
    QLabel* logNotice_ = nullptr;
    // Records coming in fast (a log catching up) scroll the list once per kLogScrollMs, not
    // once per record: the list follows the end when it was at the end before the first.
    static constexpr int kLogScrollMs = 250;
    bool logScrollPending_ = false;
    bool logRowsPending_ = false;  // records stored since the list last followed the file
    bool logFollowsEnd_ = false;
    int logScrollFrom_ = 0;      // where the list stood when the scroll was planned
    bool logEndOnShow_ = false;  // a hidden list that followed the end goes there when shown
    LogListModel* logModel_ = nullptr;
    std::array<QPushButton*, JobControls::kButtonCount> buttons_{};
    TForm_HDD_LogData* logWindow_ = nullptr;
    int modalDepth_ = 0;
    QPointer<QWidget> pageToDelete_;
};

// A connected machine's own window (unit Form_machinehdd), opened from the machine's page:
// the skeleton of its port grid, or a field of port tiles for a machine of layout kind 1, the
// menus "Machine" (Change Nickname) and "LogData" (OpenLogWindow). It reads and writes the
// controller's own machine record, so a nickname given here reaches the controller and the
// machine table. Closing hides it and keeps its place in "<log directory>/<ID>.mx4d.par".
class TFormMachine final : public QMainWindow {
    Q_OBJECT

  public:
    TFormMachine(QWidget* owner, const std::string& caption,
                 const std::filesystem::path& logDatabasePath,
                 const std::filesystem::path& logDirectory, MachineInfo& machineInfo,
                 MachineRequests& requests, const Clock& clock);

    // The machine the window was made for, and whether another machine has come to its
    // controller since (the window then changes nothing and opens no log window).
    const std::string& machineId() const { return machineId_; }
    bool stale() const { return machineInfo_.machineId() != machineId_; }
    TForm_HDD_LogData* logWindow() const { return logWindow_; }
    const std::vector<PortTile*>& tiles() const { return tiles_; }
    // The machine's port table changed: the tiles draw the ports that did.
    void portsChanged(const PortTable& ports);

    QMenu* System = nullptr;
    QMenu* MENU_Machine = nullptr;
    QAction* ChangeNickname1 = nullptr;
    QMenu* LogData = nullptr;
    QAction* OpenLogWindow1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QLineEdit* Edit_CurrentJob = nullptr;

  public slots:
    void ChangeNickname1Click();
    void OpenLogWindow1Click();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormClose();

    MachineInfo& machineInfo_;  // the controller's own record
    MachineInfo record_;        // this machine's record as last seen, for the log window
    MachineRequests& requests_;
    const Clock& clock_;
    std::string machineId_;
    std::filesystem::path logDatabasePath_;
    std::filesystem::path logDirectory_;
    std::filesystem::path geometryPath_;
    TForm_HDD_LogData* logWindow_ = nullptr;
    std::vector<PortTile*> tiles_;
    PortRowsSeen tilesSeen_;
};

}  // namespace mx40d::ui
