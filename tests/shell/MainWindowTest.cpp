// The main window under the offscreen platform, on the fake clock and simulated machines. Its
// timers do not run by themselves: the tests call their handlers as the timers would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <QPushButton>
#include <QTest>

#include <fstream>
#include <future>
#include <set>

#include "base/ui/Guarded.h"
#include "base/ui/WindowNotice.h"
#include "hid/MachineIds.h"
#include "machine_ui/PortTable.h"
#include "machine_ui/ui/Dialogs.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "protocol/Names.h"
#include "reports/ReportText.h"
#include "reports/ui/Form_certificates.h"
#include "reports/ui/Form_finddrive.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "shell/StartupFiles.h"
#include "shell/ui/Mx40d_main.h"
#include "sim/SimHidBackend.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"
#include "support/CopyLines.h"
#include "support/Fixtures.h"
#include "support/IndexCheck.h"
#include "support/RecordingView.h"
#include "support/SimRig.h"
#include "support/SimScreen.h"
#include "support/WindowTimers.h"

using namespace mx40d;
using namespace mx40d::testing;
using mx40d::ui::TForm_MX40D;

namespace {

class MainWindow : public ::testing::Test {
  protected:
    void TearDown() override {
        notice.onPump = nullptr;
        notice.onBox = nullptr;
        setOemCode(shell::kDefaultOemCode);
        ui::DialogSeams::exec() = realExec;
        ui::DialogSeams::saveFile() = realSaveFile;
        ui::WindowNotice::showBox() = realBox;
        ui::exceptionBox() = realExceptionBox;
    }
    const std::function<int(QDialog*)> realExec = ui::DialogSeams::exec();
    const std::function<QString(QWidget*, const ui::SaveFileRequest&)> realSaveFile =
        ui::DialogSeams::saveFile();
    const ui::WindowNotice::BoxSeam realBox = ui::WindowNotice::showBox();
    const ui::ExceptionBox realExceptionBox = ui::exceptionBox();

    std::unique_ptr<TForm_MX40D> open(const std::filesystem::path& programFile = {}) {
        TForm_MX40D::Env env;
        env.clock = &clock;
        env.backend = &backend;
        env.hotplug = &backend.hotplug();
        env.workFolder = dir.root();
        env.programFile = programFile;
        env.notice = &notice;
        env.realTimers = false;
        auto w = std::make_unique<TForm_MX40D>(env);
        // A turn of the event loop inside a blocking wait: time passes and the timers fire.
        notice.onPump = [this, raw = w.get()] { pumpWindow(*raw, clock); };
        return w;
    }
    // Runs `ms` of the window's life: its timers as they are enabled, on the fake clock.
    void run(TForm_MX40D& w, std::int64_t ms) { runWindow(w, clock, ms); }
    std::filesystem::path branded(const std::string& trailer) {
        const auto p = dir.root() / "program";
        writeFile(p, std::string(3000, 'x') + trailer);
        return p;
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }

    TempFolder dir;
    FakeClock clock{LocalTime{2026, 12, 10, 9, 0, 0, 4}};
    sim::SimHidBackend backend{clock};
    RecordingNotice notice;
};

}  // namespace

TEST_F(MainWindow, ComponentsAsDesigned) {
    auto w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MX40D v1.03.5 2015-10-26"));
    for (const char* name : {"PageControl1", "Image_VeltrixLogo", "StringGrid_main", "Edit1",
                             "SaveDialog1", "OpenDialog1"})
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    for (const char* name : {"Timer1", "Timer2", "Timer3"})
        EXPECT_NE(w->findChild<QTimer*>(name), nullptr) << name;
    for (const char* name : {"System1", "Log1", "Action1"}) {
        auto* m = w->findChild<QMenu*>(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_FALSE(m->menuAction()->isVisible()) << name;
    }
    for (const char* name : {"Copy1", "Compare1", "CopyCompare1"})
        EXPECT_NE(w->findChild<QAction*>(name), nullptr) << name;
    auto* grid = w->findChild<QTableWidget*>("StringGrid_main");
    EXPECT_EQ(grid->columnCount(), 5);
    EXPECT_EQ(grid->columnWidth(1), 267);
    for (const char* name : {"PageControl1", "Image_VeltrixLogo", "StringGrid_main", "Edit1"})
        EXPECT_TRUE(w->findChild<QWidget*>(name)->isHidden()) << name;
    EXPECT_TRUE(w->timer(3).enabled());
    EXPECT_EQ(w->timer(3).interval(), 200);
    EXPECT_FALSE(w->timer(1).enabled());
    EXPECT_FALSE(w->timer(2).enabled());
    EXPECT_EQ(w->timer(1).interval(), 10);
    EXPECT_EQ(w->font().family(), QStringLiteral("Courier New"));
    EXPECT_EQ(w->font().pixelSize(), 16);
}

TEST_F(MainWindow, GeometryFile) {
    const QRect s = screen();
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        int left, top, width, height;
    };
    const int cx = (s.width() - 600) / 2, cy = (s.height() - 350) / 2;
    const Case cases[] = {
        {"missing", nullptr, cx, cy, 600, 350},
        {"three numbers", "MX40D Ver:1.03.5\n10 20 700\n", cx, cy, 600, 350},
        {"stored", "MX40D Ver:1.03.5\n40 30 700 400 \n", 30, 40, 700, 400},
        {"larger than the screen", "x\n0 0 3000 2000 \n", 0, 0, 3000, 2000},
        {"garbage", "\xff\xfe\n\x01 junk\n", cx, cy, 600, 350},
        {"sizes no window has", "x\n1 2 2000000000 3\n", cx, cy, 600, 350},
        {"a number past the int range", "x\n1 2 99999999999999999999 3\n", cx, cy, 600, 350},
        {"negative size", "x\n1 2 -5 300\n", cx, cy, 600, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.root() / shell::kGeometryFile);
        if (c.file != nullptr) writeFile(dir.root() / shell::kGeometryFile, c.file);
        auto w = open();
        EXPECT_EQ(w->x(), c.left);
        EXPECT_EQ(w->y(), c.top);
        EXPECT_EQ(w->width(), c.width);
        EXPECT_EQ(w->height(), c.height);
    }
}

