/*
 * Backs the log report window: it builds reports into the window's text, saves that text, and
 * writes CSV, XML and JSON exports, returning notices for the window to show in order. Every
 * report request passes through the private generateReport. That method checks machine support and
 * the dates, then opens the records through a callback, and replaces text_ only once a report is
 * finished. Exports use two calls around the file dialog. beginExport opens exportRecords_ and
 * stores export_. finishExport uses both up and writes the file. cancelExport releases them.
 */
#include "reports/LogReportSession.h"

#include <new>

#include "base/WholeFile.h"
#include "protocol/WireLayout.h"
#include "reports/Export.h"
#include "reports/JsonExport.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportSave.h"

namespace mx40d {

namespace {

constexpr const char* kError = "Error";
const Notice kMemoryNotEnough{"ERROR !", "Memory Not Enough !"};

// A Saved status gives no notice; any other status becomes a notice with the caption and message
// that the save helpers give for it.
std::optional<Notice> saveNotice(SaveStatus s) {
    if (s == SaveStatus::Saved) return std::nullopt;
    return Notice{saveCaption(s), saveMessage(s)};
}

}  // namespace

LogReportSession::LogReportSession(const MachineInfo& machine, std::filesystem::path logDatabase)
    : machine_(machine), logDatabase_(std::move(logDatabase)) {}

// An eraser machine gets no PDF save.
bool LogReportSession::offersPdf() const {
    return machine_.deviceType() != kEraserKind;
}

bool LogReportSession::offersExport(Export kind) const {
    // JSON is offered to every machine; CSV and XML are not offered to an eraser machine.
    return kind == Export::Json || machine_.deviceType() != kEraserKind;
}

const char* LogReportSession::exportLine(Export kind) {
    switch (kind) {
        case Export::Csv:
            return "Output CSV format file ...";
        case Export::Xml:
            return "Output XML format file ...";
        // Any kind other than Csv or Xml falls here, so Export::Json gives the JSON line.
        default:
            return "Output JSON format file ...";
    }
}

const char* LogReportSession::exportSuffix(Export kind) {
    return kind == Export::Csv ? "csv" : kind == Export::Xml ? "xml" : "json";
}

const char* LogReportSession::exportFilter(Export kind) {
    return kind == Export::Csv   ? "CSV files (*.csv)"
           : kind == Export::Xml ? "XML files (*.xml)"
                                 : "JSON files (*.json)";
}

std::optional<Notice> LogReportSession::dateNotice(const CalendarDate& start,
                                                   const CalendarDate& end) const {
    // A start after the end gives one IllegalDate notice, and the database is never opened.
    if (isDateAfter(start, end)) return Notice{kError, reportMessage(ReportStatus::IllegalDate)};
    return std::nullopt;
}

std::vector<Notice> LogReportSession::generateReport(const CalendarDate& start,
                                                     const CalendarDate& end, ReportForm form,
                                                     const LocalTime& now) {
    // The reader lives only for this call and is opened through the callback, so a database is
    // touched only after the machine and date checks pass.
    LogRecordReader records;
    return generateReport(
        [&]() -> LogRecordSource* {
            return records.open(logDatabase_, machine_.deviceType()) == DatabaseResult::Pass
                       ? &records
                       : nullptr;
        },
        start, end, form, now);
}

std::vector<Notice> LogReportSession::generateReportShowing(const CalendarDate& day,
                                                            std::uint64_t place,
                                                            const LocalTime& now,
                                                            std::optional<ReportSpan>& found) {
    // Cleared first, so that any early return (an unsupported machine, bad dates, a read failure
    // or an unfinished report) leaves `found` empty.
    found.reset();
    LogRecordReader records;
    return generateReport(
        [&]() -> LogRecordSource* {
            return records.open(logDatabase_, machine_.deviceType()) == DatabaseResult::Pass
                       ? &records
                       : nullptr;
        },
        day, day, ReportForm::Screen, now, place, &found);
}

std::vector<Notice> LogReportSession::generateReport(LogRecordSource& records,
                                                     const CalendarDate& start,
                                                     const CalendarDate& end, ReportForm form,
                                                     const LocalTime& now) {
    // This callback always returns the caller's open source, so the ReadFail notice cannot arise
    // on this path.
    return generateReport([&] { return &records; }, start, end, form, now);
}

std::vector<Notice> LogReportSession::generateReport(const std::function<LogRecordSource*()>& open,
                                                     const CalendarDate& start,
                                                     const CalendarDate& end, ReportForm form,
                                                     const LocalTime& now,
                                                     std::optional<std::uint64_t> place,
                                                     std::optional<ReportSpan>* found) {
    // A machine whose support_LogRecord() is anything but 1 gets no notices, and its text is
    // unchanged.
    if (machine_.support_LogRecord() != 1) return {};
    if (auto n = dateNotice(start, end)) return {*n};
    LogRecordSource* records = open();
    if (records == nullptr) return {Notice{kError, reportMessage(ReportStatus::ReadFail)}};
    // The new report takes the text's place only once it is whole: a database that fails on
    // the way, or a report too large for memory, leaves the text as it was.
    try {
        Report report = generate_Report(*records, machine_, start, end, form, now, place);
        // Any status other than Done becomes an error notice with that status's message.
        if (report.status != ReportStatus::Done)
            return {Notice{kError, reportMessage(report.status)}};
        text_.assign(std::move(report.text));
        // `found` is written only for callers that asked for it, and only after the text was
        // replaced.
        if (found != nullptr) *found = report.found;
    } catch (const std::bad_alloc&) {
        return {kMemoryNotEnough};
    }
    return {};
}

std::optional<Notice> LogReportSession::checkSomethingToSave() const {
    // An empty text gives the NothingToSave notice, which is shown before any file dialog opens.
    if (text_.empty()) return saveNotice(SaveStatus::NothingToSave);
    return std::nullopt;
}

std::optional<Notice> LogReportSession::saveProtectedText(const std::filesystem::path& file) const {
    return saveNotice(saveProtectedTextFile(file, text_.text()));
}

std::vector<Notice> LogReportSession::saveAsPdf(const std::filesystem::path& file,
                                                const CalendarDate& start, const CalendarDate& end,
                                                const LocalTime& now) {
    // Cleared first, so a failed generation leaves an empty text behind. The save below still
    // runs, and its notice follows any notices from the generation.
    text_.clear();
    std::vector<Notice> notices = generateReport(start, end, ReportForm::Pdf, now);
    if (auto n = saveNotice(savePdfFile(file, text_.text(), now))) notices.push_back(*n);
    return notices;
}

std::optional<Notice> LogReportSession::beginExport(Export kind, const CalendarDate& start,
                                                    const CalendarDate& end) {
    // Any earlier pending export is dropped and its reader closed, so only one export can be
    // pending at a time.
    cancelExport();
    if (auto n = dateNotice(start, end)) return n;
    // If the database cannot be opened, export_ stays empty, and a later finishExport writes
    // nothing.
    if (exportRecords_.open(logDatabase_, machine_.deviceType()) != DatabaseResult::Pass)
        return Notice{kError, reportMessage(ReportStatus::ReadFail)};
    export_ = PendingExport{kind, start, end};
    return std::nullopt;
}

std::optional<Notice> LogReportSession::finishExport(const std::filesystem::path& file) {
    // No export is pending (never begun, cancelled or already finished): nothing is written and no
    // notice is given.
    if (!export_) return std::nullopt;
    const PendingExport e = *export_;
    // Cleared before any file work, so an export is used only once, even when the file cannot be
    // created.
    export_.reset();
    WholeFileWriter out(file);
    if (!out.open()) {
        exportRecords_.close();
        return saveNotice(SaveStatus::CantCreate);  // the text stays as it was
    }
    // The text is replaced only after the file has opened.
    text_.clear();
    // A JSON file always names the machine; CSV and XML files of a database without records
    // stay empty.
    if (exportRecords_.count() > 0 || e.kind == Export::Json) text_.addUnit(exportLine(e.kind));
    switch (e.kind) {
        case Export::Csv:
            writeCsvExport(out.stream(), exportRecords_, e.start, e.end);
            break;
        case Export::Xml:
            writeXmlExport(out.stream(), exportRecords_, e.start, e.end);
            break;
        default:
            writeJsonExport(out.stream(), machine_, exportRecords_, e.start, e.end);
            break;
    }
    // Read before close(), since close() ends the reader's state.
    const bool complete = exportRecords_.complete();
    exportRecords_.close();
    // A database that could not be read to the end leaves no file behind.
    const SaveStatus s = complete ? saveStatus(out.commit()) : SaveStatus::ReadFail;
    // "Finish !" follows the export line only when the file was saved.
    if (s == SaveStatus::Saved) text_.addUnit("Finish !");
    return saveNotice(s);
}

void LogReportSession::cancelExport() {
    export_.reset();
    exportRecords_.close();
}

}  // namespace mx40d
