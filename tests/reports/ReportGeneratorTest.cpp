/*
 * Tests generate_Report on a vector of records, on a database path and on a LogRecordList with a
 * record's place, and compares its output with the formatters it builds on. machine() gives an
 * "M-1" machine with log support, and rec() builds records of one kind with a fixed sector size.
 * The tests cover the order of refusals, grouping of duplicator jobs, selection of eraser records,
 * the span of a record's piece in the text, and reading a real database file.
 */
#include "reports/ReportGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/MachineInfo.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

// No UTC offset is given here, unlike the PDF tests.
const LocalTime kNow{2026, 12, 10, 9, 5, 7, 4};

MachineInfo machine(std::uint8_t kind) {
    MachineInfo info;
    info.setDeviceType(kind);
    info.set_support_LogRecord(1);
    info.setMachineId("M-1");
    return info;
}

// The job code is 4 for kind '3' and 5 otherwise, and result defaults to 0.
LogRecord rec(std::uint8_t kind, std::uint8_t group, std::uint16_t port, LogDate date,
              std::uint8_t result = 0) {
    LogRecord r(kind);
    r.setJobGroupNo(group);
    r.setJobCode(kind == '3' ? 4 : 5);
    r.setPortNo(port);
    r.setDate(date);
    r.setResult(result);
    r.setSectorSize(512);
    return r;
}

// Counts non-overlapping matches, moving past each whole match before searching again.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

TEST(ReportGenerator, RefusalsComeBeforeAnyReading) {
    MachineInfo info = machine('3');
    // The path does not exist, yet the status is IllegalDate. The reversed dates are therefore
    // checked before the file is opened.
    Report r = generate_Report("/nonexistent/x.LOGDATA", info, {2026, 12, 2}, {2026, 12, 1},
                               ReportForm::Screen, kNow);
    EXPECT_EQ(r.status, ReportStatus::IllegalDate);
    EXPECT_EQ(reportMessage(r.status), "Illegal Date !");
    r = generate_Report("/nonexistent/x.LOGDATA", info, {2026, 12, 1}, {2026, 12, 1},
                        ReportForm::Screen, kNow);
    EXPECT_EQ(r.status, ReportStatus::ReadFail);
    EXPECT_EQ(r.databaseResult, DatabaseResult::NotExist);
    EXPECT_EQ(reportMessage(r.status), "Read Log File FAIL !");
    // With log support off, even an empty record list is refused as NotSupported.
    info.set_support_LogRecord(0);
    EXPECT_EQ(generate_Report(std::vector<LogRecord>{}, info, {2026, 12, 1}, {2026, 12, 1},
                              ReportForm::Screen, kNow)
                  .status,
              ReportStatus::NotSupported);
}

TEST(ReportGenerator, DuplicatorReportGroupsSelectedRecords) {
    MachineInfo info = machine('3');
    const LogDate in{26, 12, 10, 23, 59, 59}, out{26, 12, 11, 0, 0, 0};
    // Group 1 ports 1, 2 and 3 form one block even though a group-2 record from another day lies
    // between them. The group-2 record in range with result 1 gets a block of its own.
    std::vector<LogRecord> records = {
        rec('3', 1, 1, in),  rec('3', 1, 2, in),
        rec('3', 2, 1, out),  // outside: neither joins nor splits a group
        rec('3', 1, 3, in),  rec('3', 2, 1, in, 1),
        rec('3', 3, 1, out),
    };
    const CalendarDate day{2026, 12, 10};
    Report r = generate_Report(records, info, day, day, ReportForm::Screen, kNow);
    ASSERT_EQ(r.status, ReportStatus::Done);
    std::string header = format_ReportHeader(info, day, day, kNow) + "\r\n";
    ASSERT_EQ(r.text.substr(0, header.size()), header);
    std::string blocks = r.text.substr(header.size());
    EXPECT_EQ(count(blocks, "Job: SCAN"), 2);
    // Blocks follow the header in the order of the records, each followed by CRLF.
    EXPECT_EQ(blocks,
              format_JobBlock(std::vector<const LogRecord*>{&records[0], &records[1], &records[3]},
                              ReportForm::Screen) +
                  "\r\n" + format_JobBlock(&records[4], 1, ReportForm::Screen) + "\r\n");

    // Nothing in range: the header alone. No records at all: nothing.
    Report none = generate_Report(records, info, {2025, 1, 1}, {2025, 1, 2}, ReportForm::Pdf, kNow);
    EXPECT_EQ(none.text, format_ReportHeader(info, {2025, 1, 1}, {2025, 1, 2}, kNow) + "\r\n");
    EXPECT_EQ(
        generate_Report(std::vector<LogRecord>{}, info, day, day, ReportForm::Screen, kNow).text,
        "");
}

