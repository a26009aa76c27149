// The log report window under the offscreen platform: its controls, its settings file, and
// the report and its saves through clicks, with the file dialog and the message boxes
// answered through their seams.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "base/ui/DialogSeams.h"
#include "base/ui/Guarded.h"
#include "base/ui/WindowNotice.h"
#include "reports/ReportGenerator.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "reports/ui/ReportView.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
using namespace mx40d::ui;

namespace {

using Box = std::pair<std::string, std::string>;

// Fixture that swaps the global message-box and save-dialog seams for recorders, so tests read the
// recorded boxes and requests instead of showing dialogs. TearDown puts back the real seams, which
// are captured when the fixture is built, and also restores the exception box that one test
// replaces.
class LogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each message box is kept as a caption and text pair in call order. Tests compare the
        // whole vector, so one extra or missing box fails them.
        WindowNotice::showBox() = [this](QWidget*, const std::string& caption,
                                         const std::string& text) {
            boxes.emplace_back(caption, text);
        };
        // The dialog answers with whatever chosen holds at the moment of the call, and an empty
        // chosen acts as a cancelled dialog. Every request is stored so its suffix, filter and
        // flags can be checked.
        DialogSeams::saveFile() = [this](QWidget*, const SaveFileRequest& r) {
            requests.push_back(r);
            return chosen;
        };
    }
    // The seams are global and the recording lambdas capture this. Restoring all three keeps a
    // later test from calling into a destroyed fixture.
    void TearDown() override {
        WindowNotice::showBox() = realBox;
        DialogSeams::saveFile() = realSaveFile;
        exceptionBox() = realExceptionBox;
    }
    // Builds machine info for "M-1" of the given kind and rewrites the database file with records.
    // It then opens a window over that file with the fake clock, so calling it twice gives a
    // second window over fresh data.
    std::unique_ptr<TForm_HDD_LogData> open(std::uint8_t kind,
                                            const std::vector<LogRecord>& records) {
        info = logMachine("M-1", kind);
        writeLogDatabase(db, records);
        return std::make_unique<TForm_HDD_LogData>(info, "Log Report", db, dir.root(), clock);
    }
    // The window reads the pickers only when a button or menu item fires, so setting both here is
    // enough to choose the next report's range.
    static void setRange(TForm_HDD_LogData& w, QDate from, QDate to) {
        w.DateTimePicker_start->setDate(from);
        w.DateTimePicker_end->setDate(to);
    }
    // Looks the menu action up by object name. A name the window does not use yields a null
    // pointer and a crash rather than a failed check.
    static void trigger(TForm_HDD_LogData& w, const char* item) {
        w.findChild<QAction*>(item)->trigger();
    }
    // Three of these four duplicator records fall on 2026-12-10, the last of them at 23:59:59, and
    // one falls at midnight on the 11th. A range of the 10th alone therefore selects the first
    // three, in groups 1 and 2.
    std::vector<LogRecord> twoDays() const {
        return {logRecord(kDuplicatorKind, 1, 1, {26, 12, 10, 0, 0, 0}),
                logRecord(kDuplicatorKind, 1, 2, {26, 12, 10, 0, 0, 0}),
                logRecord(kDuplicatorKind, 2, 2, {26, 12, 10, 23, 59, 59}),
                logRecord(kDuplicatorKind, 3, 2, {26, 12, 11, 0, 0, 0})};
    }

    // Taken at construction, before SetUp installs the recorders, so TearDown can restore the
    // originals.
    WindowNotice::BoxSeam realBox = WindowNotice::showBox();
    std::function<QString(QWidget*, const SaveFileRequest&)> realSaveFile = DialogSeams::saveFile();
    ExceptionBox realExceptionBox = exceptionBox();
    TempFolder dir;
    // dir is declared before db, and members are initialized in declaration order, so dir.root()
    // already exists here.
    std::filesystem::path db = dir.root() / "M-1.MX40D.LOGDATA";
    // Both the window's default dates and the report header's time come from this fixed clock,
    // which is why tests can expect 2026-12-10.
    FakeClock clock{LocalTime{2026, 12, 10, 9, 0, 0, 4}};
    MachineInfo info;
    std::vector<Box> boxes;
    std::vector<SaveFileRequest> requests;
    QString chosen;
};

}  // namespace

