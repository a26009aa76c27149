// The machine panel and its dialogs under the offscreen platform; dialogs answered through
// their seams.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <functional>

#include "base/ui/WindowNotice.h"
#include "machine_ui/ui/Dialogs.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "protocol/Names.h"
#include "reports/ReportText.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "reports/ui/ReportView.h"
#include "store/LogDatabase.h"
#include "support/CopyLines.h"
#include "support/Fixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
using namespace mx40d::ui;

namespace {

struct Requests : MachineRequests {
    std::vector<std::string> calls;
    void requestJob(JobRequest r) override {
        calls.push_back(std::string("job ") + static_cast<char>(r));
    }
    void setNickname(const std::string& t) override { calls.push_back("nickname " + t); }
};

class Panel : public ::testing::Test {
  protected:
    void SetUp() override {
        sheet.setLayout(new QVBoxLayout);
        info.setDeviceType(kDuplicatorKind);
        info.setMachineId("M-1");
        info.setModelName("MX-4000");
        info.setNickName("Bay 1");
        info.setMaxDeviceQty(8);
        info.setFeatureFlag(1, 1);
        info.set_support_LogRecord(1);
    }
    void TearDown() override {
        DialogSeams::exec() = realExec;
        DialogSeams::saveFile() = realSaveFile;
    }
    std::function<int(QDialog*)> realExec = DialogSeams::exec();
    std::function<QString(QWidget*, const SaveFileRequest&)> realSaveFile = DialogSeams::saveFile();
    MachinePanel& build() {
        panel = std::make_unique<MachinePanel>(
            &sheet, [this](const std::string& c) { caption = c; }, ports);
        ports.setup(info.maxDeviceQty());
        panel->buildPanel(info, requests, dir.root() / "M-1.MX40D.LOGDATA", dir.root());
        return *panel;
    }
    QPushButton* button(const char* name) { return panel->findChild<QPushButton*>(name); }
    std::string shown() const { return panel->controls().shownButtons(); }

    TempFolder dir;
    QWidget sheet;
    MachineInfo info;
    Requests requests;
    std::string caption;
    PortTable ports;
    std::unique_ptr<MachinePanel> panel;
};

}  // namespace

TEST_F(Panel, ControlsAsTheMachineAsksForThem) {
    build();
    EXPECT_EQ(caption, "Bay 1");
    for (const char* name : {"jobBox", "portGrid", "upperPanel", "headerPanel", "logPanel",
                             "logHeaderPanel", "logArea", "splitter", "logNotice"})
        EXPECT_NE(panel->findChild<QWidget*>(name), nullptr) << name;
    // The line about the log stays hidden until there is something to say, then stands beside
    // "Generate Log Report" in the log's header.
    auto* notice = panel->findChild<QLabel*>("logNotice");
    EXPECT_TRUE(notice->isHidden());
    panel->showLogNotice("Record 0000006 (LOG No.5) not served by the machine: passed over");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(),
              QStringLiteral("Record 0000006 (LOG No.5) not served by the machine: passed over"));
    EXPECT_EQ(notice->parentWidget()->objectName(), QStringLiteral("logHeaderPanel"));
    EXPECT_GE(notice->x(), button("Generate Log Report")->geometry().right());
    for (const char* name : {"Copy", "Compare", "Copy+Compare", "Get ID", "Next RUN", "Finish",
                             "Setting", "STOP", "Generate Log Report"})
        EXPECT_NE(button(name), nullptr) << name;
    EXPECT_EQ(button("Change Machine Name"), nullptr);
    EXPECT_EQ(button("Copy")->geometry(), QRect(470, 6, 150, 30));
    EXPECT_EQ(button("Get ID")->geometry(), QRect(980, 6, 150, 30));
    EXPECT_EQ(button("Setting")->geometry(), QRect(1180, 6, 100, 30));
    EXPECT_EQ(button("Generate Log Report")->geometry(), QRect(200, 0, 250, 34));
    EXPECT_EQ(panel->findChild<QLineEdit*>("jobBox")->geometry(), QRect(0, 6, 450, 30));
    auto* grid = panel->findChild<QTableWidget*>("portGrid");
    EXPECT_EQ(grid->rowCount(), 8);
    EXPECT_EQ(grid->horizontalHeaderItem(3)->text(), QStringLiteral("Speed(MB/S)"));
    EXPECT_EQ(grid->item(7, 0)->text(), QStringLiteral(" 08"));
    EXPECT_EQ(grid->columnWidth(7), 375);
    EXPECT_EQ(shown(), "Copy|Compare|Copy+Compare|Get ID|Setting|Generate Log Report");
    // Grid lines two pixels wide between the cells, in the style's grid colour.
    sheet.resize(1300, 700);
    sheet.show();
    QApplication::processEvents();
    const QImage image = grid->viewport()->grab().toImage();
    QStyleOptionViewItem option;
    const QColor line = QColor::fromRgba(
        static_cast<QRgb>(grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, grid)));
    const int x = grid->columnViewportPosition(1), y = grid->rowViewportPosition(1);
    for (const QPoint& p :
         {QPoint(x - 1, 10), QPoint(x - 2, 10), QPoint(20, y - 1), QPoint(20, y - 2)})
        EXPECT_EQ(image.pixelColor(p).rgb(), line.rgb()) << p.x() << "," << p.y();
    for (const QPoint& p : {QPoint(x - 3, 10), QPoint(x, 10), QPoint(20, y - 3), QPoint(20, y)})
        EXPECT_NE(image.pixelColor(p).rgb(), line.rgb()) << p.x() << "," << p.y();
    sheet.hide();
}

