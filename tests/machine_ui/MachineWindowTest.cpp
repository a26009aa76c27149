// The machine window and its port tiles under the offscreen platform; the nickname dialog and
// the log window answered through their seams.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

#include "machine_ui/MachineWindowLayout.h"
#include "machine_ui/ui/Dialogs.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "machine_ui/ui/Form_machinessd.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
using namespace mx40d::ui;

namespace {

// Records each request the window makes as a short string, so a test can compare the whole
// sequence at once; a nickname request carries its full text.
struct Requests : MachineRequests {
    std::vector<std::string> calls;
    void requestJob(JobRequest) override { calls.push_back("job"); }
    void setNickname(const std::string& t) override { calls.push_back("nickname " + t); }
};

class MachineWindow : public ::testing::Test {
  protected:
    void SetUp() override { info = logMachine("M-1", kDuplicatorKind); }
    // Puts back the dialog seam captured when the fixture was built, so a lambda installed by one
    // test never answers the dialogs of the next.
    void TearDown() override { DialogSeams::exec() = realExec; }
    // Every window opened here keeps its geometry file in the temporary folder and is given the
    // fixture's own info, requests and clock, so a test that changes info after opening acts on
    // the same record the window was given.
    std::unique_ptr<TFormMachine> open(const std::string& caption = "Bay 1(v1.2.3)") {
        return std::make_unique<TFormMachine>(nullptr, caption, dir.root() / "M-1.MX40D.LOGDATA",
                                              dir.root(), info, requests, clock);
    }
    // Collects the text of column 0, which holds the port numbers; it expects every row to have an
    // item there.
    static std::vector<std::string> column0(QTableWidget* grid) {
        std::vector<std::string> out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out.push_back(grid->item(r, 0)->text().toStdString());
        return out;
    }

    // Captured at construction, before any test body installs its own answer.
    std::function<int(QDialog*)> realExec = DialogSeams::exec();
    TempFolder dir;
    FakeClock clock;
    MachineInfo info;
    Requests requests;
};

}  // namespace

TEST_F(MachineWindow, ThePortGridSkeleton) {
    info.setMaxDeviceQty(3);
    auto w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Bay 1(v1.2.3)"));
    // With no geometry file for M-1 yet, the window opens at its designed place and size.
    EXPECT_EQ(w->pos(), QPoint(227, 262));
    EXPECT_EQ(w->size(), QSize(1306, 480));
    ASSERT_NE(w->StringGrid1, nullptr);
    EXPECT_FALSE(w->StringGrid1->isHidden());
    EXPECT_FALSE(w->Splitter1->isHidden());
    EXPECT_EQ(w->StringGrid1->columnCount(), 8);
    const char* headings[] = {"Port",     "Status", "Progress", "Speed",
                              "Capacity", "Model",  "Version",  "Serial No."};
    const int widths[] = {50, 130, 200, 150, 100, 250, 100, 250};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(w->StringGrid1->horizontalHeaderItem(c)->text().toStdString(), headings[c]);
        EXPECT_EQ(w->StringGrid1->columnWidth(c), widths[c]);
    }
    // Port numbers are two digits, 1-based, padded with leading blanks.
    EXPECT_EQ(column0(w->StringGrid1), (std::vector<std::string>{"  01", "  02", "  03"}));
    EXPECT_EQ(w->StringGrid1->item(0, 1), nullptr);  // every other cell empty
    // The first column is the fixed one: shaded as the heading is, not selectable.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(w->StringGrid1->item(r, 0)->background().color(),
                  w->StringGrid1->palette().color(QPalette::Button));
        EXPECT_FALSE(w->StringGrid1->item(r, 0)->flags() & Qt::ItemIsSelectable);
    }
    // The current cell starts at row 0, column 1, past the fixed column.
    EXPECT_EQ(w->StringGrid1->currentRow(), 0);  // the first cell that is not fixed
    EXPECT_EQ(w->StringGrid1->currentColumn(), 1);
    EXPECT_EQ(w->Edit_CurrentJob->geometry(), QRect(16, 16, 433, 40));
    EXPECT_TRUE(w->Edit_CurrentJob->isReadOnly());
    EXPECT_TRUE(w->tiles().empty());
    // No ports: the heading row only.
    info.setMaxDeviceQty(0);
    // Zero ports leave the grid with no rows at all.
    EXPECT_EQ(open()->StringGrid1->rowCount(), 0);
}

