// The Find Drive window under the offscreen platform, over a drive index of two machines:
// filled as the operator types, a hit opening its machine's log report window on its job
// block, a hit the report does not show opening its details, and the hits copied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "archive/DriveIndex.h"
#include "base/MachineFiles.h"
#include "base/ui/WindowNotice.h"
#include "reports/ReportText.h"
#include "reports/ui/Form_finddrive.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "reports/ui/ReportView.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
using namespace mx40d::ui;

namespace {

LogRecord drive(std::uint8_t kind, std::uint8_t group, std::uint16_t port, const char* serial,
                LogDate date, std::uint8_t result = 0) {
    LogRecord r = logRecord(kind, group, port, date, result);
    r.setSerialNo(serial);
    if (kind == kEraserKind) r.setJobCode(6);  // a full erase: the report shows it when passed
    return r;
}

class FindDriveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowNotice::showBox() = [this](QWidget*, const std::string& caption,
                                         const std::string& text) {
            boxes.emplace_back(caption, text);
        };
        const LogDate day1{26, 12, 9, 14, 0, 0}, day2{26, 12, 10, 8, 30, 0};
        dup = {drive(kDuplicatorKind, 1, 1, "SRC-1", day1),
               drive(kDuplicatorKind, 1, 2, "WD-ABC1", day1),
               drive(kDuplicatorKind, 1, 3, "WD-ABC2", day1),
               drive(kDuplicatorKind, 2, 1, "OTHER-1", day2)};
        writeLogDatabase(db("DUP-A"), dup);
        era = {drive(kEraserKind, 1, 1, "WD-ABC1", day2),
               drive(kEraserKind, 1, 2, "wd-abc9", day2, 0x31)};
        writeLogDatabase(db("ERA-B"), era);
        ASSERT_TRUE(index.open(dir.root() / driveindex::kFileName));
        ASSERT_TRUE(index.synchronize(
            {{"DUP-A", kDuplicatorKind, db("DUP-A")}, {"ERA-B", kEraserKind, db("ERA-B")}}));
        window = std::make_unique<TForm_FindDrive>(clock, dir.root());
        window->setSearcher([this](DriveQuery q, std::function<void(DriveSearchResult)> answer) {
            ++searches;
            answer(index.search(q));
        });
        window->setMachines({{"LINE 1", logMachine("DUP-A", kDuplicatorKind), db("DUP-A")},
                             {"ERA-B", logMachine("ERA-B", kEraserKind), db("ERA-B")}});
        window->show();
    }
    void TearDown() override { WindowNotice::showBox() = realBox; }
    std::filesystem::path db(const std::string& id) const {
        return machinefiles::logDatabase(dir.root(), id);
    }
    int rowOf(const std::string& serial) const {
        const DriveFinder& f = window->finder();
        for (int r = 0; r < f.rowCount(); ++r)
            if (f.hit(r).serial == serial) return r;
        return -1;
    }
    void select(int row) {
        window->StringGrid_hits->selectionModel()->select(
            window->StringGrid_hits->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    WindowNotice::BoxSeam realBox = WindowNotice::showBox();
    TempFolder dir;
    FakeClock clock{LocalTime{2026, 12, 10, 9, 0, 0, 4}};
    std::vector<LogRecord> dup, era;
    DriveIndex index;
    std::unique_ptr<TForm_FindDrive> window;
    std::vector<std::pair<std::string, std::string>> boxes;
    int searches = 0;
};

}  // namespace

TEST_F(FindDriveWindow, FillsAsTheOperatorTypes) {
    for (const char* name :
         {"Edit_find", "ComboBox_field", "ComboBox_match", "ComboBox_machine", "CheckBox_from",
          "DateTimePicker_from", "CheckBox_to", "DateTimePicker_to", "ComboBox_job",
          "ComboBox_result", "StringGrid_hits", "Label_count", "Button_copy", "Button_open"})
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(window->windowTitle(), "Find Drive");
    QTest::keyClicks(window->Edit_find, "abc");
    EXPECT_EQ(searches, 3);  // one per key
    EXPECT_EQ(window->StringGrid_hits->model()->rowCount(), 4);
    EXPECT_EQ(window->Label_count->text(), "4 records found");
    // Newest first: the eraser's day, then the copy job's.
    const QAbstractItemModel* m = window->StringGrid_hits->model();
    EXPECT_EQ(m->data(m->index(0, DriveFinder::kDate)).toString(), "2026-12-10 08:30:00");
    EXPECT_EQ(m->data(m->index(2, DriveFinder::kMachine)).toString(), "LINE 1 (DUP-A)");
    // The filters: only the failed; only one machine.
    window->ComboBox_result->setCurrentIndex(2);
    EXPECT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->data(m->index(0, DriveFinder::kSerialNo)).toString(), "wd-abc9");
    window->ComboBox_result->setCurrentIndex(0);
    window->ComboBox_machine->setCurrentIndex(1);
    EXPECT_EQ(m->rowCount(), 2);
    // Nothing matches: an empty table that says so.
    window->ComboBox_machine->setCurrentIndex(0);
    window->Edit_find->setText("no such drive");
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(window->Label_count->text(), "No drive found");
}