TEST_F(MainWindow, OverwriteBrandingShowsTheLogoFromTheFirstTickToTheTwentyFourth) {
    auto w = open(branded(shell::makeTrailer("OEM Co", "oem.example", "00700", "XR-9")));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("XR-9 v1.03.5 2015-10-26"));
    EXPECT_EQ(jobName(5), "QUICK OVERWRITE");
    EXPECT_EQ(jobName(9), "7-PASS OVERWRITE");
    EXPECT_EQ(jobName(10), "SECURITY ERASE");
    std::vector<bool> logoShown;
    for (int tick = 1; tick <= 25; ++tick) {
        w->Timer3Timer();
        logoShown.push_back(!w->logo()->isHidden());
    }
    for (int tick = 1; tick <= 23; ++tick)
        EXPECT_TRUE(logoShown[static_cast<std::size_t>(tick - 1)]) << tick;
    EXPECT_FALSE(logoShown[23]);  // hidden at the 24th
    EXPECT_FALSE(w->timer(3).enabled());
    EXPECT_TRUE(w->pageControl()->isHidden());  // until the first machine is identified
}

TEST_F(MainWindow, OtherBrandingNamesEraseJobsAsErasesAndShowsNoLogo) {
    auto w = open(branded(shell::makeTrailer("OEM Co", "oem.example", "00701", "XR-9")));
    EXPECT_EQ(jobName(5), "QUICK ERASE");
    for (int tick = 1; tick <= 6; ++tick) {
        w->Timer3Timer();
        EXPECT_TRUE(w->logo()->isHidden()) << tick;
    }
    EXPECT_FALSE(w->pageControl()->isHidden());  // shown at the first tick
    EXPECT_FALSE(w->timer(3).enabled());         // the sequence ends at the fifth tick
    EXPECT_TRUE(w->timer(1).enabled());
    EXPECT_TRUE(w->timer(2).enabled());
}

TEST_F(MainWindow, TrailerTexts) {
    struct Case {
        const char* name;
        std::string tail;
        std::string company, web, oem, model;
        bool found;
    };
    const std::string m = shell::kTrailerMarker;
    const Case cases[] = {
        {"five lines", m + "\nA\nB\n00007\nM1\n", "A", "B", "00007", "M1", true},
        {"CR before LF", m + "\r\nA\r\nB\r\n00700\r\nM2\r\n", "A", "B", "00700", "M2", true},
        {"fewer than five lines", m + "\nA\nB\n", "A", "B", "", "", true},
        {"marker far from the end", m + "\nA\nB\nC\nD\n" + std::string(600, 'z'),
         shell::kDefaultCompany, shell::kDefaultWeb, "00001", "MX40D", false},
        {"no marker", "just a program", shell::kDefaultCompany, shell::kDefaultWeb, "00001",
         "MX40D", false},
        {"line longer than 255", m + "\n" + std::string(300, 'c') + "\n", std::string(255, 'c'), "",
         "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const shell::Branding b = shell::parseBranding(std::string(700, 'x') + c.tail);
        EXPECT_EQ(b.fromTrailer, c.found);
        EXPECT_EQ(b.company, c.company);
        EXPECT_EQ(b.web, c.web);
        EXPECT_EQ(b.oemCode, c.oem);
        EXPECT_EQ(b.model, c.model);
    }
    // An empty model word gives a caption that begins with a blank.
    auto w = open(branded(m + "\nA\nB\n"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral(" v1.03.5 2015-10-26"));
    EXPECT_EQ(shell::kTrailerMarkerSize, m.size());
    EXPECT_NE(m.find("(ID:47190358)"), std::string::npos);
    EXPECT_TRUE(shell::makeTrailer(std::string(250, 'a'), std::string(250, 'b'), "1", "2").empty());
}

TEST_F(MainWindow, ADamagedRegistryEndsStartUpAfterItsMessage) {
    for (const char* damage : {"title", "version"}) {
        SCOPED_TRACE(damage);
        const auto db = dir.root() / shell::kDatabaseFolder;
        std::filesystem::create_directories(db);
        MachineRegistry r;
        ASSERT_EQ(r.create(db / MachineHub::kRegistryFileName), DatabaseResult::Pass);
        std::string bytes = readFile(db / MachineHub::kRegistryFileName);
        bytes[std::string(damage) == "title" ? 3 : 105] ^= 0x20;
        writeFile(db / MachineHub::kRegistryFileName, bytes);
        notice.boxes.clear();
        auto w = open();
        w->show();
        run(*w, 1000);
        ASSERT_EQ(notice.boxes.size(), 1u);
        EXPECT_EQ(notice.boxes[0].first, "Message");
        EXPECT_EQ(notice.boxes[0].second, std::string(damage) == "title"
                                              ? "DATABASE_WRONG_TITLE"
                                              : "DATABASE_WRONG_VERSION");
        EXPECT_TRUE(w->closedAtStartup());
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->timer(1).enabled());
        EXPECT_EQ(readFile(db / MachineHub::kRegistryFileName), bytes);  // left as it was
    }
}

TEST_F(MainWindow, AMissingRegistryIsCreatedSilentlyAndTheLogOpens) {
    auto w = open();
    run(*w, 1000);
    EXPECT_TRUE(notice.boxes.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.root() / shell::kDatabaseFolder /
                                                 MachineHub::kRegistryFileName));
    EXPECT_TRUE(std::filesystem::is_directory(dir.root() / shell::kDebugFolder));
    EXPECT_EQ(readFile(dir.root() / "Orvane-HostBay-MX40D-20261210.TXT"),
              "OPEN Orvane LOG FILE at 2026-12-10 09:00:00 (0)\n\n");
    EXPECT_EQ(w->core().hub().table().cell(1, 0), "Machine");
}