// A fresh window with no settings file, so the default position 297,255 and size 1202x471 apply.
TEST_F(LogWindow, ControlsAsDesigned) {
    auto w = open(kDuplicatorKind, {});
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Log Report"));
    for (const char* name : {"Splitter1", "Label1", "Label2", "DateTimePicker_start",
                             "DateTimePicker_end", "Button_generateReport", "Button_saveTextFile",
                             "Button_outputAllLog", "Memo1", "MainMenu1"})
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(w->Label1->text(), QStringLiteral("Start:"));
    EXPECT_EQ(w->Label2->text(), QStringLiteral("End:"));
    EXPECT_EQ(w->Button_generateReport->text(), QStringLiteral("Generate Report"));
    EXPECT_EQ(w->Button_saveTextFile->text(), QStringLiteral("Save Protected Text File"));
    EXPECT_EQ(w->Button_outputAllLog->text(), QStringLiteral("output all Log"));
    EXPECT_TRUE(w->Button_saveTextFile->isHidden());
    EXPECT_TRUE(w->Button_outputAllLog->isHidden());
    EXPECT_FALSE(w->Button_generateReport->isHidden());
    EXPECT_EQ(w->geometry().size(), QSize(1202, 471));
    EXPECT_EQ(w->pos(), QPoint(297, 255));
    EXPECT_EQ(w->Button_generateReport->geometry(), QRect(432, 16, 185, 41));
    EXPECT_EQ(w->File1->title(), QStringLiteral("File"));
    // Both dates are today's, date only, with a calendar to pick from.
    EXPECT_EQ(w->DateTimePicker_start->date(), QDate(2026, 12, 10));
    EXPECT_EQ(w->DateTimePicker_end->date(), QDate(2026, 12, 10));
    EXPECT_TRUE(w->DateTimePicker_start->calendarPopup());
    EXPECT_FALSE(w->DateTimePicker_start->displayFormat().contains(QLatin1Char('h')));
    EXPECT_EQ(w->font().pixelSize(), 16);
}

// The File menu's visible actions are compared in order, so for a duplicator the order Text, CSV,
// XML, PDF, JSON is part of what is checked.
TEST_F(LogWindow, AnEraseMachineGetsSaveAsTextAndJsonOnly) {
    struct Case {
        std::uint8_t kind;
        std::vector<const char*> shown;
    };
    for (const Case& c :
         {Case{kDuplicatorKind,
               {"Save as Text", "Save as CSV", "Save as XML", "Save as PDF", "Save as JSON"}},
          Case{kEraserKind, {"Save as Text", "Save as JSON"}}}) {
        auto w = open(c.kind, {});
        std::vector<std::string> texts;
        for (QAction* a : w->File1->actions())
            if (a->isVisible()) texts.push_back(a->text().toStdString());
        // An ASSERT here rather than an EXPECT keeps the index loop below from reading past
        // c.shown.
        ASSERT_EQ(texts.size(), c.shown.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], c.shown[i]);
    }
}

// The settings file is named after the machine id. Its first line holds the owner id and its
// second holds top, left, width and height, each followed by a space.
TEST_F(LogWindow, TheSettingsFileOfItsOwnMachineOnly) {
    const auto settings = dir.root() / "M-1.mx4D.log.par";
    writeFile(settings, "M-2 \n10 20 800 300 \n");
    auto other = open(kDuplicatorKind, {});
    EXPECT_EQ(other->pos(), QPoint(297, 255));  // another machine's place is ignored
    EXPECT_EQ(other->size(), QSize(1202, 471));
    writeFile(settings, "M-1 \n10 20 800 300 \n");
    auto own = open(kDuplicatorKind, {});
    // Reading "10 20 800 300" gives top 10 and left 20, so the position is (20, 10) and the size
    // is 800x300.
    EXPECT_EQ(own->pos(), QPoint(20, 10));
    EXPECT_EQ(own->size(), QSize(800, 300));
    // Closing writes the place it has then.
    own->move(40, 30);
    own->resize(900, 350);
    // Closing writes top first, so move(40, 30) is saved as "30 40", followed by the size 900 350.
    own->done(0);
    EXPECT_EQ(readFile(settings), "M-1 \n30 40 900 350 \n");
}

TEST_F(LogWindow, ReportsOfARangeThroughTheButton) {
    // The expected text is built with the same generator, the same info and the same clock time,
    // so only the window's record selection and range handling are under test.
    auto w = open(kDuplicatorKind, twoDays());
    // Start and end on the same day select that day, night included.
    setRange(*w, QDate(2026, 12, 10), QDate(2026, 12, 10));
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    std::vector<LogRecord> day = twoDays();
    // Dropping the last record removes the one from the 11th, leaving what a range of the 10th
    // should select.
    day.pop_back();
    const std::string expected = generate_Report(day, info, {2026, 12, 10}, {2026, 12, 10},
                                                 ReportForm::Screen, clock.localTime())
                                     .text;
    EXPECT_EQ(w->session().text().text(), expected);
    // Checks the text area as well as the session, so the report must actually be shown and not
    // only stored.
    EXPECT_GT(w->textArea()->lineCount(), 10u);
    // A range without records: the header only.
    setRange(*w, QDate(2027, 1, 1), QDate(2027, 1, 2));
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    // A range with no records still produces the header, followed by one CRLF.
    EXPECT_EQ(w->session().text().text(),
              format_ReportHeader(info, {2027, 1, 1}, {2027, 1, 2}, clock.localTime()) + "\r\n");
    // The start after the end.
    setRange(*w, QDate(2026, 12, 11), QDate(2026, 12, 10));
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    // boxes was empty up to this point, so this proves the reversed range gives exactly one error
    // box.
    EXPECT_EQ(boxes, (std::vector<Box>{{"Error", "Illegal Date !"}}));
}