TEST_F(Panel, AnEraserShowsOnlyItsLogAndAMachineWithoutALogHasNoLogArea) {
    info.setDeviceType(kEraserKind);
    info.setFeatureFlag(1, 0);
    build();
    EXPECT_TRUE(panel->findChild<QWidget*>("upperPanel")->isHidden());
    EXPECT_NE(panel->findChild<QWidget*>("logArea"), nullptr);
    EXPECT_NE(button("Change Machine Name"), nullptr);
    EXPECT_EQ(button("Copy"), nullptr);

    info.setDeviceType(kDuplicatorKind);
    info.set_support_LogRecord(0);
    build();
    EXPECT_EQ(panel->findChild<QWidget*>("logPanel"), nullptr);
    EXPECT_EQ(panel->findChild<QWidget*>("logArea"), nullptr);
    EXPECT_EQ(panel->findChild<QWidget*>("splitter"), nullptr);
    EXPECT_EQ(button("Generate Log Report"), nullptr);
    EXPECT_FALSE(panel->findChild<QWidget*>("upperPanel")->isHidden());  // fills the page
}

TEST_F(Panel, ButtonsRaiseRequestsAndFollowTheMachine) {
    build();
    QTest::mouseClick(button("Copy"), Qt::LeftButton);
    EXPECT_EQ(requests.calls, std::vector<std::string>{"job 1"});
    EXPECT_EQ(shown(), "Copy|Compare|Copy+Compare|Get ID|Setting|Generate Log Report");
    // The machine reports the job: running, then waiting at stage 4.
    panel->setIdle(false);
    panel->showJob(kJobCopy, 0);
    EXPECT_EQ(panel->findChild<QLineEdit*>("jobBox")->text(), QStringLiteral("COPY"));
    EXPECT_EQ(shown(), "STOP");
    EXPECT_FALSE(button("Generate Log Report")->isEnabled());
    panel->showJob(kJobCopy, 4);
    EXPECT_EQ(shown(), "Next RUN|Finish");
    // "Finish" hides Finish and Next RUN and shows STOP before the machine answers.
    QTest::mouseClick(button("Finish"), Qt::LeftButton);
    EXPECT_EQ(shown(), "STOP");
    EXPECT_EQ(requests.calls.back(), "job A");
    // "GET ID": STOP at the start, gone at its first stage change.
    panel->showJob(kJobIdle, 0);
    panel->setIdle(true);
    panel->showJob(kJobGetId, 0);
    panel->setIdle(false);
    EXPECT_EQ(shown(), "STOP");
    panel->showJob(kJobGetId, 2);
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(button("STOP")->isHidden());
}