// Two machines attached before the start come up as tabs in slot order, are read out and
// their logs copied; one pulled out loses its tab and shows "OFF Line"; closing writes the
// registry and the geometry file.
TEST_F(MainWindow, MachinesAsTabsThroughTheirLives) {
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = 12;
    sim::SimMachineConfig era = simMachine("ERA-1", '5');
    era.prefilledRecords = 8;
    backend.addMachine("sim:era", era);
    backend.addMachine("sim:dup", dup);
    auto w = open();
    w->show();
    run(*w, 5000);
    QTabWidget* pages = w->pageControl();
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Bay DUP-1"));  // product 0x2001 first
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Bay ERA-1"));
    run(*w, 10000);
    const auto db = dir.root() / shell::kDatabaseFolder;
    EXPECT_EQ(SimRig::storedNumbers(db / "DUP-1.MX40D.LOGDATA").size(), 12u);
    EXPECT_EQ(SimRig::storedNumbers(db / "ERA-1.MX40D.LOGDATA").size(), 8u);
    auto* grid = w->findChild<QTableWidget*>("StringGrid_main");
    EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("ON Line"));
    EXPECT_EQ(grid->item(0, 4)->text(), QStringLiteral("13/13"));
    // The machine's panel in its page: its port grid, its job box, its log.
    auto* portGrid = pages->widget(0)->findChild<QTableWidget*>("portGrid");
    ASSERT_NE(portGrid, nullptr);
    EXPECT_EQ(portGrid->rowCount(), 8);
    EXPECT_EQ(pages->widget(0)->findChild<QLineEdit*>("jobBox")->text(), QStringLiteral("STANDBY"));

    backend.unplug("sim:dup");
    run(*w, 100);
    ASSERT_EQ(pages->count(), 1);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Bay ERA-1"));
    EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("OFF Line"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("ON Line"));

    w->move(50, 60);
    w->resize(640, 480);
    w->close();
    const std::string geometry = readFile(dir.root() / shell::kGeometryFile);
    EXPECT_EQ(geometry.substr(0, 17), "MX40D Ver:1.03.5 ");
    EXPECT_NE(geometry.find("\n60 50 640 480 \n"), std::string::npos) << geometry;
    MachineRegistry r;
    ASSERT_EQ(r.open(db / MachineHub::kRegistryFileName), DatabaseResult::Pass);
    EXPECT_EQ(r.record(0).machineId(), "DUP-1");
    EXPECT_EQ(r.record(1).machineId(), "ERA-1");
    EXPECT_EQ(r.record(1).lastStoredLogNo(), 8);
}

// A machine catching up on its log is served by the answer timer between the 10 ms timers,
// armed for when its next answer is due; an idle monitor leaves the timer unarmed.
TEST_F(MainWindow, TheAnswerTimerServesALogCatchingUpAndRestsWhenItIsHome) {
    constexpr int kRecords = 400;
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = kRecords;
    backend.addMachine("sim:dup", dup);
    auto w = open();
    MachineController& c = w->core().hub().controller(0);
    for (int i = 0; i < 1000 && !c.catchingUp(); ++i)
        run(*w, 10);
    ASSERT_TRUE(c.catchingUp());
    // Each 10 ms turn: the answer timer whenever it runs out within the turn, then the ticks.
    int turns = 0, served = 0;
    while (c.machineInfo().lastStoredLogNo() < kRecords) {
        ASSERT_LT(++turns, kRecords) << "not served between the ticks";
        std::int64_t left = 10;
        while (w->answerTimerDueIn() >= 0 && w->answerTimerDueIn() < left) {
            left -= w->answerTimerDueIn();
            clock.advance(w->answerTimerDueIn());
            w->AnswerTimer();
            ++served;
        }
        clock.advance(left);
        w->Timer1Timer();
        w->Timer2Timer();
    }
    EXPECT_LT(turns, kRecords);  // the ticks alone take two turns a record
    EXPECT_GT(served, kRecords);
    EXPECT_EQ(
        SimRig::storedNumbers(dir.root() / shell::kDatabaseFolder / "DUP-1.MX40D.LOGDATA").size(),
        static_cast<std::size_t>(kRecords));
    // Home: the timer rests through an idle second.
    for (int t = 0; t < 100; ++t) {
        run(*w, 10);
        ASSERT_EQ(w->answerTimerDueIn(), -1) << t;
    }
}

