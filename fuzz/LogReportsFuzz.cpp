// Any bytes as a log database: reading it, and every text, export and document made from
// its records, must neither crash nor read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "protocol/MachineInfo.h"
#include "reports/Export.h"
#include "reports/JsonExport.h"
#include "reports/PdfWriter.h"
#include "reports/ProtectedText.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportSave.h"
#include "reports/ReportStream.h"
#include "store/LogDatabase.h"

using namespace mx40d;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one path per process is reused by every input, each of which overwrites the last.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("mx40d-fuzz-" + std::to_string(getpid()) + ".MX40D.LOGDATA");
    // The first byte picks the layout; the rest follows a valid header, or stands alone.
    const std::uint8_t kind = size > 0 && (data[0] & 1) ? kEraserKind : kDuplicatorKind;
    const bool withHeader = size > 0 && (data[0] & 2);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        if (withHeader) {
            const auto header = logdb::headerBytes();
            std::fwrite(header.data(), 1, header.size(), f);
        }
        // Byte 0 only selects the layout and is never written to the file.
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    MachineInfo info;
    info.setDeviceType(kind);
    info.set_support_LogRecord(1);
    open_LogDatabase(path, info);
    LogFile file = read_LogFile(path, kind);
    const CalendarDate from{2000, 1, 1}, to{2255, 12, 31};
    const LocalTime now{};
    // Both forms are made from the records in memory, then turned into a PDF, protected and
    // checked.
    for (ReportForm form : {ReportForm::Screen, ReportForm::Pdf}) {
        Report r = generate_Report(file.records, info, from, to, form, now);
        std::ostringstream pdf;
        PdfWriter(r.text, pdf, now).write();
        checkProtectedText(protectText(r.text));
    }
    // Made as it is read, a report is the same as made whole, in every saved format.
    for (ReportForm form : {ReportForm::Screen, ReportForm::Pdf}) {
        const std::string whole = generate_Report(file.records, info, from, to, form, now).text;
        std::ostringstream wholePdf;
        // An empty report makes no PDF, so for the PDF format the expected output is then empty as
        // well.
        if (!whole.empty()) PdfWriter(whole, wholePdf, now).write();
        for (ReportFormat format :
             {ReportFormat::Text, ReportFormat::Protected, ReportFormat::Pdf}) {
            LogRecordReader reader;
            // If the reader cannot open the file, this form's format loop ends, but the checks
            // below still run.
            if (reader.open(path, kind) != DatabaseResult::Pass) break;
            ReportStream report(reader, info, from, to, form, now);
            std::ostringstream out;
            // The returned size must equal the plain text's length for every format, PDF and
            // protected included.
            if (writeReport(out, report, format, now) != whole.size()) __builtin_trap();
            // Text, or any empty report, expects the whole text unchanged. For example, an empty
            // report in the Protected format must give empty output, not protectText of an empty
            // string.
            const std::string expected = format == ReportFormat::Pdf ? wholePdf.str()
                                         : format == ReportFormat::Text || whole.empty()
                                             ? whole
                                             : protectText(whole);
            if (out.str() != expected) __builtin_trap();
        }
    }
    // The row reader sees the records the whole-file reader sees.
    {
        LogRecordRows rows;
        // Counts and bytes are compared only when both readers passed.
        if (rows.open(path) == DatabaseResult::Pass && file.result == DatabaseResult::Pass) {
            if (rows.count() != file.count()) __builtin_trap();
            LogRecord::Bytes bytes{};
            // Reads from the last row down to the first; with a count of 0 the condition fails at
            // once and nothing is read.
            for (std::size_t i = rows.count(); i-- > 0;)
                if (!rows.read(i, bytes.data()) ||
                    std::memcmp(bytes.data(), file.records[i].data(), kLogRecordSize) != 0)
                    __builtin_trap();
        }
    }
    std::ostringstream csv, xml, json;
    writeCsvExport(csv, file.records, from, to);
    writeXmlExport(xml, file.records, from, to);
    writeJsonExport(json, info, file.records, from, to);
    for (const LogRecord& r : file.records) {
        format_LogListLine(r);
        // The conversion works on a copy, so file.records is left as read.
        LogRecord::Bytes copy = r.bytes();
        convert_LogRecord(copy.data(), kind);
    }
    // The raw input itself is also checked as protected text.
    checkProtectedText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
