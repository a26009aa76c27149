// The log report window's work without the window: its text, the report of a range and every
// save, on databases made for each case.
#include "reports/LogReportSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "reports/Export.h"
#include "reports/JsonExport.h"
#include "reports/PdfWriter.h"
#include "reports/ProtectedText.h"
#include "reports/ReportGenerator.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// A fixed clock time handed to every report call, so the session's text and the reference text
// built with `generate_Report` carry the same header time and can be compared byte for byte.
const LocalTime kNow{2026, 12, 10, 9, 5, 7, 4};
const CalendarDate kDay{2026, 12, 10};
// Each notice pairs a caption with a message, and the tests compare returned notices to these
// exactly, so any change to the wording has to be made here as well.
const Notice kIllegalDate{"Error", "Illegal Date !"};
const Notice kReadFail{"Error", "Read Log File FAIL !"};
const Notice kNothing{"ERROR !", "no contents need to be saved !"};
const Notice kCantCreate{"ERROR !", "Can't Create File !"};

// Members are initialised in declaration order: `db` is built from `dir`, and `session` is built
// from `info` and `db`, so both must be declared before it. Tests reassign or change `info` after
// `session` exists and expect the session to follow.
class Session : public ::testing::Test {
  protected:
    // Replaces the machine description and rewrites the database, so one test can switch kind or
    // contents without making a new session.
    void use(std::uint8_t kind, const std::vector<LogRecord>& records) {
        info = logMachine("M-1", kind);
        writeLogDatabase(db, records);
    }
    // Two jobs on 10 December (one in the morning, one at night), one on the 11th.
    std::vector<LogRecord> threeJobs(std::uint8_t kind) const {
        // The fourth record falls at midnight on the 11th. A report of `kDay` must include the
        // 23:59:59 job and leave this one out, which is why tests drop the last element to get the
        // day's records. The third record carries result 3.
        return {logRecord(kind, 1, 1, {26, 12, 10, 8, 0, 0}),
                logRecord(kind, 1, 2, {26, 12, 10, 8, 0, 0}),
                logRecord(kind, 2, 2, {26, 12, 10, 23, 59, 59}, 3),
                logRecord(kind, 3, 2, {26, 12, 11, 0, 0, 0})};
    }

    TempFolder dir;
    std::filesystem::path db = dir.root() / "M-1.MX40D.LOGDATA";
    MachineInfo info;
    LogReportSession session{info, db};
};

}  // namespace

// Both LF and CR LF end a line, and a final line break adds no empty line. For example,
// "one\ntwo\r\n\r\n" gives "one", "two", and then the empty line closed by the second CR LF.
// `text()` still returns the bytes unchanged.
TEST(TextLines, LinesAsATextBoxShowsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\n", {"one"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo\r\n\r\n", {"one", "two", ""}},
        {"\r\n", {""}},
        {"a\rb\r\n", {"a\rb"}},  // a CR alone is part of its line
    };
    // `SCOPED_TRACE` tags any failure with the input text, so a failing case can be told apart
    // from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextLines t;
        t.assign(c.text);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < t.lineCount(); ++i)
            got.emplace_back(t.line(i));
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(t.text(), c.text);  // the bytes as they were, CR LF and all
    }
    // `addUnit` appends its text followed by CR LF. The first unit is 26 characters, so its CR is
    // at offset 26, its LF at 27, and the second line starts at 28. `widestLine` counts 26,
    // without the line break.
    TextLines t;
    t.addUnit("Output CSV format file ...");
    t.addUnit("Finish !");
    EXPECT_EQ(t.text(), "Output CSV format file ...\r\nFinish !\r\n");
    ASSERT_EQ(t.lineCount(), 2u);
    EXPECT_EQ(t.line(1), "Finish !");
    EXPECT_EQ(t.lineOf(0), 0u);
    // Offset 27 is the LF, which is counted as part of the line it ends.
    EXPECT_EQ(t.lineOf(27), 0u);  // the LF belongs to its line
    EXPECT_EQ(t.lineOf(28), 1u);
    EXPECT_EQ(t.widestLine(), 26u);
}