// The panel lists a machine's 100 records; another program cuts the database to 10. The
// panel is painted, scrolled to the end and every line copied: nothing ends the process, a
// line that cannot be read says so, the list goes to the records there are, and the machine's
// records are copied again, so the database and the list grow back to 100.
TEST_F(MainWindow, ADatabaseCutShortUnderTheShownPanel) {
    namespace fs = std::filesystem;
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = 100;
    sim::SimMachine& machine = backend.addMachine("sim:dup", dup);
    auto w = open();
    w->resize(1300, 800);
    w->show();
    MachineController& c = w->core().hub().controller(0);
    for (int i = 0; i < 3000 && c.machineInfo().lastStoredLogNo() < 100; ++i)
        run(*w, 10);
    ASSERT_EQ(c.machineInfo().lastStoredLogNo(), 100);
    auto* area = w->pageControl()->widget(0)->findChild<QListView*>("logArea");
    ASSERT_NE(area, nullptr);
    auto* model = static_cast<ui::LogListModel*>(area->model());
    auto* panel = w->pageControl()->widget(0)->findChild<ui::MachinePanel*>();
    panel->flushLogScroll();  // the coalescing timer, on the test's clock
    ASSERT_EQ(model->rowCount(), 100);
    const auto copyAll = [&] { return copyAllLines(area); };
    const fs::path db = dir.root() / shell::kDatabaseFolder / "DUP-1.MX40D.LOGDATA";

    fs::resize_file(db, logdb::kHeaderSize + 10 * kLogRecordSize);
    area->grab();
    area->scrollToBottom();
    area->grab();
    // Every line copied is the line of a record there is, or says it cannot be read.
    const QStringList cut = copyAll();
    ASSERT_EQ(cut.size(), 100);
    for (std::uint32_t n = 1; n <= 100; ++n)
        EXPECT_EQ(cut[static_cast<int>(n - 1)].toStdString(),
                  n <= 10 ? format_LogListLine(*machine.logRecord(n))
                          : std::string("FAIL in Reading Log File !"))
            << n;
    // The list then goes to the file's real length.
    QApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 10);

    // The controller finds the database shorter and copies the machine's records again.
    for (int i = 0;
         i < 3000 && (SimRig::storedNumbers(db).size() < 100 || model->rowCount() != 100); ++i) {
        run(*w, 10);
        panel->flushLogScroll();  // the coalescing timer, on the test's clock
    }
    QApplication::processEvents();
    std::vector<std::uint32_t> all;
    for (std::uint32_t n = 1; n <= 100; ++n)
        all.push_back(n);
    EXPECT_EQ(SimRig::storedNumbers(db), all);
    ASSERT_EQ(model->rowCount(), 100);
    area->scrollToBottom();
    area->grab();
    const QStringList lines = copyAll();
    ASSERT_EQ(lines.size(), 100);
    for (std::uint32_t n = 1; n <= 100; ++n)
        EXPECT_EQ(lines[static_cast<int>(n - 1)].toStdString(),
                  format_LogListLine(*machine.logRecord(n)));
}

// A message box inside a step turns the event loop: the timers fire there, but a handler
// already running returns at once, and the step that showed the box goes on after it.
TEST_F(MainWindow, AMessageBoxInsideAStepNeitherReentersNorLosesTheStep) {
    std::filesystem::create_directories(dir.root() / shell::kDatabaseFolder / "M-1.MX40D.LOGDATA");
    sim::SimMachineConfig bad = simMachine("M-1");
    sim::SimMachineConfig good = simMachine("M-2");
    backend.addMachine("sim:1", bad);
    sim::SimMachine& other = backend.addMachine("sim:2", good, usb::kProductEraser);
    std::unique_ptr<TForm_MX40D> w = open();
    std::uint64_t otherCommandsDuringBox = 0;
    bool reentered = false;
    notice.onBox = [&] {
        const std::uint64_t before = other.counters().commands;
        for (int i = 0; i < 50; ++i) {  // the box is up for half a second
            clock.advance(10);
            w->Timer1Timer();
            w->Timer2Timer();  // returns at once: its handler is on the stack
            w->Timer3Timer();
        }
        reentered = other.counters().commands != before;
        otherCommandsDuringBox = other.counters().commands - before;
    };
    run(*w, 6000);
    ASSERT_EQ(notice.boxes.size(), 1u);
    EXPECT_EQ(notice.boxes[0].first, "DATABASE");
    EXPECT_FALSE(reentered) << otherCommandsDuringBox;
    // The step went on: the panel of M-1 was built and its clock set after the box.
    MachineController& c = w->core().hub().controller(0);
    EXPECT_TRUE(c.panelBuilt());
    EXPECT_EQ(c.machineInfo().machineId(), "M-1");
    EXPECT_EQ(c.engine().phase(), MachineProtocol::kPolling);
    EXPECT_FALSE(c.engine().pending(MachineProtocol::Request::Clock));
}