TEST(ReportGenerator, EraserReportShowsPassedErasesOnly) {
    MachineInfo info = machine('5');
    const LogDate in{26, 12, 10, 0, 0, 0};
    std::vector<LogRecord> records = {rec('5', 1, 1, in), rec('5', 1, 2, in, 16),
                                      rec('5', 1, 3, {26, 12, 9, 0, 0, 0}), rec('5', 2, 4, in)};
    // The record with result 16 and the one from the 9th are left out, so only records 0 and 3
    // appear, each as a clear record followed by CRLF.
    Report r =
        generate_Report(records, info, {2026, 12, 10}, {2026, 12, 10}, ReportForm::Screen, kNow);
    EXPECT_EQ(r.text, format_ClearRecord(records[0], kNow) + "\r\n" +
                          format_ClearRecord(records[3], kNow) + "\r\n");
    EXPECT_EQ(
        generate_Report(records, info, {2027, 1, 1}, {2027, 1, 1}, ReportForm::Screen, kNow).text,
        "");
}

// Asked for a record by its place, the report says where the piece that shows it lies: its
// job block (whichever records of the group fell in range), or its clear record; nothing for
// a record it does not show.
TEST(ReportGenerator, FindsThePieceThatShowsARecord) {
    // place is the record's index in the list. A span gives start and end offsets in the report
    // text.
    const LogDate in{26, 12, 10, 23, 59, 59}, out{26, 12, 11, 0, 0, 0};
    const CalendarDate day{2026, 12, 10};
    std::vector<LogRecord> dup = {
        rec('3', 1, 1, in), rec('3', 1, 2, in),    rec('3', 2, 1, out),
        rec('3', 1, 3, in), rec('3', 2, 1, in, 1),
    };
    const std::string header = format_ReportHeader(machine('3'), day, day, kNow) + "\r\n";
    const std::string first = format_JobBlock(
        std::vector<const LogRecord*>{&dup[0], &dup[1], &dup[3]}, ReportForm::Screen);
    const std::string second = format_JobBlock(&dup[4], 1, ReportForm::Screen);
    struct Case {
        std::uint64_t place;
        std::optional<ReportSpan> span;
    };
    // The second block starts 2 bytes after the first one ends, skipping the CRLF between them.
    // Records 0 and 3 both map to the first block.
    const Case dupCases[] = {
        {0, ReportSpan{header.size(), header.size() + first.size()}},
        {3, ReportSpan{header.size(), header.size() + first.size()}},
        {4, ReportSpan{header.size() + first.size() + 2,
                       header.size() + first.size() + 2 + second.size()}},
        {2, std::nullopt},   // another day
        {99, std::nullopt},  // no such record
    };
    for (const Case& c : dupCases) {
        SCOPED_TRACE(c.place);
        const Report r = generate_Report(dup, machine('3'), day, day, ReportForm::Screen, kNow);
        // Built on each pass from the same records, so the search depends only on place.
        LogRecordList list(dup);
        const Report found =
            generate_Report(list, machine('3'), day, day, ReportForm::Screen, kNow, c.place);
        // Asking for a place must not change the text, only fill in found.
        EXPECT_EQ(found.text, r.text);  // the same report
        EXPECT_EQ(found.found, c.span);
    }
    std::vector<LogRecord> era = {rec('5', 1, 1, in), rec('5', 1, 2, in, 16), rec('5', 2, 4, in)};
    const std::string clear = format_ClearRecord(era[0], kNow);
    for (const auto& [place, span] :
         std::vector<std::pair<std::uint64_t, std::optional<ReportSpan>>>{
             {0, ReportSpan{0, clear.size()}},
             {1, std::nullopt},  // a failed erase is not in the report
             {2, ReportSpan{clear.size() + 2,
                            clear.size() + 2 + format_ClearRecord(era[2], kNow).size()}}}) {
        LogRecordList list(era);
        EXPECT_EQ(
            generate_Report(list, machine('5'), day, day, ReportForm::Screen, kNow, place).found,
            span)
            << place;
    }
}

TEST(ReportGenerator, ReadsTheDatabase) {
    fs::path dir = freshTestDir("generator-test");
    fs::path path = dir / "G.MX40D.LOGDATA";
    ASSERT_TRUE(create_LogDatabase(path));
    MachineInfo info = machine('3');
    LogRecord r = rec('3', 1, 2, {26, 12, 10, 1, 2, 3});
    // One record is written through the database's own append, so the report reads what the append
    // stored.
    ASSERT_EQ(append_LogRecord(path, r.data(), kLogRecordSize, &info), DatabaseResult::Pass);
    Report rep = generate_Report(path, info, {2026, 12, 10}, {2026, 12, 10}, ReportForm::Pdf, kNow);
    EXPECT_EQ(rep.status, ReportStatus::Done);
    // Exactly one port-02 entry appears, so the record is read once and not repeated.
    EXPECT_EQ(count(rep.text, "Port:02"), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mx40d