// `find` returns the start offset of a match or `nullopt`. Each line here is 18 characters plus CR
// LF, so lines start at offsets 0, 20 and 40.
TEST(TextLines, FindsForwardBackwardAroundTheEndAndInEitherCase) {
    TextLines t;
    t.assign("Port:01 Serial ABC\r\nPort:02 Serial abc\r\nPort:03 Caf\xE9 \xC9T\xC9\r\n");
    struct Case {
        const char* needle;
        std::size_t from;
        bool forward, matchCase;
        std::optional<std::size_t> at;
    };
    // Tracing the table: "ABC" sits at 15, past "Port:01 Serial ". Forward from 36, "abc" has no
    // match before the end, so the search wraps to 15. Backward from 40, "Port" yields 20, so a
    // match starting exactly at `from` is not taken going backward. Backward from 0, the search
    // wraps to 40. The needle that differs only in letter case matches at 53 only when case is
    // ignored. An empty needle, and a needle running past the end of the text, both give
    // `nullopt`.
    const Case cases[] = {
        {"ABC", 0, true, true, 15},
        {"abc", 0, true, true, 35},
        {"abc", 0, true, false, 15},
        {"abc", 16, true, false, 35},
        {"abc", 36, true, false, 15},  // around the end
        {"Port", 40, false, true, 20},
        {"Port", 0, false, true, 40},       // around the start
        {"\xE9t\xE9", 0, true, false, 53},  // Latin-1 letters in either case
        {"\xE9t\xE9", 0, true, true, std::nullopt},
        {"XYZ", 10, true, false, std::nullopt},
        {"", 0, true, false, std::nullopt},
        {"Port:03 Caf\xE9 \xC9T\xC9\r\n!", 0, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle);
        EXPECT_EQ(t.find(c.needle, c.from, c.forward, c.matchCase), c.at);
    }
}

// Both kinds are run through one session, each time rebuilt by `use`. The session's text must
// equal `generate_Report` on the day's three records.
TEST_F(Session, AReportOfOneDayHoldsTheWholeDay) {
    for (const std::uint8_t kind : {kDuplicatorKind, kEraserKind}) {
        SCOPED_TRACE(kind);
        use(kind, threeJobs(kind));
        // An empty vector of notices means the report was made without error.
        EXPECT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
        std::vector<LogRecord> day = threeJobs(kind);
        day.pop_back();
        EXPECT_EQ(session.text().text(),
                  generate_Report(day, info, kDay, kDay, ReportForm::Screen, kNow).text);
        const std::string& text = session.text().text();
        if (kind == kDuplicatorKind) {
            EXPECT_NE(text.find("Port:02"), std::string::npos);
            EXPECT_NE(text.find("23:59:59"), std::string::npos) << text;  // the night's job
        } else {
            EXPECT_NE(text.find("SN101"), std::string::npos);
            EXPECT_EQ(text.find("SN202"), std::string::npos);  // failed erases are not shown
        }
    }
}

// With no records in the range, a duplicator report is its header plus CR LF, while an eraser
// report is empty.
TEST_F(Session, RangesWithoutRecordsAndDatabasesWithout) {
    const CalendarDate later{2027, 1, 1};
    use(kDuplicatorKind, threeJobs(kDuplicatorKind));
    EXPECT_TRUE(session.generateReport(later, later, ReportForm::Screen, kNow).empty());
    EXPECT_EQ(session.text().text(),
              format_ReportHeader(info, later, later, kNow) + "\r\n");  // the header only
    use(kEraserKind, threeJobs(kEraserKind));
    EXPECT_TRUE(session.generateReport(later, later, ReportForm::Screen, kNow).empty());
    EXPECT_TRUE(session.text().empty());
    // A database of no records leaves the window empty, and there is nothing to save.
    use(kDuplicatorKind, {});
    EXPECT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    EXPECT_TRUE(session.text().empty());
    // Because the text is empty, a save is refused with `kNothing` before any file dialog.
    EXPECT_EQ(session.checkSomethingToSave(), kNothing);
}