TEST_F(Panel, NicknameAndSettingsExchanges) {
    info.setFeatureFlag(1, 0);  // the single button "Change Machine Name"
    build();
    // OK without a change still sends the nickname.
    DialogSeams::exec() = [](QDialog* d) { return d == &TForm_nickname::shared() ? 1 : 0; };
    QTest::mouseClick(button("Change Machine Name"), Qt::LeftButton);
    EXPECT_EQ(requests.calls, std::vector<std::string>{"nickname Bay 1"});
    // Cancel changes nothing.
    DialogSeams::exec() = [](QDialog* d) {
        static_cast<TForm_nickname*>(d)->Edit_nickname->setText(QStringLiteral("Other"));
        return TForm_nickname::kCancel;
    };
    QTest::mouseClick(button("Change Machine Name"), Qt::LeftButton);
    EXPECT_EQ(requests.calls.size(), 1u);
    // The edit refuses a 51st character.
    QLineEdit* edit = TForm_nickname::shared().Edit_nickname;
    edit->clear();
    QTest::keyClicks(edit, QString(51, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), 50);
    // A rename to an empty text leaves an empty caption.
    DialogSeams::exec() = [](QDialog* d) {
        static_cast<TForm_nickname*>(d)->Edit_nickname->clear();
        return TForm_nickname::kOk;
    };
    panel->nicknameExchange();
    EXPECT_EQ(caption, "");
    EXPECT_EQ(requests.calls.back(), "nickname ");

    // The settings dialog closed without a change sends nothing; "No Output" is shown.
    requests.calls.clear();
    QString label;
    DialogSeams::exec() = [&](QDialog* d) {
        label = d->findChild<QLabel*>("Label_outputDirectory")->text();
        return 0;
    };
    panel->settingsExchange();
    EXPECT_EQ(label, QStringLiteral("No Output"));
    EXPECT_TRUE(requests.calls.empty());
    // A file chosen and then "Exit": the file is kept; the dialog was asked for an XML file.
    SaveFileRequest asked;
    DialogSeams::saveFile() = [&](QWidget*, const SaveFileRequest& r) {
        asked = r;
        return QStringLiteral("/reports/test.xml");
    };
    DialogSeams::exec() = [](QDialog* d) {
        QTest::mouseClick(d->findChild<QPushButton*>("Button_selectOutputDirectory"),
                          Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>("Button_exit"), Qt::LeftButton);
        return 0;
    };
    panel->settingsExchange();
    EXPECT_EQ(panel->outputFile(), "/reports/test.xml");
    EXPECT_EQ(asked.defaultSuffix, QStringLiteral("xml"));
    EXPECT_EQ(asked.filter, QStringLiteral("XML files (*.xml)"));
    EXPECT_TRUE(asked.confirmOverwrite && asked.pathMustExist && asked.resizable);
    EXPECT_TRUE(requests.calls.empty());
    // A cancelled file dialog keeps the file.
    DialogSeams::saveFile() = [](QWidget*, const SaveFileRequest&) { return QString(); };
    panel->settingsExchange();
    EXPECT_EQ(panel->outputFile(), "/reports/test.xml");
    // The nickname changed in the settings dialog is sent once it closes.
    DialogSeams::exec() = [](QDialog* d) {
        if (d == &TForm_nickname::shared()) {
            TForm_nickname::shared().Edit_nickname->setText(QStringLiteral("Bay 9"));
            return 1;
        }
        QTest::mouseClick(d->findChild<QPushButton*>("Button_changeMachineName"), Qt::LeftButton);
        return 0;
    };
    panel->settingsExchange();
    EXPECT_EQ(requests.calls, std::vector<std::string>{"nickname Bay 9"});
    EXPECT_EQ(caption, "Bay 9");
    // A name longer than the edit holds (a machine keeps up to 56 bytes) goes back whole when
    // the operator did not edit it: OK sends it as it is, the settings dialog sends nothing;
    // an edit sends what the operator made of it.
    const std::string longName(56, 'N');
    info.setNickName(longName);
    build();
    requests.calls.clear();
    DialogSeams::exec() = [](QDialog* d) { return d == &TForm_nickname::shared() ? 1 : 0; };
    panel->nicknameExchange();
    EXPECT_EQ(TForm_nickname::shared().Edit_nickname->text().size(), 50);
    EXPECT_EQ(requests.calls, std::vector<std::string>{"nickname " + longName});
    DialogSeams::exec() = [](QDialog* d) {
        if (d == &TForm_nickname::shared()) return 1;
        QTest::mouseClick(d->findChild<QPushButton*>("Button_changeMachineName"), Qt::LeftButton);
        return 0;
    };
    panel->settingsExchange();
    EXPECT_EQ(requests.calls.size(), 1u);
    DialogSeams::exec() = [](QDialog* d) {
        QTest::keyClick(static_cast<TForm_nickname*>(d)->Edit_nickname, Qt::Key_Backspace);
        return TForm_nickname::kOk;
    };
    panel->nicknameExchange();
    EXPECT_EQ(requests.calls.back(), "nickname " + std::string(49, 'N'));
    // The layout file keeps the output file for the next panel of this machine.
    panel.reset();
    EXPECT_EQ(readPanelLayout(dir.root() / "M-1.mx4d-2.par", "M-1").outputFile,
              "/reports/test.xml");
}