// A machine that vanishes mid-identification or mid-job leaves no tab and no row "ON Line".
TEST_F(MainWindow, AMachineThatVanishesLeavesTheWindowConsistent) {
    auto w = open();
    w->show();
    run(*w, 1000);
    sim::SimMachineConfig slow = simMachine("S-1");
    slow.answerLatencyUs = 4000000;  // answers "A" only after four seconds
    backend.addMachine("sim:slow", slow);
    bool pulled = false;
    const auto pump = notice.onPump;
    notice.onPump = [&] {
        pump();
        if (!pulled && clock.nowMs() > 3000) {
            pulled = true;
            backend.unplug("sim:slow");  // gone while its identification waits
        }
    };
    run(*w, 12000);
    EXPECT_TRUE(pulled);
    EXPECT_EQ(w->pageControl()->count(), 0);
    EXPECT_EQ(w->core().hub().openSlotCount(), 0);

    notice.onPump = pump;
    sim::SimMachine& m = backend.addMachine("sim:job", simMachine("J-1"));
    run(*w, 5000);
    ASSERT_EQ(w->pageControl()->count(), 1);
    ASSERT_TRUE(m.startJob(kJobCopy));
    run(*w, 3000);
    backend.unplug("sim:job");
    run(*w, 200);  // the hidden grid follows within a tenth of a second
    EXPECT_EQ(w->pageControl()->count(), 0);
    auto* grid = w->findChild<QTableWidget*>("StringGrid_main");
    EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("OFF Line"));
}

// Through the real window on the simulator: "Copy" starts a copy whose rows go through their
// states with progress and speed, and the test report lands in the file chosen in the
// settings dialog; a 7-pass erase started at the machine's front panel shows its third pass;
// STOP ends a job.
TEST_F(MainWindow, JobsThroughThePanel) {
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.ports = 4;
    dup.driveSectors = 4000000;                       // ten seconds of copying
    sim::SimMachineConfig era = simMachine("DUP-2");  // a duplicator erasing: its grid shows
    era.ports = 2;
    era.driveSectors = 2000000;
    sim::SimMachine& d = backend.addMachine("sim:dup", dup);
    sim::SimMachine& e = backend.addMachine("sim:dup2", era);
    auto w = open();
    w->show();
    run(*w, 5000);
    ASSERT_EQ(w->pageControl()->count(), 2);
    auto* dupPanel = w->pageControl()->widget(0)->findChild<ui::MachinePanel*>();
    auto* eraPanel = w->pageControl()->widget(1)->findChild<ui::MachinePanel*>();
    ASSERT_NE(dupPanel, nullptr);
    ASSERT_NE(eraPanel, nullptr);

    // The test report's file, chosen in the settings dialog.
    const auto report = dir.root() / "copy-report.xml";
    const auto realExec = ui::DialogSeams::exec();
    const auto realSaveFile = ui::DialogSeams::saveFile();
    ui::DialogSeams::saveFile() = [&](QWidget*, const ui::SaveFileRequest&) {
        return QString::fromStdString(report.string());
    };
    ui::DialogSeams::exec() = [](QDialog* dlg) {
        QTest::mouseClick(dlg->findChild<QPushButton*>("Button_selectOutputDirectory"),
                          Qt::LeftButton);
        return 0;
    };
    QTest::mouseClick(dupPanel->findChild<QPushButton*>("Setting"), Qt::LeftButton);
    ui::DialogSeams::exec() = realExec;
    ui::DialogSeams::saveFile() = realSaveFile;
    ASSERT_EQ(dupPanel->outputFile(), report.string());

    QTest::mouseClick(dupPanel->findChild<QPushButton*>("Copy"), Qt::LeftButton);
    std::set<std::string> states;
    bool sawProgress = false;
    bool sawSpeed = false;
    for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i) {
        run(*w, 100);
        const PortTable& t = dupPanel->ports();
        states.insert(t.cell(PortTable::kStatus, 2));
        sawProgress =
            sawProgress || t.cell(PortTable::kProgress, 2).find("%(") != std::string::npos;
        sawSpeed = sawSpeed || !t.cell(PortTable::kSpeed, 2).empty();
    }
    EXPECT_TRUE(states.count("WRITE")) << states.size();
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(sawSpeed);
    ASSERT_TRUE(std::filesystem::exists(report));
    const std::string xml = readFile(report);
    EXPECT_NE(xml.find("<PortNo>4</PortNo>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Model>SIMDISK HD500G</Model>"), std::string::npos);

    // A 7-pass erase from the eraser's front panel: its third pass writes 00.
    ASSERT_TRUE(e.startJob(kJobErase7Pass));
    bool third = false;
    for (int i = 0; i < 600 && !third; ++i) {
        run(*w, 100);
        third = eraPanel->ports().cell(PortTable::kStatus, 1) == "Loop3,Data(00)";
    }
    EXPECT_TRUE(third);
    // STOP pressed mid-job ends it.
    w->pageControl()->setCurrentIndex(1);
    EXPECT_TRUE(eraPanel->findChild<QWidget*>("portGrid")->isVisible());
    ASSERT_TRUE(eraPanel->findChild<QPushButton*>("STOP")->isVisible());
    QTest::mouseClick(eraPanel->findChild<QPushButton*>("STOP"), Qt::LeftButton);
    run(*w, 2000);
    EXPECT_EQ(e.stage(), kStageEnd);
    (void)d;
}

