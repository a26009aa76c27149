#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "protocol/MachineInfo.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportText.h"
#include "reports/TextLines.h"
#include "store/LogDatabase.h"

// What the log report window does, without the window: the report of a date range in its
// text area, and every save. The window asks for the dates and the file names, shows the
// notices this returns (in order, each in a box with an OK button) and renders the text.
namespace mx40d {

struct Notice {
    std::string caption;
    std::string text;
    bool operator==(const Notice&) const = default;
};

class LogReportSession {
  public:
    enum class Export { Csv, Xml, Json };

    // The machine (not owned, read at every operation) and its log database.
    LogReportSession(const MachineInfo& machine, std::filesystem::path logDatabase);

    const MachineInfo& machine() const { return machine_; }
    const std::filesystem::path& logDatabase() const { return logDatabase_; }

    // What the window's "File" menu offers: an erase machine gets "Save as Text" (and "Save as
    // JSON") only.
    bool offersPdf() const;
    bool offersExport(Export kind) const;
    // "Output CSV format file ...", the file dialog's default extension and filter.
    static const char* exportLine(Export kind);
    static const char* exportSuffix(Export kind);
    static const char* exportFilter(Export kind);

    // The window's text.
    const TextLines& text() const { return text_; }
    void clearText() { text_.clear(); }

    // "Generate Report" (screen form), or the PDF form that "Save as PDF" writes. The text
    // changes only when the report was made; a failure leaves it as it was.
    std::vector<Notice> generateReport(const CalendarDate& start, const CalendarDate& end,
                                       ReportForm form, const LocalTime& now);
    // "Generate Report" (screen form) for one day, for the record at `place` of the database:
    // `found` gets the range of the text that shows it (its job block, or its clear record),
    // none when the report does not show it.
    std::vector<Notice> generateReportShowing(const CalendarDate& day, std::uint64_t place,
                                              const LocalTime& now,
                                              std::optional<ReportSpan>& found);
    // The same over the records of a database already opened.
    std::vector<Notice> generateReport(LogRecordSource& records, const CalendarDate& start,
                                       const CalendarDate& end, ReportForm form,
                                       const LocalTime& now);

    // "Save as Text": before the file dialog, whether there is anything to save; then the
    // window's text as protected text.
    std::optional<Notice> checkSomethingToSave() const;
    std::optional<Notice> saveProtectedText(const std::filesystem::path& file) const;

    // "Save as PDF", once the operator has chosen the file: the PDF form of the report
    // replaces the window's text and is written as a PDF document.
    std::vector<Notice> saveAsPdf(const std::filesystem::path& file, const CalendarDate& start,
                                  const CalendarDate& end, const LocalTime& now);

    // "Save as CSV", "Save as XML" and "Save as JSON" in two steps around the file dialog:
    // the dates are checked and the database is opened first; the file is written once
    // chosen. cancelExport() ends an export whose dialog was cancelled.
    std::optional<Notice> beginExport(Export kind, const CalendarDate& start,
                                      const CalendarDate& end);
    std::optional<Notice> finishExport(const std::filesystem::path& file);
    void cancelExport();

  private:
    std::optional<Notice> dateNotice(const CalendarDate& start, const CalendarDate& end) const;
    // The report over the records `open` gives (null: the database could not be opened),
    // asked for only once the machine and the dates allow a report.
    std::vector<Notice> generateReport(const std::function<LogRecordSource*()>& open,
                                       const CalendarDate& start, const CalendarDate& end,
                                       ReportForm form, const LocalTime& now,
                                       std::optional<std::uint64_t> place = std::nullopt,
                                       std::optional<ReportSpan>* found = nullptr);

    const MachineInfo& machine_;
    std::filesystem::path logDatabase_;
    TextLines text_;

    // The export between its two steps.
    struct PendingExport {
        Export kind;
        CalendarDate start;
        CalendarDate end;
    };
    std::optional<PendingExport> export_;
    LogRecordReader exportRecords_;
};

}  // namespace mx40d