TEST_F(Panel, TheLogAreaListsEveryRecordAndFollowsTheEnd) {
    const auto db = dir.root() / "M-1.MX40D.LOGDATA";
    ASSERT_TRUE(create_LogDatabase(db));
    for (std::uint32_t n = 1; n <= 300; ++n) {
        LogRecord r(kDuplicatorKind);
        r.setIndexNo(n);
        r.setPortNo(2);
        ASSERT_EQ(append_LogRecord(db, r.data(), kLogRecordSize), DatabaseResult::Pass);
    }
    build();
    auto* area = panel->findChild<QListView*>("logArea");
    EXPECT_EQ(panel->logModel()->rowCount(), 300);
    EXPECT_EQ(panel->logModel()->line(0).substr(0, 8), "0000002 ");
    LogRecord next(kDuplicatorKind);
    next.setIndexNo(300);
    // A record the controller stored, as it tells the panel of it.
    const auto stored = [&] {
        ASSERT_EQ(append_LogRecord(db, next.data(), kLogRecordSize), DatabaseResult::Pass);
        panel->appendLogRecord(next.data(), true);
    };
    stored();
    // Stored records come into the list together, when the coalescing timer runs.
    EXPECT_EQ(panel->logModel()->rowCount(), 300);
    panel->flushLogScroll();
    EXPECT_EQ(panel->logModel()->rowCount(), 301);
    EXPECT_EQ(panel->logModel()->line(300).substr(0, 8), "0000301 ");
    // Lines can be selected and copied.
    area->selectionModel()->select(panel->logModel()->index(0), QItemSelectionModel::Select);
    area->selectionModel()->select(panel->logModel()->index(1), QItemSelectionModel::Select);
    area->setFocus();
    QTest::keySequence(area, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              panel->logModel()->line(0) + "\n" + panel->logModel()->line(1));
    // The view follows the end when it was at the end.
    sheet.resize(800, 600);
    sheet.show();
    area->scrollToBottom();
    QApplication::processEvents();
    // A burst of records scrolls once, when the coalescing timer runs out (here at once).
    for (int i = 0; i < 5; ++i)
        stored();
    QApplication::processEvents();
    panel->flushLogScroll();
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
    area->scrollToTop();
    stored();
    QApplication::processEvents();
    panel->flushLogScroll();
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);  // not when it was elsewhere
    // Nor when the operator scrolls up while the scroll is planned.
    area->scrollToBottom();
    QApplication::processEvents();
    stored();
    area->scrollToTop();
    panel->flushLogScroll();
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    // A list that followed the end while it was hidden is at its end when shown again.
    area->scrollToBottom();
    QApplication::processEvents();
    sheet.hide();
    for (int i = 0; i < 40; ++i)
        stored();
    panel->flushLogScroll();
    EXPECT_EQ(panel->logModel()->rowCount(), 348);
    sheet.show();  // at its end as it is shown, before any event is handled
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
    EXPECT_TRUE(area->visualRect(panel->logModel()->index(347)).isValid());
    EXPECT_TRUE(
        area->viewport()->rect().intersects(area->visualRect(panel->logModel()->index(347))));
    sheet.hide();
    // An unreadable database is the single line "FAIL in Reading Log File !"; records copied
    // after it (the controller could not store them) follow it.
    writeFile(db, "not a database");
    build();
    EXPECT_EQ(panel->logModel()->rowCount(), 1);
    EXPECT_EQ(panel->logModel()->line(0), "FAIL in Reading Log File !");
    panel->appendLogRecord(next.data(), false);
    EXPECT_EQ(panel->logModel()->rowCount(), 2);
    EXPECT_EQ(panel->logModel()->line(1).substr(0, 8), "0000301 ");
}

