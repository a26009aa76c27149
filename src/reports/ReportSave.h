#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/WholeFile.h"
#include "store/LogRecord.h"

// The save steps of the log report window, without the window: each writes one file whole
// or not at all (under a temporary name, renamed when complete) and says how it went; the
// caller shows the message with the caption "ERROR !".
namespace mx40d {

class LogRecordSource;
class ReportStream;

enum class SaveStatus {
    Saved,
    NothingToSave,  // "no contents need to be saved !"
    CantCreate,     // "Can't Create File !"
    ConvertFail,    // "FAIL in convert to PDF !"
    WriteFail,      // the file could not be written completely (a full disk, say)
    ReadFail,       // the log database could not be read to the end
};
std::string saveMessage(SaveStatus status);
// How a whole-file write ended, as a save status.
SaveStatus saveStatus(WholeFileWriter::Result result);
// "Error" for ReadFail (as every database read failure), "ERROR !" for the others.
std::string saveCaption(SaveStatus status);

// The report text followed by its watermark.
SaveStatus saveProtectedTextFile(const std::filesystem::path& path, std::string_view text);
// The PDF form of the report as a PDF document.
SaveStatus savePdfFile(const std::filesystem::path& path, std::string_view text,
                       const LocalTime& now);
// The CSV or XML export of the records in the range; the file stays empty when there are no
// records at all.
SaveStatus saveCsvFile(const std::filesystem::path& path, LogRecordSource& records,
                       const CalendarDate& start, const CalendarDate& end);
SaveStatus saveXmlFile(const std::filesystem::path& path, LogRecordSource& records,
                       const CalendarDate& start, const CalendarDate& end);
SaveStatus saveCsvFile(const std::filesystem::path& path, const std::vector<LogRecord>& records,
                       const CalendarDate& start, const CalendarDate& end);
// The report of a range written as it is made, never held whole: plain, protected (its
// watermark computed as the text goes out) or as a PDF document. The bytes are those of the
// report generate_Report makes, saved as above. Each returns the report's own length; 0 for
// an empty report, of which protected text and PDF write nothing at all.
enum class ReportFormat { Text, Protected, Pdf };
std::size_t writeReport(std::ostream& out, ReportStream& report, ReportFormat format,
                        const LocalTime& now);
SaveStatus saveXmlFile(const std::filesystem::path& path, const std::vector<LogRecord>& records,
                       const CalendarDate& start, const CalendarDate& end);

}  // namespace mx40d
