#pragma once

#include <QMainWindow>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/ui/WindowNotice.h"
#include "hid/HidBackend.h"
#include "hid/HotplugSource.h"
#include "hid/ReadinessSet.h"
#include "reports/CertificateMaker.h"
#include "reports/DriveFinder.h"
#include "shell/MonitorCore.h"
#include "shell/ui/DesktopNotices.h"
#include "shell/ui/FloorOverview.h"
#include "shell/ui/SheetView.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSocketNotifier;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace mx40d::ui {

class TForm_FindDrive;
class TForm_Certificates;

// A timer of the form: its interval and enabled state as designed. With real timers it runs
// the Qt timer; without (tests), it only keeps its state and the test calls the handler.
class FormTimer {
  public:
    FormTimer(QObject* owner, const char* name, bool real);
    void setInterval(int ms);
    int interval() const { return interval_; }
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    QTimer* timer() const { return timer_; }

  private:
    QTimer* timer_;
    bool real_;
    bool enabled_ = false;
    int interval_ = 0;
};

// The monitor's main window (unit Mx40d_main). It owns the main window's core (registry,
// controllers, slot table, machine table), renders what the core's start-up sequencer asks
// for, calls the core's timer handlers from its three timers and hands hot-plug events to it.
class TForm_MX40D : public QMainWindow {
    Q_OBJECT

  public:
    struct Env {
        const Clock* clock = nullptr;
        HidBackend* backend = nullptr;
        HotplugSource* hotplug = nullptr;
        std::filesystem::path workFolder;   // the current folder in the monitor
        std::filesystem::path programFile;  // read for the branding trailer
        UserNotice* notice = nullptr;       // null: message boxes of the window
        bool realTimers = true;             // false: tests call the timer handlers
    };

    explicit TForm_MX40D(const Env& env, QWidget* parent = nullptr);
    ~TForm_MX40D() override;

    MonitorCore& core() { return *core_; }
    FormTimer& timer(int n) { return *timers_[static_cast<std::size_t>(n - 1)]; }
    QTabWidget* pageControl() const { return PageControl1; }
    QLabel* logo() const { return Image_VeltrixLogo; }
    // The answer timer: armed, and in how many ms it runs out (-1 when it is not armed).
    int answerTimerDueIn() const { return answerDueIn_; }
    // Whether the window closed itself at start-up (the registry could not be used).
    bool closedAtStartup() const { return closedAtStartup_; }

  public slots:
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    // Between the timers: the answers of machines catching up on their logs, served when
    // they are due (the core says when); the timer is armed after every handler.
    void AnswerTimer();
    // The hot-plug source's descriptor is readable (sources without one are asked at every
    // tick of Timer1).
    void hotplugReady();
    // Machines' descriptors are readable: their answers are taken now (MonitorCore).
    void machinesReadable();
    void StringGrid_mainClick(int row, int column);

  public:
    // The controller whose page is tab `tab` (-1 for none), and its machine window.
    int controllerOfTab(int tab) const;
    void openMachineWindow(int controllerIndex);
    // "Find Drive" of the "Station" menu: the Find Drive window, made on first use and kept.
    void FindDrive1Click();
    TForm_FindDrive* findDriveWindow() const { return findDrive_; }
    // The station's machines as the registry knows them.
    std::vector<StationMachine> stationMachines();
    // "Station Details" of the "Station" menu: the Station dialog.
    void StationDetails1Click();
    // "Certificates" of the "Station" menu: the Certificates window, made on first use.
    void Certificates1Click();
    TForm_Certificates* certificatesWindow() const { return certificates_; }
    // The line that says how the push to the site archive stands (hidden without one).
    void refreshArchiveLine();
    QLabel* Label_archive = nullptr;
    static constexpr int kArchiveSearchTimeoutMs = 10000;

    // ---- The floor overview and the notices ----
    // The overview's dock, and its switch in the "View" menu.
    FloorOverview* floorOverview() const { return FloorOverview1; }
    QAction* ShowFloorOverview1 = nullptr;
    // Brings the page of the machine in controller `slot` to the front; a port (0-based)
    // selects its row there.
    void showMachinePage(int slot, int port);
    // Draws the overview afresh when the floor changed (at most every kFloorDrawMs, and every
    // second while a job's time moves on), and passes on the floor's notices.
    void refreshFloor();
    static constexpr std::int64_t kFloorDrawMs = 250;
    // Where notices go: the desktop's notification service unless a test takes them. They are
    // passed on only while the window is not the active one and the station has them on.
    void setNoticeSeam(std::function<void(const FloorNotice&)> seam) {
        noticeSeam_ = std::move(seam);
    }
    bool noticesOn() const { return noticesOn_; }

    // The context menu of a page's tab ("Machine Window"); tests see it through the seam
    // instead of a popup.
    QMenu* tabMenu(int tab, const QPoint& at);
    void setMenuSeam(std::function<void(QMenu*)> seam) { menuSeam_ = std::move(seam); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void refreshMachineGrid();
    void showPages();
    void armAnswerTimer();
    // Waits on the descriptors of the machines' links as they are now (after every handler).
    void watchMachines();
    // The machines left out of the readiness set because nothing could be taken are waited
    // on again (after a timer's work).
    void resumeWatches();
    ReadinessSet readiness_;  // the machines' descriptors, by slot
    QSocketNotifier* readinessNotifier_ = nullptr;

    WindowNotice ownNotice_;
    UserNotice* notice_;
    std::unique_ptr<MonitorCore> core_;
    std::array<std::unique_ptr<SheetView>, MachineHub::kControllerCount> sheets_;
    std::array<std::unique_ptr<FormTimer>, 3> timers_;
    QSocketNotifier* hotplugNotifier_ = nullptr;
    const Clock* clock_ = nullptr;
    QTimer* answerTimer_ = nullptr;
    bool realTimers_ = true;
    int answerDueIn_ = -1;
    bool closedAtStartup_ = false;
    bool formClosed_ = false;
    unsigned gridRevision_ = ~0u;
    static constexpr std::int64_t kHiddenGridMs = 100;
    std::int64_t gridRefreshedMs_ = INT64_MIN / 2;
    std::function<void(QMenu*)> menuSeam_;
    void readNoticeSetting();
    FloorOverview* FloorOverview1 = nullptr;
    DesktopNotices desktopNotices_;
    std::function<void(const FloorNotice&)> noticeSeam_;
    bool noticesOn_ = true;
    std::uint64_t floorRevision_ = ~0ull;
    std::int64_t floorDrawnMs_ = 0;
    std::int64_t floorCheckedMs_ = INT64_MIN / 2;
    bool floorSized_ = false;

    QTabWidget* PageControl1 = nullptr;
    QLabel* Image_VeltrixLogo = nullptr;
    QTableWidget* StringGrid_main = nullptr;
    QLineEdit* Edit1 = nullptr;
    QMenu* System1 = nullptr;
    QMenu* Log1 = nullptr;
    QMenu* Action1 = nullptr;
    QMenu* Station1 = nullptr;
    QAction* FindDrive1 = nullptr;
    QAction* StationDetails1 = nullptr;
    QAction* Certificates1 = nullptr;
    TForm_FindDrive* findDrive_ = nullptr;
    TForm_Certificates* certificates_ = nullptr;
    QTimer* archiveTimer_ = nullptr;
    // Where certificates are made: the work and DATABASE folders, the monitor's version.
    CertificateJob certificateJob() const;
};

}  // namespace mx40d::ui