// "Generate Log Report" opens the panel's own log report window, made once and kept, emptied
// at every opening and captioned "Log Report".
TEST_F(Panel, GenerateLogReportOpensItsLogWindow) {
    build();
    std::vector<QDialog*> shown;
    DialogSeams::exec() = [&](QDialog* d) {
        shown.push_back(d);
        return 0;
    };
    QTest::mouseClick(button("Generate Log Report"), Qt::LeftButton);
    TForm_HDD_LogData* logWindow = panel->logWindow();
    ASSERT_NE(logWindow, nullptr);
    EXPECT_EQ(logWindow->windowTitle(), QStringLiteral("Log Report"));
    EXPECT_EQ(logWindow->session().logDatabase(), dir.root() / "M-1.MX40D.LOGDATA");
    std::vector<std::string> boxes;
    const auto realBox = WindowNotice::showBox();
    WindowNotice::showBox() = [&](QWidget*, const std::string&, const std::string& text) {
        boxes.push_back(text);
    };
    QTest::mouseClick(logWindow->Button_generateReport, Qt::LeftButton);
    WindowNotice::showBox() = realBox;
    EXPECT_EQ(boxes, std::vector<std::string>{"Read Log File FAIL !"});  // no database yet
    QTest::mouseClick(button("Generate Log Report"), Qt::LeftButton);
    EXPECT_EQ(panel->logWindow(), logWindow);
    EXPECT_EQ(shown, (std::vector<QDialog*>{logWindow, logWindow}));
    EXPECT_EQ(logWindow->textArea()->lineCount(), 0u);
}