TEST_F(LogWindow, AnEmptyDatabaseLeavesNothingToSave) {
    auto w = open(kDuplicatorKind, {});
    // An empty database gives an empty report, so the text area stays at zero lines.
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    EXPECT_EQ(w->textArea()->lineCount(), 0u);
    trigger(*w, "SaveToTextFile1");
    // Saving is refused before the dialog is asked for, with this single box.
    EXPECT_EQ(boxes, (std::vector<Box>{{"ERROR !", "no contents need to be saved !"}}));
    EXPECT_TRUE(requests.empty());  // no file was asked for
}

TEST_F(LogWindow, SaveAsPdfLeavesThePdfFormAndRefusesAnIllegalRange) {
    auto w = open(kDuplicatorKind, twoDays());
    // No Generate click comes before this save. The PDF save builds the report itself for the
    // picker dates, which are both today by default.
    chosen = QString::fromStdString((dir.root() / "report.pdf").string());
    trigger(*w, "SaveasPDF1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].defaultSuffix, QStringLiteral("pdf"));
    EXPECT_EQ(requests[0].filter, QStringLiteral("PDF files (*.pdf)"));
    // The dialog must ask to confirm overwrites, require an existing path and be resizable.
    EXPECT_TRUE(requests[0].confirmOverwrite && requests[0].pathMustExist && requests[0].resizable);
    EXPECT_TRUE(boxes.empty());
    std::vector<LogRecord> day = twoDays();
    day.pop_back();
    // After the save, the session holds the Pdf form of the report rather than the Screen form.
    EXPECT_EQ(w->session().text().text(), generate_Report(day, info, {2026, 12, 10}, {2026, 12, 10},
                                                          ReportForm::Pdf, clock.localTime())
                                              .text);
    // The written file starts with the PDF 1.2 header, so a real PDF was produced at the chosen
    // path.
    EXPECT_EQ(readFile(dir.root() / "report.pdf").substr(0, 9), "%PDF-1.2\n");

    chosen = QString::fromStdString((dir.root() / "illegal.pdf").string());
    setRange(*w, QDate(2026, 12, 11), QDate(2026, 12, 10));
    // With a reversed range, the PDF save shows the date error and then the nothing-to-save box,
    // writes no file and clears the text area.
    trigger(*w, "SaveasPDF1");
    EXPECT_EQ(boxes, (std::vector<Box>{{"Error", "Illegal Date !"},
                                       {"ERROR !", "no contents need to be saved !"}}));
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "illegal.pdf"));
    EXPECT_EQ(w->textArea()->lineCount(), 0u);
}

