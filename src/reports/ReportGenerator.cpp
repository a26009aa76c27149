#include "reports/ReportGenerator.h"

#include <algorithm>
#include <new>
#include <tuple>

#include "protocol/MachineInfo.h"
#include "reports/ReportStream.h"

namespace mx40d {

std::string reportMessage(ReportStatus status) {
    switch (status) {
        case ReportStatus::IllegalDate:
            return "Illegal Date !";
        case ReportStatus::ReadFail:
            return "Read Log File FAIL !";
        default:
            return {};
    }
}

bool isDateAfter(const CalendarDate& a, const CalendarDate& b) {
    return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

namespace {

// What stops a report before any record is read: no log on this machine, or a range that
// ends before it starts.
ReportStatus checkRequest(const MachineInfo& info, const CalendarDate& start,
                          const CalendarDate& end) {
    if (info.support_LogRecord() != 1) return ReportStatus::NotSupported;
    if (isDateAfter(start, end)) return ReportStatus::IllegalDate;
    return ReportStatus::Done;
}

}  // namespace

Report generate_Report(LogRecordSource& records, const MachineInfo& info, const CalendarDate& start,
                       const CalendarDate& end, ReportForm form, const LocalTime& now,
                       std::optional<std::uint64_t> place) {
    Report report;
    report.status = checkRequest(info, start, end);
    if (report.status != ReportStatus::Done) return report;
    if (info.deviceType() == kDuplicatorKind) {
        // Room for the whole report at once: a port line takes up to about 280 bytes (340 in
        // the PDF form, with its second line), and a job block adds about 900. Room that a
        // narrower range leaves unused is never touched, so it costs no memory.
        try {
            report.text.reserve(records.count() * (form == ReportForm::Pdf ? 340 : 280) + 4096);
        } catch (const std::bad_alloc&) {
            // The text then grows as it is made.
        }
    }
    ReportStream pieces(records, info, start, end, form, now);
    for (std::size_t begin = 0; pieces.next(report.text); begin = report.text.size()) {
        if (!place || report.found) continue;
        const auto& places = pieces.piecePlaces();
        if (std::find(places.begin(), places.end(), *place) != places.end())
            report.found = ReportSpan{begin, report.text.size() - 2};  // its blank line apart
    }
    if (!pieces.complete()) {
        report.status = ReportStatus::ReadFail;
        report.databaseResult = DatabaseResult::Corrupt;
        report.text.clear();
        report.text.shrink_to_fit();
        report.found.reset();
    }
    return report;
}

Report generate_Report(const std::vector<LogRecord>& records, const MachineInfo& info,
                       const CalendarDate& start, const CalendarDate& end, ReportForm form,
                       const LocalTime& now) {
    LogRecordList list(records);
    return generate_Report(list, info, start, end, form, now);
}

Report generate_Report(const std::filesystem::path& logDatabase, const MachineInfo& info,
                       const CalendarDate& start, const CalendarDate& end, ReportForm form,
                       const LocalTime& now) {
    Report report;
    report.status = checkRequest(info, start, end);
    if (report.status != ReportStatus::Done) return report;
    LogRecordReader reader;
    if (const DatabaseResult r = reader.open(logDatabase, info.deviceType());
        r != DatabaseResult::Pass) {
        report.status = ReportStatus::ReadFail;
        report.databaseResult = r;
        return report;
    }
    return generate_Report(reader, info, start, end, form, now);
}

}  // namespace mx40d