// Another program cuts, grows, rewrites, replaces or spoils the log database while the panel
// lists it: the list is read from the file as it is painted, so nothing ends the process; a
// row that cannot be read shows "FAIL in Reading Log File !" and the list then follows the
// file's real length and content.
TEST_F(Panel, TheLogAreaFollowsADatabaseChangedUnderIt) {
    namespace fs = std::filesystem;
    const auto db = dir.root() / "M-1.MX40D.LOGDATA";
    const auto record = [](std::uint32_t n, int port) {
        LogRecord r(kDuplicatorKind);
        r.setIndexNo(n);
        r.setPortNo(static_cast<std::uint16_t>(port));
        return r;
    };
    const auto fill = [&](const fs::path& file, std::uint32_t from, std::uint32_t to, int port) {
        for (std::uint32_t n = from; n <= to; ++n)
            ASSERT_EQ(append_LogRecord(file, record(n, port).data(), kLogRecordSize),
                      DatabaseResult::Pass);
    };
    ASSERT_TRUE(create_LogDatabase(db));
    fill(db, 0, 99, 2);
    build();
    auto* area = panel->findChild<QListView*>("logArea");
    LogListModel* model = panel->logModel();
    sheet.resize(900, 700);
    sheet.show();
    QApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 100);
    // What the list shows and what Ctrl+C of every line copies.
    const auto copyAll = [&] { return copyAllLines(area); };
    const auto paintEverywhere = [&] {
        area->scrollToTop();
        area->grab();
        area->scrollToBottom();
        area->grab();
        QApplication::processEvents();  // the list follows the file here
    };
    const auto expectLines = [&](std::uint32_t rows, int port) {
        ASSERT_EQ(model->rowCount(), static_cast<int>(rows));
        const QStringList lines = copyAll();
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(rows));
        for (std::uint32_t i = 0; i < rows; ++i)
            EXPECT_EQ(lines[static_cast<int>(i)].toStdString(), format_LogListLine(record(i, port)))
                << i;
    };

    // Cut to ten: the rows past the end read as the failure line until the list follows.
    fs::resize_file(db, logdb::kHeaderSize + 10 * kLogRecordSize);
    EXPECT_EQ(model->line(90), "FAIL in Reading Log File !");
    const QStringList during = copyAll();
    EXPECT_EQ(during.size(), 100);
    EXPECT_EQ(during.last(), QStringLiteral("FAIL in Reading Log File !"));
    paintEverywhere();
    expectLines(10, 2);

    // Grown again, as the machine's records are copied again (by the controller, which tells
    // the panel), then grown by another program (found at the next look).
    fill(db, 10, 59, 2);
    panel->appendLogRecord(record(59, 2).data(), true);
    panel->flushLogScroll();
    expectLines(60, 2);
    fill(db, 60, 79, 2);
    panel->logDatabaseChanged();
    expectLines(80, 2);

    // Rewritten in place with other records of the same length, then replaced by another file.
    {
        const fs::path other = dir.root() / "other";
        ASSERT_TRUE(create_LogDatabase(other));
        fill(other, 0, 79, 5);
        const std::string bytes = readFile(other);
        std::fstream out(db, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    panel->logDatabaseChanged();
    expectLines(80, 5);
    {
        const fs::path other = dir.root() / "other2";
        ASSERT_TRUE(create_LogDatabase(other));
        fill(other, 0, 30, 7);
        fs::rename(other, db);
    }
    paintEverywhere();
    panel->logDatabaseChanged();
    expectLines(31, 7);

    // Spoilt, removed, made a folder: one failure line; readable again: its records.
    for (const auto& spoil : std::vector<std::function<void()>>{
             [&] { writeFile(db, std::string(700, 'z')); }, [&] { fs::remove(db); },
             [&] {
                 fs::remove(db);
                 fs::create_directory(db);
             }}) {
        spoil();
        paintEverywhere();
        panel->logDatabaseChanged();
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(copyAll(), QStringList{QStringLiteral("FAIL in Reading Log File !")});
        fs::remove_all(db);
        ASSERT_TRUE(create_LogDatabase(db));
        fill(db, 0, 3, 2);
        panel->logDatabaseChanged();
        expectLines(4, 2);
    }
    sheet.hide();
}

// A drive the index knows with a failed job is marked in its port row by a colour and a
// tooltip once the index has answered; the row's texts stay as the port table has them, and
// a drive it does not know stays unmarked.
TEST_F(Panel, ADriveThatFailedBeforeIsMarkedInItsRow) {
    build();
    std::vector<std::string> asked;
    panel->setHistoryLookup(
        [&](const std::string& key, std::function<void(std::optional<DriveHistory>)> answer) {
            asked.push_back(key);
            if (key != "wd-abc123") return answer(DriveHistory{});
            DriveHit failed;
            failed.machineId = "DUP-7";
            failed.at = driveindex::sortableDate(2026, 12, 1, 9, 30, 5);
            failed.job = kJobCopy;
            failed.port = 3;
            failed.result = 0x21;
            answer(DriveHistory{failed, std::nullopt});
        });
    std::vector<std::uint8_t> bytes;
    for (const char* serial : {"WD-ABC123", "FRESH-1"}) {
        DeviceStatus s;
        s.setPortState(kPortRead);
        s.setPresent(1);
        DeviceInfo d;
        d.setSectorCount(976773168);
        d.setSectorSize(512);
        d.setModel("ST500");
        d.setSerialNo(serial);
        bytes.insert(bytes.end(), s.data(), s.data() + DeviceStatus::kSize);
        bytes.insert(bytes.end(), d.data(), d.data() + DeviceInfo::kSize);
    }
    ports.setJob(kJobIdle);
    ports.applyDeviceBlock(kJobCopy, {0, 0, 2, bytes.data()});
    panel->portsChanged();
    EXPECT_EQ(asked, (std::vector<std::string>{"wd-abc123", "fresh-1"}));
    auto* grid = panel->findChild<QTableWidget*>("portGrid");
    const QString tip = "Failed before: 2026-12-01 09:30:05 " +
                        QString::fromStdString(jobName(kJobCopy)) + " on DUP-7 port 3: FAIL";
    for (int c = 0; c < PortTable::kColumns; ++c) {
        EXPECT_EQ(grid->item(0, c)->background().color(), QColor(255, 214, 140)) << c;
        EXPECT_EQ(grid->item(0, c)->toolTip(), tip) << c;
        EXPECT_EQ(grid->item(0, c)->text().toStdString(), panel->ports().cell(c, 1)) << c;
        EXPECT_EQ(grid->item(1, c)->background().style(), Qt::NoBrush) << c;
        EXPECT_TRUE(grid->item(1, c)->toolTip().isEmpty()) << c;
    }
    EXPECT_EQ(grid->item(0, PortTable::kSerialNo)->text(), QStringLiteral("WD-ABC123"));
}
