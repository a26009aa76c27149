// The Station dialog and the Certificates window, driven as an operator would through the
// dialog seams.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/MachineFiles.h"
#include "base/ui/DialogSeams.h"
#include "base/ui/WindowNotice.h"
#include "protocol/Jobs.h"
#include "reports/CertificateFiles.h"
#include "reports/StationKey.h"
#include "reports/ui/Form_certificates.h"
#include "reports/ui/Form_station.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
using namespace mx40d::ui;
namespace fs = std::filesystem;

namespace {

// Every test runs with the seams swapped for fakes in SetUp and put back in TearDown. The real*
// members are initialised when the fixture is built, before SetUp runs, so they hold the real
// seams and not the fakes.
class StationWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        // The certificates made at once, their outcome posted to the window's thread.
        TForm_Certificates::runner() = [](std::function<void()> work) { work(); };
        // Message boxes are recorded as (caption, text) pairs instead of being shown, so a test
        // can assert on what the operator would have been told and how often.
        WindowNotice::showBox() = [this](QWidget*, const std::string& caption,
                                         const std::string& text) {
            boxes.emplace_back(caption, text);
        };
    }
    // exec and chooseFolder are overwritten inside the tests and not in SetUp, so they too must be
    // restored here, or the next test would run a fake.
    void TearDown() override {
        WindowNotice::showBox() = realBox;
        DialogSeams::exec() = realExec;
        DialogSeams::chooseFolder() = realFolder;
        TForm_Certificates::runner() = realRunner;
    }
    std::function<void(std::function<void()>)> realRunner = TForm_Certificates::runner();
    WindowNotice::BoxSeam realBox = WindowNotice::showBox();
    std::function<int(QDialog*)> realExec = DialogSeams::exec();
    std::function<QString(QWidget*, const QString&, const QString&)> realFolder =
        DialogSeams::chooseFolder();
    TempFolder dir;
    // The clock is fixed at 2026-12-10 09:30:00, which is the time the duty log records for a
    // newly saved operator.
    FakeClock clock{LocalTime{2026, 12, 10, 9, 30, 0, 4}};
    std::vector<std::pair<std::string, std::string>> boxes;
};

}  // namespace

