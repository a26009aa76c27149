/*
 * Checks that the save functions write a report as protected text, PDF or CSV, return a status for
 * empty contents and for paths that cannot be written, and map each status to its message. A save
 * onto a symbolic link writes the link's target and keeps the link. A target made read-only is
 * refused and keeps its bytes. The second test builds the report piece by piece through a
 * LogRecordList and a ReportStream. It then checks that writeReport gives the same bytes as
 * generating the whole report at once and converting it afterwards.
 */
#include "reports/ReportSave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "reports/PdfWriter.h"
#include "reports/ProtectedText.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportStream.h"
#include "store/LogDatabase.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

// Reads in binary mode so the CR LF pairs of the protected text compare unchanged; a file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReportSave, SavesAndRefuses) {
    fs::path dir = freshTestDir("save-test");
    const std::string text = "\r\n Print Date     : x\r\n";
    // One fixed time is passed to every PDF save and to the generator, so the output does not
    // depend on the clock.
    const LocalTime now{2026, 12, 10, 9, 0, 0, 4};

    EXPECT_EQ(saveProtectedTextFile(dir / "r.txt", text), SaveStatus::Saved);
    // The saved file holds exactly protectText of the report, and checkProtectedText reads those
    // bytes back as intact.
    EXPECT_EQ(readAll(dir / "r.txt"), protectText(text));
    EXPECT_EQ(checkProtectedText(readAll(dir / "r.txt")), ProtectedTextCheck::Intact);
    EXPECT_EQ(savePdfFile(dir / "r.pdf", text, now), SaveStatus::Saved);
    // Only the start is compared: a PDF written from the text begins with the version line.
    EXPECT_EQ(readAll(dir / "r.pdf").substr(0, 9), "%PDF-1.2\n");

    // Empty contents are refused before any file is made, so neither e.txt nor e.pdf exists
    // afterwards.
    EXPECT_EQ(saveProtectedTextFile(dir / "e.txt", ""), SaveStatus::NothingToSave);
    EXPECT_EQ(savePdfFile(dir / "e.pdf", "", now), SaveStatus::NothingToSave);
    EXPECT_FALSE(fs::exists(dir / "e.txt"));
    EXPECT_FALSE(fs::exists(dir / "e.pdf"));
    // A missing parent folder gives CantCreate for text and CSV alike; the folder is not created.
    EXPECT_EQ(saveProtectedTextFile(dir / "no" / "r.txt", text), SaveStatus::CantCreate);
    EXPECT_EQ(saveCsvFile(dir / "no" / "r.csv", {}, {}, {}), SaveStatus::CantCreate);
    EXPECT_EQ(saveMessage(SaveStatus::NothingToSave), "no contents need to be saved !");
    EXPECT_EQ(saveMessage(SaveStatus::CantCreate), "Can't Create File !");
    EXPECT_EQ(saveMessage(SaveStatus::ConvertFail), "FAIL in convert to PDF !");

    // Unlike text and PDF, a CSV with no records counts as Saved and leaves a file of zero bytes.
    EXPECT_EQ(saveCsvFile(dir / "r.csv", {}, {}, {}), SaveStatus::Saved);  // empty database
    EXPECT_EQ(fs::file_size(dir / "r.csv"), 0u);

    // A report saved onto a link into another program's inbox updates the inbox's file and
    // leaves the link; a report file made read-only is refused with the save's message.
    fs::create_directories(dir / "inbox");
    // The link points at a file that does not exist yet, so the save has to create the target
    // through the link.
    fs::create_symlink(dir / "inbox" / "report.txt", dir / "to-inbox.txt");
    EXPECT_EQ(saveProtectedTextFile(dir / "to-inbox.txt", text), SaveStatus::Saved);
    // symlink_status does not follow the link, so this shows the link itself was not replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-inbox.txt")));
    EXPECT_EQ(readAll(dir / "inbox" / "report.txt"), protectText(text));
    fs::create_symlink(dir / "inbox" / "report.pdf", dir / "to-inbox.pdf");
    EXPECT_EQ(savePdfFile(dir / "to-inbox.pdf", text, now), SaveStatus::Saved);
    EXPECT_EQ(readAll(dir / "inbox" / "report.pdf").substr(0, 9), "%PDF-1.2\n");
    // Mode 0444 leaves the target readable by all and writable by none; the next save through the
    // link must fail and the earlier bytes must remain.
    fs::permissions(dir / "inbox" / "report.txt", fs::perms(0444));
    EXPECT_EQ(saveProtectedTextFile(dir / "to-inbox.txt", "other"), SaveStatus::CantCreate);
    EXPECT_EQ(readAll(dir / "inbox" / "report.txt"), protectText(text));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mx40d