// Every failure returns its notice and leaves the earlier report text in place, so `before` is
// compared after each one.
TEST_F(Session, FailuresSayWhyAndLeaveTheTextAsItWas) {
    use(kDuplicatorKind, threeJobs(kDuplicatorKind));
    ASSERT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    const std::string before = session.text().text();
    const CalendarDate dayAfter{2026, 12, 11};
    // The range is checked before the database is read: a start after the end gives "Illegal Date
    // !" only.
    EXPECT_EQ(session.generateReport(dayAfter, kDay, ReportForm::Screen, kNow),
              std::vector<Notice>{kIllegalDate});
    // A database of any content: missing, of another program, cut inside its header.
    for (const char* content : {"", "not a database at all", "Orvane Database"}) {
        // Whether the file is empty, foreign or cut inside its header, the outcome is the same
        // read failure.
        writeFile(db, content);
        EXPECT_EQ(session.generateReport(kDay, kDay, ReportForm::Screen, kNow),
                  std::vector<Notice>{kReadFail});
    }
    std::filesystem::remove(db);
    EXPECT_EQ(session.generateReport(kDay, kDay, ReportForm::Screen, kNow),
              std::vector<Notice>{kReadFail});
    // An export's read failure is reported at `beginExport`, before any dialog or file.
    EXPECT_EQ(session.beginExport(LogReportSession::Export::Csv, kDay, kDay), kReadFail);
    EXPECT_EQ(session.text().text(), before);
    // A database cut short by another program while its report is made (after it was opened),
    // and a report that does not fit in memory: the text stays as it was too.
    std::vector<LogRecord> many;
    // 3000 records, twenty per group, so the groups run from 0 to 149, all on port 2.
    for (int i = 0; i < 3000; ++i)
        many.push_back(logRecord(kDuplicatorKind, static_cast<std::uint8_t>(i / 20), 2,
                                 {26, 12, 10, 8, 0, 0}));
    writeLogDatabase(db, many);
    // The reader is opened while the file still holds all 3000 records. The file is then cut to
    // the header plus 1500 records, so reading runs out partway through the report.
    LogRecordReader reader;
    ASSERT_EQ(reader.open(db, kDuplicatorKind), DatabaseResult::Pass);
    std::filesystem::resize_file(db, logdb::kHeaderSize + 1500 * kLogRecordSize);
    EXPECT_EQ(session.generateReport(reader, kDay, kDay, ReportForm::Screen, kNow),
              std::vector<Notice>{kReadFail});
    EXPECT_EQ(session.text().text(), before);
    // The first `next()` throws `bad_alloc`. The session turns this into the "Memory Not Enough !"
    // notice instead of letting it escape, and leaves the text as it was.
    struct TooLarge final : LogRecordSource {
        const LogRecord* next() override { throw std::bad_alloc(); }
        std::size_t count() const override { return 1; }
    } tooLarge;
    const Notice memory{"ERROR !", "Memory Not Enough !"};
    EXPECT_EQ(session.generateReport(tooLarge, kDay, kDay, ReportForm::Screen, kNow),
              std::vector<Notice>{memory});
    EXPECT_EQ(session.text().text(), before);
    // A machine that keeps no log: nothing happens.
    info.set_support_LogRecord(0);
    EXPECT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    EXPECT_EQ(session.text().text(), before);
}

TEST_F(Session, SaveAsTextWritesTheTextsOwnBytesAndItsWatermark) {
    use(kDuplicatorKind, threeJobs(kDuplicatorKind));
    ASSERT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    ASSERT_EQ(session.checkSomethingToSave(), std::nullopt);
    const auto file = dir.root() / "report.txt";
    // The file holds `protectText` of the current text, and `checkProtectedText` must find it
    // intact.
    EXPECT_EQ(session.saveProtectedText(file), std::nullopt);
    const std::string saved = readFile(file);
    EXPECT_EQ(saved, protectText(session.text().text()));
    EXPECT_EQ(checkProtectedText(saved), ProtectedTextCheck::Intact);
    // A parent folder that does not exist is not created; the save fails with `kCantCreate`.
    EXPECT_EQ(session.saveProtectedText(dir.root() / "missing" / "r.txt"), kCantCreate);
}

// `saveAsPdf` makes the report again in PDF form, leaves that text in the window, and writes
// `PdfWriter`'s output of that text with the same time.
TEST_F(Session, SaveAsPdfLeavesThePdfFormOfTheReportInTheWindow) {
    use(kDuplicatorKind, threeJobs(kDuplicatorKind));
    const auto file = dir.root() / "report.pdf";
    EXPECT_TRUE(session.saveAsPdf(file, kDay, kDay, kNow).empty());
    std::vector<LogRecord> day = threeJobs(kDuplicatorKind);
    day.pop_back();
    const std::string pdfForm = generate_Report(day, info, kDay, kDay, ReportForm::Pdf, kNow).text;
    EXPECT_EQ(session.text().text(), pdfForm);
    std::ostringstream expected;
    PdfWriter(pdfForm, expected, kNow).write();
    EXPECT_EQ(readFile(file), expected.str());

    // The start after the end: "Illegal Date !", then nothing to save, and no file.
    const auto none = dir.root() / "none.pdf";
    // Two notices in order: the bad range, then nothing to save. The window text ends up empty and
    // no file appears.
    EXPECT_EQ(session.saveAsPdf(none, {2026, 12, 11}, kDay, kNow),
              (std::vector<Notice>{kIllegalDate, kNothing}));
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_TRUE(session.text().empty());
}