// The machine table's grid stays hidden, so a machine's own window opens from its page's tab:
// the tab's context menu or a double click. The hidden grid's click opens it too. A second
// pick shows the same window where it was closed; a machine that comes to the same controller
// later gets a window of its own.
TEST_F(MainWindow, AMachinesOwnWindowFromItsTab) {
    backend.addMachine("sim:dup", simMachine("DUP-1"));
    auto w = open();
    w->show();
    run(*w, 5000);
    ASSERT_EQ(w->pageControl()->count(), 1);
    QMenu* menu = nullptr;
    w->setMenuSeam([&](QMenu* m) { menu = m; });
    w->tabMenu(0, {});
    ASSERT_NE(menu, nullptr);
    QAction* item = menu->findChild<QAction*>("MachineWindow1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Machine Window"));
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    auto* window = w->findChild<ui::TFormMachine*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), w->core().hub().machineWindowCaption(0));
    EXPECT_EQ(window->windowTitle().left(10), QStringLiteral("Bay DUP-1("));
    window->move(100, 120);
    window->resize(900, 400);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(readFile(dir.root() / shell::kDatabaseFolder / "DUP-1.mx4d.par"),
              "DUP-1 \n120 100 900 400 \n");

    // The second pick, through the hidden grid's click: the same window, where it was.
    w->StringGrid_mainClick(0, 1);
    EXPECT_EQ(w->findChildren<ui::TFormMachine*>().size(), 1u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(100, 120));
    EXPECT_EQ(window->size(), QSize(900, 400));
    window->close();
    // A double click on the tab.
    QTabBar* tabs = w->pageControl()->tabBar();
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_TRUE(window->isVisible());
    window->close();

    // Another machine on the same controller gets its own window, with its own files.
    backend.unplug("sim:dup");
    run(*w, 200);
    backend.addMachine("sim:dup2", simMachine("DUP-2"));
    run(*w, 5000);
    ASSERT_EQ(w->core().hub().controller(0).machineInfo().machineId(), "DUP-2");
    w->openMachineWindow(0);
    const auto windows = w->findChildren<ui::TFormMachine*>();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->machineId(), "DUP-2");
    EXPECT_EQ(windows[0]->windowTitle().left(10), QStringLiteral("Bay DUP-2("));
    // No window for a page whose machine is gone.
    backend.unplug("sim:dup2");
    run(*w, 200);
    EXPECT_EQ(w->controllerOfTab(0), -1);
}