TEST_F(MachineWindow, TilesInColumnsOfSix) {
    // Layout kind 1 puts tiles in place of the grid; the grid and its splitter are hidden.
    info.setLayoutKind(1);
    struct Case {
        int ports;
        int lastLeft, lastTop;
    };
    // Tile i sits at left 15 + 370*(i/6) and top 70 + 120*(i%6). For 8 ports the last tile, i = 7,
    // lands at 15 + 370 = 385 and 70 + 120 = 190. For 13 ports, i = 12 starts a third column at 15
    // + 740 = 755 with top 70.
    for (const Case& c : {Case{8, 385, 190}, Case{13, 755, 70}}) {
        SCOPED_TRACE(c.ports);
        info.setMaxDeviceQty(c.ports);
        auto w = open();
        // Delivers pending deferred deletions, so the checks below see the window after anything
        // scheduled with deleteLater while it was built.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w->StringGrid1->isHidden());
        EXPECT_TRUE(w->Splitter1->isHidden());
        ASSERT_EQ(static_cast<int>(w->tiles().size()), c.ports);
        for (int i = 0; i < c.ports; ++i) {
            PortTile* t = w->tiles()[static_cast<std::size_t>(i)];
            EXPECT_EQ(t->pos(), QPoint(15 + 370 * (i / 6), 70 + 120 * (i % 6))) << i;
            EXPECT_EQ(t->size(), QSize(360, 110));
            EXPECT_EQ(t->numberLabel->text(), QString::asprintf("%02d", i + 1));
            // Cleared: gray, no texts, no progress bar, no result.
            EXPECT_EQ(t->palette().color(QPalette::Window), QColor(128, 128, 128));
            EXPECT_TRUE(t->modelLabel->text().isEmpty());
            EXPECT_TRUE(t->progressBar->isHidden());
            EXPECT_TRUE(t->resultLabel->isHidden());
        }
        const PortTile* last = w->tiles().back();
        EXPECT_EQ(last->pos(), QPoint(c.lastLeft, c.lastTop));
    }
    // Eight ports: six in the first column, two in the second.
    EXPECT_EQ(MachineWindowLayout::tilePlace(5).left, 15);
    EXPECT_EQ(MachineWindowLayout::tilePlace(6).left, 385);
    EXPECT_EQ(MachineWindowLayout::tilePlace(6).top, 70);
    // A machine record that claims more ports than any machine has gets 512.
    info.setMaxDeviceQty(100000);
    EXPECT_EQ(MachineWindowLayout(info).ports(), 512);
    info.setMaxDeviceQty(-3);
    EXPECT_EQ(MachineWindowLayout(info).ports(), 0);
}

TEST_F(MachineWindow, MenusByWhatTheMachineKeeps) {
    auto w = open();
    EXPECT_EQ(w->System->title(), QStringLiteral("System"));
    EXPECT_EQ(w->MENU_Machine->title(), QStringLiteral("Machine"));
    EXPECT_EQ(w->ChangeNickname1->text(), QStringLiteral("Change Nickname"));
    EXPECT_EQ(w->LogData->title(), QStringLiteral("LogData"));
    EXPECT_EQ(w->OpenLogWindow1->text(), QStringLiteral("OpenLogWindow"));
    EXPECT_TRUE(w->LogData->menuAction()->isVisible());
    // With log records not supported, the LogData menu is not visible.
    info.set_support_LogRecord(0);
    EXPECT_FALSE(open()->LogData->menuAction()->isVisible());
}

TEST_F(MachineWindow, GeometryFilesPerMachine) {
    // Two machines keep two files side by side.
    auto first = open();
    // The position and size are written on close to a file named after the machine ID. The file
    // holds the ID line, then top, left, width and height, so move(100, 110) is stored as "110
    // 100".
    first->move(100, 110);
    first->resize(700, 400);
    first->close();
    MachineInfo second = logMachine("M-2", kDuplicatorKind);
    TFormMachine other(nullptr, "Bay 2(v1)", dir.root() / "M-2.MX40D.LOGDATA", dir.root(), second,
                       requests, clock);
    other.move(300, 310);
    other.resize(800, 500);
    other.close();
    EXPECT_EQ(readFile(dir.root() / "M-1.mx4d.par"), "M-1 \n110 100 700 400 \n");
    EXPECT_EQ(readFile(dir.root() / "M-2.mx4d.par"), "M-2 \n310 300 800 500 \n");
    // A window opened again for M-1 reads its file back and takes the saved place and size.
    auto again = open();
    EXPECT_EQ(again->pos(), QPoint(100, 110));
    EXPECT_EQ(again->size(), QSize(700, 400));

    // An ID with a blank never matches its own file: the window opens where it was designed.
    info.setMachineId("MX 1");
    auto blank = open();
    blank->move(5, 6);
    blank->close();
    EXPECT_EQ(readFile(dir.root() / "MX 1.mx4d.par"), "MX 1 \n6 5 1306 480 \n");
    EXPECT_EQ(open()->pos(), QPoint(227, 262));
}

