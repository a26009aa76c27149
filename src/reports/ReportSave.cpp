#include "reports/ReportSave.h"

#include "reports/Export.h"
#include "reports/PdfWriter.h"
#include "reports/ProtectedText.h"
#include "reports/ReportStream.h"
#include "store/LogDatabase.h"

namespace mx40d {

namespace {

// Writes the file through `write`, which returns false when its own work failed (the PDF
// conversion, a database read); nothing is left under `path` unless everything succeeded.
template <class Write>
SaveStatus writeFile(const std::filesystem::path& path, SaveStatus ownFailure, Write write) {
    WholeFileWriter file(path);
    if (!file.open()) return SaveStatus::CantCreate;
    // A failed write (a full disk) is told as such, whatever the writer made of it; the
    // temporary file goes with `file`.
    if (!write(file.stream())) return file.stream().bad() ? SaveStatus::WriteFail : ownFailure;
    return saveStatus(file.commit());
}

}  // namespace

SaveStatus saveStatus(WholeFileWriter::Result result) {
    switch (result) {
        case WholeFileWriter::Result::Done:
            return SaveStatus::Saved;
        case WholeFileWriter::Result::CantCreate:
            return SaveStatus::CantCreate;
        default:
            return SaveStatus::WriteFail;
    }
}

std::string saveMessage(SaveStatus status) {
    switch (status) {
        case SaveStatus::NothingToSave:
            return "no contents need to be saved !";
        case SaveStatus::CantCreate:
            return "Can't Create File !";
        case SaveStatus::ConvertFail:
            return "FAIL in convert to PDF !";
        case SaveStatus::WriteFail:
            return "FAIL in writing the file !";
        case SaveStatus::ReadFail:
            return "Read Log File FAIL !";
        default:
            return {};
    }
}

std::string saveCaption(SaveStatus status) {
    return status == SaveStatus::ReadFail ? "Error" : "ERROR !";
}

SaveStatus saveProtectedTextFile(const std::filesystem::path& path, std::string_view text) {
    if (text.empty()) return SaveStatus::NothingToSave;
    // The text goes out as it stands, its watermark behind it: no copy of a large report.
    return writeFile(path, SaveStatus::WriteFail, [&](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out << watermarkOf(text);
        return true;
    });
}

SaveStatus savePdfFile(const std::filesystem::path& path, std::string_view text,
                       const LocalTime& now) {
    if (text.empty()) return SaveStatus::NothingToSave;
    // The text goes to the writer straight from memory: no temporary text file.
    return writeFile(path, SaveStatus::ConvertFail, [&](std::ostream& out) {
        PdfWriter writer(text, out, now);
        return writer.write();
    });
}

SaveStatus saveCsvFile(const std::filesystem::path& path, LogRecordSource& records,
                       const CalendarDate& start, const CalendarDate& end) {
    return writeFile(path, SaveStatus::ReadFail, [&](std::ostream& out) {
        writeCsvExport(out, records, start, end);
        return records.complete();
    });
}

SaveStatus saveXmlFile(const std::filesystem::path& path, LogRecordSource& records,
                       const CalendarDate& start, const CalendarDate& end) {
    return writeFile(path, SaveStatus::ReadFail, [&](std::ostream& out) {
        writeXmlExport(out, records, start, end);
        return records.complete();
    });
}

std::size_t writeReport(std::ostream& out, ReportStream& report, ReportFormat format,
                        const LocalTime& now) {
    std::string first;
    if (!report.next(first) && format != ReportFormat::Text) return 0;
    if (format == ReportFormat::Pdf) {
        // The writer takes the report piece by piece as it is made, the piece taken first
        // (never empty) before the rest.
        std::size_t length = first.size();
        const auto more = [&](std::string& text) {
            if (!first.empty()) {
                text += first;
                first.clear();
                return true;
            }
            const std::size_t had = text.size();
            const bool made = report.next(text);
            length += text.size() - had;
            return made;
        };
        PdfWriter(more, out, now).write();
        return length;
    }
    // Only the protected text needs the checksum of what was written.
    const bool protect = format == ReportFormat::Protected;
    ProtectedTextChecksum checksum;
    std::size_t length = 0;
    std::string piece = std::move(first);
    do {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (protect) checksum.add(piece);
        length += piece.size();
        piece.clear();
    } while (report.next(piece));
    if (protect && length > 0) out << watermarkOf(checksum);
    return length;
}

SaveStatus saveCsvFile(const std::filesystem::path& path, const std::vector<LogRecord>& records,
                       const CalendarDate& start, const CalendarDate& end) {
    LogRecordList list(records);
    return saveCsvFile(path, list, start, end);
}

SaveStatus saveXmlFile(const std::filesystem::path& path, const std::vector<LogRecord>& records,
                       const CalendarDate& start, const CalendarDate& end) {
    LogRecordList list(records);
    return saveXmlFile(path, list, start, end);
}

}  // namespace mx40d