namespace mx40d {
namespace {

// A report written as it is made has the bytes of the report made whole: plain, protected
// and PDF, for both kinds of machine, across job groups and ranges that cut them.
TEST(ReportSave, AReportWrittenAsItIsMadeIsTheWholeReportByteForByte) {
    const LocalTime now{2026, 12, 10, 9, 0, 0, 4};
    // Forty job groups of nine ports give 360 records per kind. Ports 4 and 8 get 7 as logRecord's
    // last argument, the others 0. The day 1 + group % 20 spreads the groups over December 1 to
    // 20: group 5 lands on the 6th and group 20 on the 1st.
    std::vector<LogRecord> dup, era;
    for (std::uint8_t group = 1; group <= 40; ++group)
        for (std::uint16_t port = 1; port <= 9; ++port) {
            const LogDate d{26, 12, static_cast<std::uint8_t>(1 + group % 20), 8, 0, 0};
            dup.push_back(logRecord(kDuplicatorKind, group, port, d, port % 4 == 0 ? 7 : 0));
            era.push_back(logRecord(kEraserKind, group, port, d, port % 4 == 0 ? 7 : 0));
        }
    struct Case {
        const char* name;
        std::uint8_t kind;
        const std::vector<LogRecord>* records;
        CalendarDate from, to;
        ReportForm form;
    };
    const std::vector<LogRecord> none;
    // The 5-to-9 range keeps only the groups whose day falls in it, groups 4 to 8 and 24 to 28, so
    // the range cuts through the data. The 2027 ranges hold no record at all.
    const Case cases[] = {
        {"duplicator, all",
         kDuplicatorKind,
         &dup,
         {2026, 12, 1},
         {2026, 12, 31},
         ReportForm::Screen},
        {"duplicator, a cut range",
         kDuplicatorKind,
         &dup,
         {2026, 12, 5},
         {2026, 12, 9},
         ReportForm::Pdf},
        {"duplicator, nothing in range",
         kDuplicatorKind,
         &dup,
         {2027, 1, 1},
         {2027, 1, 1},
         ReportForm::Screen},
        {"eraser", kEraserKind, &era, {2026, 12, 1}, {2026, 12, 31}, ReportForm::Screen},
        {"eraser, nothing in range",
         kEraserKind,
         &era,
         {2027, 1, 1},
         {2027, 1, 1},
         ReportForm::Screen},
        {"no records", kDuplicatorKind, &none, {2026, 12, 1}, {2026, 12, 31}, ReportForm::Screen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachineInfo info = logMachine("M-1", c.kind);
        // The reference is the whole report generated in one call; each streamed format must
        // reproduce its text or a conversion of it.
        const std::string whole = generate_Report(*c.records, info, c.from, c.to, c.form, now).text;
        for (const ReportFormat format :
             {ReportFormat::Text, ReportFormat::Protected, ReportFormat::Pdf}) {
            // Each format builds its own list and stream from the same records, so the three
            // writes do not depend on each other.
            LogRecordList list(*c.records);
            ReportStream report(list, info, c.from, c.to, c.form, now);
            std::ostringstream out;
            // writeReport returns the length of the plain report text, so the same count is
            // expected for the protected and PDF outputs.
            EXPECT_EQ(writeReport(out, report, format, now), whole.size());
            std::string expected = whole;
            // An empty report stays empty in every format: it is neither protected nor turned into
            // a PDF.
            if (format == ReportFormat::Protected && !whole.empty()) expected = protectText(whole);
            if (format == ReportFormat::Pdf && !whole.empty()) {
                std::ostringstream pdf;
                // The expected PDF comes from PdfWriter on the whole text with the same time, so
                // the bytes can match exactly.
                PdfWriter(whole, pdf, now).write();
                expected = pdf.str();
            }
            EXPECT_EQ(out.str(), expected) << static_cast<int>(format);
        }
    }
}

}  // namespace
}  // namespace mx40d