// Through the real window on the simulator: a duplicator's log is copied, the log report
// window of its panel makes the report of a range, and every format is saved and read back
// by real readers.
TEST_F(MainWindow, LogReportsThroughTheWindow) {
    for (const char* tool : {"python3", "qpdf", "xmllint"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " missing";
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = 80;  // ten jobs an hour apart, the first on the day before
    backend.addMachine("sim:dup", dup);
    auto w = open();
    w->show();
    run(*w, 20000);
    const auto db = dir.root() / shell::kDatabaseFolder / "DUP-1.MX40D.LOGDATA";
    ASSERT_EQ(SimRig::storedNumbers(db).size(), 80u);
    auto* panel = w->pageControl()->widget(0)->findChild<ui::MachinePanel*>();
    ASSERT_NE(panel, nullptr);

    const auto out = dir.make("reports");
    std::vector<std::string> boxes;
    ui::WindowNotice::showBox() = [&](QWidget*, const std::string&, const std::string& text) {
        boxes.push_back(text);
    };
    QString chosen;
    ui::DialogSeams::saveFile() = [&](QWidget*, const ui::SaveFileRequest&) { return chosen; };
    std::string shownReport;
    ui::DialogSeams::exec() = [&](QDialog* d) {
        auto* logWindow = qobject_cast<ui::TForm_HDD_LogData*>(d);
        if (logWindow == nullptr) return 0;
        logWindow->DateTimePicker_start->setDate(QDate(2026, 12, 10));
        logWindow->DateTimePicker_end->setDate(QDate(2026, 12, 10));
        QTest::mouseClick(logWindow->Button_generateReport, Qt::LeftButton);
        shownReport = logWindow->session().text().text();
        for (const char* item : {"SaveToTextFile1", "SaveToCSVFile1", "SaveToXMLFile1",
                                 "SaveToJSONFile1", "SaveasPDF1"}) {
            const std::string name = std::string(item) == "SaveToTextFile1"   ? "report.txt"
                                     : std::string(item) == "SaveToCSVFile1"  ? "report.csv"
                                     : std::string(item) == "SaveToXMLFile1"  ? "report.xml"
                                     : std::string(item) == "SaveToJSONFile1" ? "report.json"
                                                                              : "report.pdf";
            chosen = QString::fromStdString((out / name).string());
            logWindow->findChild<QAction*>(item)->trigger();
        }
        logWindow->done(0);
        return 0;
    };
    QTest::mouseClick(panel->findChild<QPushButton*>("Generate Log Report"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_NE(shownReport.find("Port:02"), std::string::npos);

    // The protected text passes the checker; the PDF is sound; the exports read back.
    bool ok = false;
    runCommand(std::string(MX40D_VERIFY_TOOL) + " " + (out / "report.txt").string(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(out / "report.txt").substr(0, shownReport.size()), shownReport);
    runCommand("qpdf --check " + (out / "report.pdf").string() + " >/dev/null 2>&1", &ok);
    EXPECT_TRUE(ok);
    // Seven of the day's nine jobs are copies, whose source ports the XML leaves out.
    EXPECT_EQ(
        runCommand("xmllint --xpath 'count(/TEST_REPORT/Record)' " + (out / "report.xml").string(),
                   &ok),
        "65\n");
    EXPECT_TRUE(ok);
    if (haveTool("pdftotext")) {
        const std::string pdfText =
            runCommand("pdftotext -layout " + (out / "report.pdf").string() + " - 2>/dev/null");
        EXPECT_NE(pdfText.find("Port:02"), std::string::npos);
        EXPECT_NE(pdfText.find("SIMDISK HD500G"), std::string::npos);
    }
    // Nine jobs of eight records fall on the day: a CSV row and a JSON record for each.
    const std::string counts = runCommand(
        "python3 -c \"import csv, json, sys; "
        "rows = list(csv.reader(open(sys.argv[1], newline=''))); "
        "doc = json.load(open(sys.argv[2], encoding='utf-8')); "
        "print(len(rows) - 1, len(doc['records']), doc['machine']['machineId'])\" " +
            (out / "report.csv").string() + " " + (out / "report.json").string(),
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(counts, "72 72 DUP-1\n");
}

// The machine is pulled out while the operator saves a report in its log report window: its
// page goes, but only once the window has closed; the save in progress ends normally.
TEST_F(MainWindow, AMachinePulledOutWhileItsLogReportWindowIsOpen) {
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = 16;
    backend.addMachine("sim:dup", dup);
    auto w = open();
    w->show();
    run(*w, 8000);
    auto* panel = w->pageControl()->widget(0)->findChild<ui::MachinePanel*>();
    ASSERT_NE(panel, nullptr);
    QPointer<QWidget> page = w->pageControl()->widget(0);
    const auto saved = dir.root() / "during-removal.txt";
    ui::WindowNotice::showBox() = [](QWidget*, const std::string& c, const std::string& t) {
        ADD_FAILURE() << c << ": " << t;
    };
    ui::DialogSeams::saveFile() = [&](QWidget*, const ui::SaveFileRequest&) {
        backend.unplug("sim:dup");  // gone while the file dialog is open
        run(*w, 500);
        EXPECT_EQ(w->pageControl()->count(), 0);
        EXPECT_FALSE(page.isNull());  // the page waits for the window
        return QString::fromStdString(saved.string());
    };
    ui::DialogSeams::exec() = [&](QDialog* d) {
        auto* logWindow = qobject_cast<ui::TForm_HDD_LogData*>(d);
        if (logWindow == nullptr) return 0;
        logWindow->DateTimePicker_start->setDate(QDate(2026, 12, 10));
        QTest::mouseClick(logWindow->Button_generateReport, Qt::LeftButton);
        logWindow->SaveToTextFile1Click();
        logWindow->done(0);
        return 0;
    };
    QTest::mouseClick(panel->findChild<QPushButton*>("Generate Log Report"), Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(saved));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    run(*w, 500);
    EXPECT_EQ(w->core().hub().openSlotCount(), 0);
}

// An exception that escapes a start-up step or a timer handler is shown in the exception box
// (the application's name, the exception's text) and the monitor goes on: the start-up
// sequence finishes, and the machines are served. One thrown while its box is open (a timer
// that fires inside the box's event loop) is not shown in a box of its own.
TEST_F(MainWindow, AnExceptionInAHandlerIsShownAndTheMonitorGoesOn) {
    struct Throwing final : HidBackend {
        explicit Throwing(HidBackend& inner) : inner(inner) {}
        std::vector<HidInterfaceInfo> enumerate() override {
            if (throwOnScan) {
                throwOnScan = false;
                throw std::runtime_error("the device list could not be read");
            }
            return inner.enumerate();
        }
        std::unique_ptr<HidDevice> open(const std::string& path) override {
            struct Device final : HidDevice {
                std::unique_ptr<HidDevice> d;
                Throwing* owner = nullptr;
                bool attributes(std::uint16_t& v, std::uint16_t& p) override {
                    return d->attributes(v, p);
                }
                bool readReport(std::uint8_t* r) override {
                    if (owner->throwOnRead > 0) {
                        --owner->throwOnRead;
                        throw 42;  // not even a std::exception
                    }
                    return d->readReport(r);
                }
                bool writeReport(const std::uint8_t* r) override { return d->writeReport(r); }
            };
            auto inner_ = inner.open(path);
            if (!inner_) return nullptr;
            auto d = std::make_unique<Device>();
            d->d = std::move(inner_);
            d->owner = this;
            return d;
        }
        HidBackend& inner;
        bool throwOnScan = true;
        int throwOnRead = 0;
    };
    Throwing throwing(backend);
    std::vector<std::pair<std::string, std::string>> boxes;
    TForm_MX40D* window = nullptr;
    ui::exceptionBox() = [&](const std::string& caption, const std::string& text) {
        boxes.emplace_back(caption, text);
        // The box's own event loop: the timers fire, and the failing read fails again.
        if (window != nullptr && window->timer(1).enabled()) window->Timer1Timer();
    };
    TForm_MX40D::Env env;
    env.clock = &clock;
    env.backend = &throwing;
    env.hotplug = &backend.hotplug();
    env.workFolder = dir.root();
    env.notice = &notice;
    env.realTimers = false;
    auto w = std::make_unique<TForm_MX40D>(env);
    window = w.get();
    notice.onPump = [this, window] { pumpWindow(*window, clock); };
    backend.addMachine("sim:dup", simMachine("DUP-1"));
    run(*w, 2000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              (std::pair<std::string, std::string>("MX40D", "the device list could not be read")));
    EXPECT_TRUE(w->core().startupDone());
    EXPECT_TRUE(w->timer(1).enabled() && w->timer(2).enabled());
    // The machine attached before the failed scan comes with the next plug-in.
    backend.unplug("sim:dup");
    backend.plug("sim:dup");
    run(*w, 5000);
    ASSERT_EQ(w->pageControl()->count(), 1);
    // A read that throws in the receive pump, twice: one box, the machine still served.
    throwing.throwOnRead = 2;
    const int polls = backend.machine("sim:dup")->counters().commands;
    run(*w, 3000);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].second, "Unknown exception");
    EXPECT_EQ(throwing.throwOnRead, 0);
    EXPECT_GT(backend.machine("sim:dup")->counters().commands, polls + 10);
}

// An exception that escapes the registry's step (here the registry's own message fails) ends
// the start-up as a registry that cannot be used does: shown, then the window closes.
TEST_F(MainWindow, AnExceptionWhileTheRegistryLoadsEndsStartUp) {
    const auto db = dir.root() / shell::kDatabaseFolder;
    std::filesystem::create_directories(db);
    writeFile(db / MachineHub::kRegistryFileName, "not a registry");
    std::vector<std::string> shown;
    ui::exceptionBox() = [&](const std::string&, const std::string& text) {
        shown.push_back(text);
    };
    notice.onBox = [] { throw std::runtime_error("the message could not be shown"); };
    auto w = open();
    w->show();
    run(*w, 1000);
    EXPECT_EQ(shown, std::vector<std::string>{"the message could not be shown"});
    EXPECT_TRUE(w->closedAtStartup());
    EXPECT_FALSE(w->timer(1).enabled());
}

// The Station menu stands beside the hidden ones; its "Find Drive" opens the Find Drive window
// over the drive index the monitor writes as it stores the records, searched on the index's
// own thread.
TEST_F(MainWindow, TheStationMenuFindsTheDrivesStored) {
    sim::SimMachineConfig dup = simMachine("DUP-1");
    dup.prefilledRecords = 80;
    backend.addMachine("sim:dup", dup);
    auto w = open();
    w->show();
    run(*w, 20000);
    const auto db = dir.root() / shell::kDatabaseFolder / "DUP-1.MX40D.LOGDATA";
    ASSERT_EQ(SimRig::storedNumbers(db).size(), 80u);
    auto* station = w->findChild<QMenu*>("Station1");
    ASSERT_NE(station, nullptr);
    EXPECT_TRUE(station->menuAction()->isVisible());
    EXPECT_EQ(station->title(), QStringLiteral("Station"));
    auto* find = w->findChild<QAction*>("FindDrive1");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->text(), QStringLiteral("Find Drive"));
    for (const char* name : {"StationDetails1", "Certificates1"})
        EXPECT_NE(w->findChild<QAction*>(name), nullptr) << name;
    w->findChild<QAction*>("Certificates1")->trigger();
    ASSERT_NE(w->certificatesWindow(), nullptr);
    EXPECT_EQ(w->certificatesWindow()->ComboBox_machine->count(), 2);  // all, and DUP-1

    // Every record stored has its row, once the index's worker has added what it was handed.
    {
        std::promise<void> added;
        w->core().indexWorker()->catchUp({}, [&] { added.set_value(); });
        added.get_future().wait();
        DriveIndex index;
        ASSERT_TRUE(index.open(w->core().driveIndexPath(), DriveIndex::Mode::Use));
        EXPECT_TRUE(indexEqualsDatabase(index, db, "DUP-1", kDuplicatorKind));
    }
    find->trigger();
    ui::TForm_FindDrive* finder = w->findDriveWindow();
    ASSERT_NE(finder, nullptr);
    EXPECT_TRUE(finder->isVisible());
    // The search runs on the index's thread: a request queued behind it tells when it is done.
    const auto settle = [&] {
        std::promise<void> done;
        w->core().indexWorker()->history("",
                                         [&](std::optional<DriveHistory>) { done.set_value(); });
        done.get_future().wait();
        QCoreApplication::processEvents();
    };
    settle();
    EXPECT_EQ(finder->finder().result().total, 80);
    EXPECT_EQ(finder->Label_count->text(), QStringLiteral("80 records found"));
    finder->Edit_find->setText(QString::fromStdString(finder->finder().hit(0).serial));
    settle();
    ASSERT_GE(finder->finder().rowCount(), 1);
    EXPECT_EQ(finder->finder().cell(DriveFinder::kMachine, 0).find("DUP-1") != std::string::npos,
              true);
}