// What the operator types is kept; a new operator on duty is logged from the moment it is
// saved; a cancelled dialog changes nothing.
TEST_F(StationWindows, TheStationDialogKeepsTheDetailsAndLogsWhoIsOnDuty) {
    TForm_Station dialog(clock, dir.root());
    EXPECT_EQ(dialog.objectName(), "Form_Station");
    EXPECT_EQ(dialog.windowTitle(), "Station");
    // Stands in for the modal run: it types the details as an operator would and accepts. The
    // organisation is given in Latin-1, with the byte for É.
    DialogSeams::exec() = [&](QDialog* d) {
        auto* s = static_cast<TForm_Station*>(d);
        s->Edit_organisation->setText(QString::fromLatin1("Acme \xC9tudes"));
        s->Edit_location->setText("Hall 3");
        s->Edit_operator->setText("Ann");
        s->Edit_title->setText("Operator");
        s->Edit_contact->setText("ann@acme");
        return int(QDialog::Accepted);
    };
    // edit() returns true only when the dialog was accepted and the details were saved.
    ASSERT_TRUE(dialog.edit());
    // The station's key, made with the details saved.
    StationKey key;
    ASSERT_TRUE(key.load(dir.root())) << key.error();
    // The É typed in Latin-1 appears in the key's subject in its UTF-8 form.
    EXPECT_NE(key.subject().find("O=Acme \xC3\x89tudes"), std::string::npos) << key.subject();
    EXPECT_TRUE(dialog.Label_key->text().contains(QString::fromStdString(key.fingerprint())));
    std::string error;
    const std::optional<StationDetails> d = readStationDetails(dir.root(), error);
    ASSERT_TRUE(d);
    // Read back from disk, the details hold the same Latin-1 bytes that were typed.
    EXPECT_EQ(d->organisation, "Acme \xC9tudes");
    EXPECT_EQ(d->onDuty.name, "Ann");
    // Shown again as kept; cancelled: nothing changes.
    DialogSeams::exec() = [&](QDialog* d2) {
        auto* s = static_cast<TForm_Station*>(d2);
        EXPECT_EQ(s->Edit_location->text(), "Hall 3");
        s->Edit_operator->setText("Bob");
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(dialog.edit());
    const std::optional<DutyLog> log = readDutyLog(dir.root(), error);
    ASSERT_TRUE(log);
    // Only Ann is logged. The cancelled Bob adds no entry, and Ann's entry starts at the clock's
    // time written as YYYYMMDDhhmmss.
    ASSERT_EQ(log->entries.size(), 1u);
    EXPECT_EQ(log->entries[0].from, 20261210093000);
    EXPECT_TRUE(boxes.empty());
}

// The certificates of a machine's range, and the lot's, into the folder chosen; a range that
// ends before it starts is refused.
TEST_F(StationWindows, TheCertificatesWindowMakesTheRangesCertificates) {
    const fs::path database = dir.root() / "DATABASE";
    fs::create_directories(database);
    // Two full-erase records dated 2026-12-09 11:00; the second carries the extra 0x31. The report
    // below counts one certificate and one drive of the range without one.
    LogRecord erased = logRecord(kEraserKind, 1, 1, {26, 12, 9, 11, 0, 0});
    erased.setJobCode(kJobFullErase);
    LogRecord failed = logRecord(kEraserKind, 1, 2, {26, 12, 9, 11, 0, 0}, 0x31);
    failed.setJobCode(kJobFullErase);
    writeLogDatabase(machinefiles::logDatabase(database, "ERA-1"), {erased, failed});
    CertificateJob job;
    job.workFolder = dir.root();
    job.databaseFolder = database;
    job.monitorVersion = "1.03.5";
    TForm_Certificates window(clock, job);
    EXPECT_EQ(window.windowTitle(), "Certificates");
    // The combo holds one entry more than the machines given, and index 1 picks ERA-1.
    window.setMachines({{"ERA-1", kEraserKind, "Bench", "ER-200", "v1.2.3"}});
    EXPECT_EQ(window.ComboBox_machine->count(), 2);
    window.ComboBox_machine->setCurrentIndex(1);
    const fs::path out = dir.root() / "chosen";
    // The folder chooser returns out, and clicking the folder button stores it in the window.
    DialogSeams::chooseFolder() = [&](QWidget*, const QString&, const QString&) {
        return QString::fromStdString(out.string());
    };
    window.Button_folder->click();
    EXPECT_EQ(window.folder(), out);
    // A single-day range, 2026-12-09, covers both records.
    window.DateTimePicker_from->setDate(QDate(2026, 12, 9));
    window.DateTimePicker_to->setDate(QDate(2026, 12, 9));
    window.Edit_destination->setText("Recycler");
    // No station key yet: none is made here, and the operator is told where it comes from.
    window.Button_make->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].second.find("Station Details"), std::string::npos) << boxes[0].second;
    boxes.clear();
    StationKey key;
    ASSERT_TRUE(key.loadOrMake(dir.root(), "Acme", "Hall 3"));
    window.Button_make->click();
    // Until the posted outcome arrives, the window reports making and keeps the button disabled so
    // a second run cannot start.
    EXPECT_TRUE(window.making());
    EXPECT_FALSE(window.Button_make->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.making());
    EXPECT_TRUE(boxes.empty());
    const std::string said = window.Memo_result->toPlainText().toStdString();
    EXPECT_NE(said.find("1 drive certificates and the lot's"), std::string::npos) << said;
    EXPECT_NE(said.find("1 drives of the range have none"), std::string::npos) << said;
    // The drive files are named after the machine. The lot files carry the machine and the from
    // and to dates as YYYYMMDD.
    for (const char* name : {"ERA-1-0.pdf", "ERA-1-0.json", "LOT-ERA-1-20261209-20261209.pdf",
                             "LOT-ERA-1-20261209-20261209.json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(out / name));
    }
    EXPECT_EQ(checkSignedPdf(readFile(out / "ERA-1-0.pdf")).verdict,
              SignedFileCheck::Verdict::Intact);
    EXPECT_NE(readFile(out / "LOT-ERA-1-20261209-20261209.json").find("payload"),
              std::string::npos);

    // From 12-10 is after to 12-09, so makeCertificates refuses with a single "Illegal Date !"
    // error box.
    window.DateTimePicker_from->setDate(QDate(2026, 12, 10));
    EXPECT_FALSE(window.makeCertificates());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{"Error", "Illegal Date !"}));
}