TEST_F(MachineWindow, ChangeNicknameSendsTheNameAndRetitles) {
    auto w = open();
    DialogSeams::exec() = [](QDialog* d) {
        if (d != &TForm_nickname::shared()) return 0;
        TForm_nickname::shared().Edit_nickname->setText(QStringLiteral("Line 7"));
        return TForm_nickname::kOk;
    };
    w->ChangeNickname1->trigger();
    EXPECT_EQ(info.nickName(), "Line 7");  // the controller's own record
    // The title is the nickname followed by the version part of the caption in parentheses.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Line 7(v1.2.3)"));
    EXPECT_EQ(requests.calls, std::vector<std::string>{"nickname Line 7"});
    // Cancelled: nothing changes, nothing is sent.
    DialogSeams::exec() = [](QDialog*) { return TForm_nickname::kCancel; };
    w->ChangeNickname1->trigger();
    EXPECT_EQ(requests.calls.size(), 1u);
    // An empty name still titles the window "(version)".
    DialogSeams::exec() = [](QDialog*) {
        TForm_nickname::shared().Edit_nickname->clear();
        return TForm_nickname::kOk;
    };
    w->ChangeNickname1->trigger();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("(v1.2.3)"));
    // A name longer than the edit holds, OK without an edit: the whole name goes back.
    const std::string longName = "Line " + std::string(51, '7');
    info.setNickName(longName);
    requests.calls.clear();
    DialogSeams::exec() = [](QDialog*) { return TForm_nickname::kOk; };
    w->ChangeNickname1->trigger();
    EXPECT_EQ(info.nickName(), longName);
    EXPECT_EQ(requests.calls, std::vector<std::string>{"nickname " + longName});
}

TEST_F(MachineWindow, OpenLogWindowMakesOneAndKeepsIt) {
    auto w = open();
    std::vector<QDialog*> shown;
    // Records each dialog handed to the seam instead of running it.
    DialogSeams::exec() = [&](QDialog* d) {
        shown.push_back(d);
        return 0;
    };
    w->OpenLogWindow1->trigger();
    ASSERT_NE(w->logWindow(), nullptr);
    // The log window's title wraps the machine window's caption.
    EXPECT_EQ(w->logWindow()->windowTitle(), QStringLiteral("LogData (Bay 1(v1.2.3))"));
    w->OpenLogWindow1->trigger();
    // Both triggers run the same dialog object: the log window is made on the first trigger and
    // reused on the second.
    EXPECT_EQ(shown, (std::vector<QDialog*>{w->logWindow(), w->logWindow()}));
}

// Another machine came to the controller while this machine's window stayed open: the window
// renames nothing, and its log window still reports its own machine.
TEST_F(MachineWindow, AWindowOfAMachineNoLongerThereChangesNothing) {
    auto w = open();
    info.setMachineId("M-2");
    info.setDeviceType(kEraserKind);
    // Changing the ID and kind of the shared record after opening makes the window stale.
    EXPECT_TRUE(w->stale());
    // Fails the test if the nickname dialog is ever run for a stale window.
    DialogSeams::exec() = [](QDialog* d) {
        EXPECT_NE(d, &TForm_nickname::shared());
        return 0;
    };
    w->ChangeNickname1->trigger();
    EXPECT_TRUE(requests.calls.empty());
    w->OpenLogWindow1->trigger();
    ASSERT_NE(w->logWindow(), nullptr);
    // The log window still belongs to M-1 and offers PDF as a duplicator does, even though the
    // record now describes an eraser.
    EXPECT_EQ(w->logWindow()->session().machine().machineId(), "M-1");
    EXPECT_TRUE(w->logWindow()->session().offersPdf());  // a duplicator's menu
}