TEST_F(FindDriveWindow, AHitOpensItsJobBlockOrItsDetails) {
    window->Edit_find->setText("abc");
    // A copy target: its machine's log report window on its day, its job block selected.
    select(rowOf("WD-ABC2"));
    window->Button_open->click();
    TForm_HDD_LogData* log = window->logWindow("DUP-A");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->DateTimePicker_start->date(), QDate(2026, 12, 9));
    EXPECT_EQ(log->DateTimePicker_end->date(), QDate(2026, 12, 9));
    const std::string block = format_JobBlock(dup.data(), 3, ReportForm::Screen);
    QString wanted = QString::fromLatin1(block.c_str());
    wanted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(log->textArea()->selectedText(), wanted);
    EXPECT_EQ(
        log->windowTitle(),
        QStringLiteral("LogData (LINE 1(%1))")
            .arg(QString::fromLatin1(logMachine("DUP-A", kDuplicatorKind).version().c_str())));
    EXPECT_TRUE(boxes.empty());
    // The station's machines given again (the window opened from the menu again): the open
    // log window keeps the record it was made with, and serves the next hit.
    window->setMachines({{"LINE 1", logMachine("DUP-A", kDuplicatorKind), db("DUP-A")}});
    window->setMachines({{"LINE 1", logMachine("DUP-A", kDuplicatorKind), db("DUP-A")},
                         {"ERA-B", logMachine("ERA-B", kEraserKind), db("ERA-B")}});
    log->DateTimePicker_start->setDate(QDate(2026, 12, 1));
    select(rowOf("SRC-1"));
    window->Button_open->click();
    EXPECT_EQ(window->logWindow("DUP-A"), log);
    EXPECT_EQ(log->session().machine().machineId(), "DUP-A");
    EXPECT_TRUE(log->textArea()->selectedText().contains("SRC-1"));

    // A passed erase: the eraser's window, its clear record selected.
    const int erased = [&] {
        const DriveFinder& f = window->finder();
        for (int r = 0; r < f.rowCount(); ++r)
            if (f.hit(r).machineId == "ERA-B" && f.hit(r).result == 0) return r;
        return -1;
    }();
    window->openHit(erased);
    TForm_HDD_LogData* eraser = window->logWindow("ERA-B");
    ASSERT_NE(eraser, nullptr);
    EXPECT_TRUE(eraser->textArea()->selectedText().contains("Serial No.: WD-ABC1"));

    // A failed erase is not in the report: the record's own details.
    window->openHit(rowOf("wd-abc9"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Message");
    EXPECT_NE(boxes[0].second.find("Serial No.: wd-abc9\n"), std::string::npos);
    EXPECT_NE(boxes[0].second.find("Result    : FAIL (49)\n"), std::string::npos);

    // The certificate of the hit selected: what the maker says of it, in a box.
    std::vector<std::string> asked;
    window->setCertificateMaker([&](const DriveHit& h) {
        asked.push_back(h.serial);
        return "No certificate: " + h.serial;
    });
    select(rowOf("wd-abc9"));
    window->Button_certificate->click();
    EXPECT_EQ(asked, std::vector<std::string>{"wd-abc9"});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1],
              (std::pair<std::string, std::string>{"Message", "No certificate: wd-abc9"}));
}

TEST_F(FindDriveWindow, TheHitsSelectedAreCopied) {
    window->Edit_find->setText("WD-ABC2");
    ASSERT_EQ(window->StringGrid_hits->model()->rowCount(), 1);
    select(0);
    window->Button_copy->click();
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Date Time\tMachine"));
    EXPECT_TRUE(lines[1].startsWith("2026-12-09 14:00:00\tLINE 1 (DUP-A)\t3\t"));
    EXPECT_TRUE(lines[1].contains("\tWD-ABC2\t"));
}