TEST_F(LogWindow, FindsInTheReportWithCtrlF) {
    // 60 groups times 4 ports gives 240 records, a report long enough that the match lies outside
    // the first screen.
    std::vector<LogRecord> records;
    for (std::uint8_t group = 1; group <= 60; ++group)
        for (std::uint16_t port = 1; port <= 4; ++port)
            records.push_back(logRecord(kDuplicatorKind, group, port, {26, 12, 10, 8, 0, 0}));
    auto w = open(kDuplicatorKind, records);
    // The window is shown so that focus, key events and visibility work under the offscreen
    // platform.
    w->show();
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    w->textArea()->setFocus();
    // Ctrl+F must reach the window from the text area and open the find bar.
    QTest::keyClick(w->textArea(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(w->findBar->isVisible());
    QTest::keyClicks(w->findText, QStringLiteral("sn5903"));
    QTest::keyClick(w->findText, Qt::Key_Return);
    // The query is typed in lower case and matches upper-case text, so finding ignores case unless
    // match case is checked.
    EXPECT_EQ(w->textArea()->selectedText(), QStringLiteral("SN5903"));
    // The match's line must lie within the visible lines, so the find has to scroll it into view.
    const std::size_t line = w->session().text().lineOf(w->textArea()->selectionBegin());
    EXPECT_GE(line, w->textArea()->firstVisibleLine());
    EXPECT_LT(line, w->textArea()->firstVisibleLine() + w->textArea()->visibleLineCount());
    // With the case to match, it stands nowhere.
    w->findMatchCase->setChecked(true);
    EXPECT_FALSE(w->findNext());
    EXPECT_EQ(w->findStatus->text(), QStringLiteral("Not found"));
    // Ctrl+C copies what is selected, with LF line ends.
    w->textArea()->select(0, w->session().text().lineStart(2));
    EXPECT_FALSE(w->textArea()->selectedText().contains(QLatin1Char('\r')));
    // Exactly two LF characters are counted, one per line end, so each CRLF becomes a single LF.
    EXPECT_EQ(w->textArea()->selectedText().count(QLatin1Char('\n')), 2);
}

// Every "Save as" asks for its own kind of file; an export whose dates are wrong asks for
// none, and one whose dialog is cancelled writes nothing and leaves the text as it was.
TEST_F(LogWindow, EachSaveAsksForItsFileAndStopsWhereItShould) {
    auto w = open(kDuplicatorKind, twoDays());
    // The report is captured once, and every cancelled save below must leave it unchanged.
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    const std::string report = w->session().text().text();
    struct Case {
        const char* item;
        const char* suffix;
        const char* filter;
    };
    const Case cases[] = {{"SaveToTextFile1", "txt", "Text files (*.txt)"},
                          {"SaveToCSVFile1", "csv", "CSV files (*.csv)"},
                          {"SaveToXMLFile1", "xml", "XML files (*.xml)"},
                          {"SaveToJSONFile1", "json", "JSON files (*.json)"},
                          {"SaveasPDF1", "pdf", "PDF files (*.pdf)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Both recorders are cleared on each pass, so each item is checked for exactly one request
        // of its own.
        requests.clear();
        // An empty answer makes the seam report a cancelled dialog.
        chosen.clear();  // cancelled
        trigger(*w, c.item);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].defaultSuffix.toStdString(), c.suffix);
        EXPECT_EQ(requests[0].filter.toStdString(), c.filter);
        EXPECT_EQ(w->session().text().text(), report);
    }
    EXPECT_TRUE(boxes.empty());
    // Only the database remains in the folder, so no cancelled save wrote anything.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"M-1.MX40D.LOGDATA"});

    // With a reversed range, CSV, XML and JSON check the dates before asking for a file, and each
    // one shows its own error box.
    setRange(*w, QDate(2026, 12, 11), QDate(2026, 12, 10));
    requests.clear();
    for (const char* item : {"SaveToCSVFile1", "SaveToXMLFile1", "SaveToJSONFile1"})
        trigger(*w, item);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(boxes, std::vector<Box>(3, Box{"Error", "Illegal Date !"}));
    // The refused exports leave the shown report as it was.
    EXPECT_EQ(w->session().text().text(), report);

    // A saved text through the menu: the report's own bytes and its watermark.
    chosen = QString::fromStdString((dir.root() / "saved.txt").string());
    // The range is still reversed here. The text save writes the report already shown and does not
    // generate a new one.
    trigger(*w, "SaveToTextFile1");
    EXPECT_EQ(readFile(dir.root() / "saved.txt").substr(0, report.size()), report);
    // The saved file holds the report's bytes followed by exactly 158 more.
    EXPECT_EQ(readFile(dir.root() / "saved.txt").size(), report.size() + 158);
}

// An exception that escapes one of the window's handlers (here, the file dialog itself fails)
// is shown in the exception box, and the window goes on; one that escapes a handler the
// window did not guard is caught at the event loop's last frame.
TEST_F(LogWindow, AnExceptionInAHandlerIsShownAndTheWindowGoesOn) {
    // A single record inside the range, so Generate leaves text that must survive the failure
    // below.
    auto w = open(kDuplicatorKind, {logRecord(kDuplicatorKind, 1, 2, {26, 12, 10, 8, 0, 0})});
    std::vector<Box> shown;
    // Replaced here and restored in TearDown along with the other seams.
    exceptionBox() = [&](const std::string& caption, const std::string& text) {
        shown.emplace_back(caption, text);
    };
    setRange(*w, QDate(2026, 12, 10), QDate(2026, 12, 10));
    QTest::mouseClick(w->Button_generateReport, Qt::LeftButton);
    // The save seam now throws instead of answering, so the CSV handler fails partway through its
    // work.
    DialogSeams::saveFile() = [](QWidget*, const SaveFileRequest&) -> QString {
        throw std::runtime_error("the file dialog failed");
    };
    trigger(*w, "SaveToCSVFile1");
    // The exception box receives exactly one entry, holding the exception's own message.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "the file dialog failed");
    EXPECT_GT(w->textArea()->lineCount(), 0u);  // the report is still there
    // A plain QObject whose event handler throws, standing for a handler the window did not guard.
    struct Throwing final : QObject {
        bool event(QEvent*) override { throw std::runtime_error("an unguarded handler"); }
    } throwing;
    QEvent event(QEvent::User);
    // sendEvent returns false instead of throwing into the test, and the message is added to the
    // same exception box.
    EXPECT_FALSE(QCoreApplication::sendEvent(&throwing, &event));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].second, "an unguarded handler");
}
