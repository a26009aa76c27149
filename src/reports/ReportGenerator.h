#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "reports/ReportText.h"
#include "store/LogDatabase.h"
#include "store/LogRecord.h"

// Builds the text the log report window shows: the job report of a duplicator, or the clear
// records of an eraser's passed erases, over a date range.
namespace mx40d {

class MachineInfo;

enum class ReportStatus {
    Done,          // text holds the report (empty for a database without records)
    NotSupported,  // the machine keeps no log; nothing was done
    IllegalDate,   // the start date is after the end date
    ReadFail,      // the log database could not be read (see databaseResult)
};

// A range of a report's text, as byte offsets [begin, end).
struct ReportSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const ReportSpan&) const = default;
};

struct Report {
    ReportStatus status = ReportStatus::Done;
    DatabaseResult databaseResult = DatabaseResult::Pass;
    std::string text;
    // Asked for a record by its place: the job block (or clear record) that shows it, without
    // the blank line after it; none when the report does not show the record.
    std::optional<ReportSpan> found;
};

// The message the caller shows for a failed report ("Illegal Date !", "Read Log File FAIL !"),
// with the caption "Error"; empty for the others.
std::string reportMessage(ReportStatus status);

// True when `a` is a later day than `b` (year, month, day compared in order).
bool isDateAfter(const CalendarDate& a, const CalendarDate& b);

// Reads the database as the report is made: only the report is held in memory.
Report generate_Report(const std::filesystem::path& logDatabase, const MachineInfo& info,
                       const CalendarDate& start, const CalendarDate& end, ReportForm form,
                       const LocalTime& now);

// The same over records already read (in file order, the machine's layout), or over records
// read as the report is made; a source that fails on the way gives ReadFail. `place` asks for
// the piece that shows the record at that place of the source (Report::found).
Report generate_Report(LogRecordSource& records, const MachineInfo& info, const CalendarDate& start,
                       const CalendarDate& end, ReportForm form, const LocalTime& now,
                       std::optional<std::uint64_t> place = std::nullopt);
Report generate_Report(const std::vector<LogRecord>& records, const MachineInfo& info,
                       const CalendarDate& start, const CalendarDate& end, ReportForm form,
                       const LocalTime& now);

}  // namespace mx40d