// The reference output is built from all four records plus the range, so the 11th's record is
// passed to the writer and the range is applied there. The JSON writer alone also takes the
// machine description.
TEST_F(Session, ExportsWriteTheRangeAndTellTheWindow) {
    use(kDuplicatorKind, threeJobs(kDuplicatorKind));
    std::vector<LogRecord> all = threeJobs(kDuplicatorKind);
    struct Case {
        LogReportSession::Export kind;
        const char* line;
    };
    for (const Case& c : {Case{LogReportSession::Export::Csv, "Output CSV format file ..."},
                          Case{LogReportSession::Export::Xml, "Output XML format file ..."},
                          Case{LogReportSession::Export::Json, "Output JSON format file ..."}}) {
        SCOPED_TRACE(c.line);
        const auto file =
            dir.root() / (std::string("out.") + LogReportSession::exportSuffix(c.kind));
        // `beginExport` checks and reads; `finishExport` writes the chosen file and leaves two
        // lines in the window, the "Output ..." line and "Finish !".
        ASSERT_EQ(session.beginExport(c.kind, kDay, kDay), std::nullopt);
        EXPECT_EQ(session.finishExport(file), std::nullopt);
        EXPECT_EQ(session.text().text(), std::string(c.line) + "\r\nFinish !\r\n");
        std::ostringstream expected;
        if (c.kind == LogReportSession::Export::Csv)
            writeCsvExport(expected, all, kDay, kDay);
        else if (c.kind == LogReportSession::Export::Xml)
            writeXmlExport(expected, all, kDay, kDay);
        else
            writeJsonExport(expected, info, all, kDay, kDay);
        EXPECT_EQ(readFile(file), expected.str());
    }
    // The start after the end stops before the dialog; so does a cancelled dialog, with no
    // file and the text as it was.
    EXPECT_EQ(session.beginExport(LogReportSession::Export::Csv, {2026, 12, 11}, kDay),
              kIllegalDate);
    // After `cancelExport`, `finishExport` reports nothing, writes no file, and keeps the text
    // from the previous JSON export.
    ASSERT_EQ(session.beginExport(LogReportSession::Export::Xml, kDay, kDay), std::nullopt);
    session.cancelExport();
    EXPECT_EQ(session.finishExport(dir.root() / "cancelled.xml"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "cancelled.xml"));
    EXPECT_EQ(session.text().text(), "Output JSON format file ...\r\nFinish !\r\n");
}

// With no records, CSV and XML still create an empty file, and the window shows only "Finish !"
// without the "Output ..." line. JSON still writes its structure with an empty records array.
TEST_F(Session, AnEmptyDatabaseExportsEmptyFilesAndAJsonOfNoRecords) {
    use(kDuplicatorKind, {});
    for (const auto kind : {LogReportSession::Export::Csv, LogReportSession::Export::Xml}) {
        const auto file = dir.root() / (std::string("e.") + LogReportSession::exportSuffix(kind));
        ASSERT_EQ(session.beginExport(kind, kDay, kDay), std::nullopt);
        EXPECT_EQ(session.finishExport(file), std::nullopt);
        EXPECT_EQ(readFile(file), "");
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(session.text().text(), "Finish !\r\n");
    }
    ASSERT_EQ(session.beginExport(LogReportSession::Export::Json, kDay, kDay), std::nullopt);
    EXPECT_EQ(session.finishExport(dir.root() / "e.json"), std::nullopt);
    EXPECT_NE(readFile(dir.root() / "e.json").find("\"records\": []"), std::string::npos);
}

// A folder that cannot take the file and a disk that fills up: the message, the text as the
// failed step left it, and nothing under the chosen name.
TEST_F(Session, NoHalfWrittenFileUnderTheChosenName) {
    // 200 groups of 8 ports give 1600 records, a report well over 64 KiB. Every write made while
    // `full` is in scope therefore fails partway.
    std::vector<LogRecord> many;
    for (std::uint8_t group = 1; group <= 200; ++group)
        for (std::uint16_t port = 1; port <= 8; ++port)
            many.push_back(logRecord(kDuplicatorKind, group, port, {26, 12, 10, 8, 0, 0}));
    use(kDuplicatorKind, many);
    ASSERT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    const std::string report = session.text().text();
    ASSERT_GT(report.size(), 200000u);
    const auto out = dir.make("out");
    writeFile(out / "old.txt", "the report saved yesterday");
    const Notice writeFail{"ERROR !", "FAIL in writing the file !"};
    {
        DiskFullAfter full(64 * 1024);
        // Overwriting an existing file fails too, yet `old.txt` keeps its earlier contents, and
        // afterwards it is the only file in the folder.
        EXPECT_EQ(session.saveProtectedText(out / "old.txt"), writeFail);
        EXPECT_EQ(session.saveProtectedText(out / "new.txt"), writeFail);
        EXPECT_EQ(session.saveAsPdf(out / "new.pdf", kDay, kDay, kNow),
                  std::vector<Notice>{writeFail});
        for (const auto kind : {LogReportSession::Export::Csv, LogReportSession::Export::Xml,
                                LogReportSession::Export::Json}) {
            ASSERT_EQ(session.beginExport(kind, kDay, kDay), std::nullopt);
            EXPECT_EQ(session.finishExport(out / "new.export"), writeFail);
            // On a write failure, the "Output ..." line is already in the window but "Finish !" is
            // not added.
            EXPECT_EQ(session.text().lineCount(), 1u);  // the "Output ..." line, no "Finish !"
        }
    }
    EXPECT_EQ(readFile(out / "old.txt"), "the report saved yesterday");
    EXPECT_EQ(TempFolder::filesIn(out), std::vector<std::string>{"old.txt"});

    // A folder without write permission (permissions do not bind the superuser).
    if (::geteuid() != 0) {
        const auto locked = dir.make("locked");
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(session.saveProtectedText(locked / "r.txt"), kCantCreate);
        ASSERT_EQ(session.beginExport(LogReportSession::Export::Json, kDay, kDay), std::nullopt);
        EXPECT_EQ(session.finishExport(locked / "r.json"), kCantCreate);
        EXPECT_TRUE(TempFolder::filesIn(locked).empty());
    }

    // A folder that is not there; the text stays as it was before the export.
    ASSERT_TRUE(session.generateReport(kDay, kDay, ReportForm::Screen, kNow).empty());
    ASSERT_EQ(session.beginExport(LogReportSession::Export::Csv, kDay, kDay), std::nullopt);
    EXPECT_EQ(session.finishExport(dir.root() / "missing" / "x.csv"), kCantCreate);
    EXPECT_EQ(session.text().text(), report);
    EXPECT_EQ(session.saveAsPdf(dir.root() / "missing" / "x.pdf", kDay, kDay, kNow),
              std::vector<Notice>{kCantCreate});
}

TEST_F(Session, ADatabaseCutWhileItIsReadGivesNoFile) {
    std::vector<LogRecord> many;
    // 250 groups of 10 ports give 2500 records. After `beginExport`, the file is cut to 100
    // records, so the read done by `finishExport` fails.
    for (std::uint8_t group = 1; group <= 250; ++group)
        for (std::uint16_t port = 1; port <= 10; ++port)
            many.push_back(logRecord(kDuplicatorKind, group, port, {26, 12, 10, 8, 0, 0}));
    use(kDuplicatorKind, many);
    ASSERT_EQ(session.beginExport(LogReportSession::Export::Csv, kDay, kDay), std::nullopt);
    // Another program cuts the database between the opening and the reading.
    std::filesystem::resize_file(db, logdb::kHeaderSize + 100 * kLogRecordSize);
    EXPECT_EQ(session.finishExport(dir.root() / "cut.csv"), kReadFail);
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "cut.csv"));
    // The database is the only file in the folder, so a failed read leaves no partial file under
    // the chosen name or any other.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"M-1.MX40D.LOGDATA"});
}

// The offers depend on the kind in `info` at the time of the call. An eraser offers JSON only,
// with no PDF, CSV or XML; a duplicator offers PDF and CSV.
TEST_F(Session, MenuOfEachKind) {
    info = logMachine("M-1", kEraserKind);
    EXPECT_FALSE(session.offersPdf());
    EXPECT_FALSE(session.offersExport(LogReportSession::Export::Csv));
    EXPECT_FALSE(session.offersExport(LogReportSession::Export::Xml));
    EXPECT_TRUE(session.offersExport(LogReportSession::Export::Json));
    info = logMachine("M-1", kDuplicatorKind);
    EXPECT_TRUE(session.offersPdf());
    EXPECT_TRUE(session.offersExport(LogReportSession::Export::Csv));
}
