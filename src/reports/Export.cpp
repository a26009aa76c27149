/*
 * Writes duplicator log records as CSV rows or XML elements, CR LF ended, into a string buffer
 * owned by Chunks. Chunks passes that buffer to the stream each time it reaches 1 MiB and once
 * more when it is destroyed. The CSV export holds a copy job's source row (port 1) back until the
 * first target row of the same job group in range, and the XML export leaves source rows out. The
 * vector overloads wrap the records in a LogRecordList and call the source-based versions.
 */
#include "reports/Export.h"

#include <optional>
#include <ostream>

#include "base/Text.h"
#include "protocol/Names.h"
#include "reports/Appenders.h"
#include "reports/ReportText.h"
#include "store/LogDatabase.h"

namespace mx40d {

using appenders::number;

namespace {

// The capacity as the panel shows it. The last one made is kept: a log's records mostly come
// from drives of one size, and the text takes a floating-point conversion.
const std::string& capacityText(const LogRecord& r) {
    struct Last {
        std::uint64_t sectors = 0;
        std::uint16_t sectorSize = 0;
        std::string text = "0";
    };
    // The cache is thread_local, so threads do not share it. The returned reference stays valid
    // only until this thread's next call. Its starting value already matches a record of 0 sectors
    // of size 0.
    thread_local Last last;
    if (r.capacity() != last.sectors || r.sectorSize() != last.sectorSize) {
        last.sectors = r.capacity();
        last.sectorSize = r.sectorSize();
        // A sector size of 0 gives "0" here, where the Find Drive table shows "(NULL)".
        last.text = last.sectorSize == 0 ? "0" : sizeText(last.sectors, last.sectorSize);
    }
    return last.text;
}

void appendCsvField(std::string& out, std::string_view text) {
    // A field is quoted only when it must be: a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendCsvRow(std::string& out, const LogRecord& r) {
    const LogDate d = r.date();
    // The index is widened before the +1, so the highest stored index cannot wrap to 0 in the
    // 1-based number.
    number(out, std::uint64_t{r.indexNo()} + 1);
    for (std::uint64_t v :
         {std::uint64_t{r.portNo()}, std::uint64_t(d.fullYear()), std::uint64_t{d.month},
          std::uint64_t{d.day}, std::uint64_t{d.hour}, std::uint64_t{d.minute},
          std::uint64_t{d.second}, std::uint64_t{r.spendMiniSecond() / 1000}}) {
        out += ',';
        number(out, v);
    }
    out += ',';
    appendCsvField(out, jobName(r.jobCode()));
    // A result of 0 is PASS and any other value is FAIL. The separators on both sides are part of
    // these texts.
    out += r.result() == 0 ? ",PASS," : ",FAIL,";
    appendCsvField(out, capacityText(r));
    out += ',';
    appendCsvField(out, r.modelView());
    out += ',';
    appendCsvField(out, r.versionView());
    out += ',';
    appendCsvField(out, r.serialNoView());
}

void appendXmlElement(std::string& out, std::string_view name, std::string_view value) {
    out += "    <";
    out += name;
    out += '>';
    appendXmlText(out, value);
    out += "</";
    out += name;
    out += ">\r\n";
}

void appendXmlNumber(std::string& out, std::string_view name, std::uint64_t value) {
    out += "    <";
    out += name;
    out += '>';
    number(out, value);
    out += "</";
    out += name;
    out += ">\r\n";
}

void appendXmlRecord(std::string& out, const LogRecord& r) {
    const LogDate d = r.date();
    out += "  <Record>\r\n";
    // The index is shown 1-based, as in the CSV.
    appendXmlNumber(out, "IndexNo", std::uint64_t{r.indexNo()} + 1);
    appendXmlNumber(out, "PortNo", r.portNo());
    appendXmlNumber(out, "Year", static_cast<std::uint64_t>(d.fullYear()));
    appendXmlNumber(out, "Month", d.month);
    appendXmlNumber(out, "Day", d.day);
    appendXmlNumber(out, "Hour", d.hour);
    appendXmlNumber(out, "Minute", d.minute);
    appendXmlNumber(out, "Second", d.second);
    appendXmlNumber(out, "SpendSecond", r.spendMiniSecond() / 1000);
    appendXmlElement(out, "Job", jobName(r.jobCode()));
    appendXmlElement(out, "Result", r.result() == 0 ? "PASS" : "FAIL");
    appendXmlElement(out, "Capacity", capacityText(r));
    appendXmlElement(out, "Model", r.modelView());
    appendXmlElement(out, "Version", r.versionView());
    appendXmlElement(out, "SerialNo", r.serialNoView());
    // The record's last line has no line end, and callers add it.
    out += "  </Record>";
}

// Collects output and hands it to the stream in large pieces.
class Chunks {
  public:
    // The buffer is reserved above kSize because done() flushes only after the size has reached
    // kSize, so the record that crosses it is still written in place.
    explicit Chunks(std::ostream& out) : out_(out) { buf_.reserve(kSize + 4096); }
    // The destructor writes whatever is left, including the XML tail appended after the loop. The
    // text() reference must not be used after this object is gone.
    ~Chunks() { flush(); }
    std::string& text() { return buf_; }
    void done() {
        if (buf_.size() >= kSize) flush();
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

  private:
    static constexpr std::size_t kSize = 1 << 20;
    std::ostream& out_;
    std::string buf_;
};

}  // namespace

std::string csvField(std::string_view text) {
    std::string out;
    appendCsvField(out, text);
    return out;
}

std::string format_CsvRow(const LogRecord& r) {
    std::string out;
    appendCsvRow(out, r);
    return out;
}

std::string write_XmlElement(std::string_view name, std::string_view value) {
    std::string out;
    appendXmlElement(out, name, value);
    return out;
}

std::string format_XmlRecord(const LogRecord& r) {
    std::string out;
    appendXmlRecord(out, r);
    return out;
}

void writeCsvExport(std::ostream& out, LogRecordSource& records, const CalendarDate& start,
                    const CalendarDate& end) {
    // Only an empty source writes nothing. Records that all fall outside the range still produce
    // the header line.
    if (records.count() == 0) return;
    // The header goes straight to the stream before Chunks exists, so it comes first.
    out << kCsvHeader << "\r\n";
    // The source port's row of a copy job waits for the job's first target row in range, so
    // it is written once, just before it; a job without such a row has no source row.
    std::optional<std::uint8_t> lastGroup;
    std::optional<LogRecord> pendingSource;
    Chunks chunks(out);
    std::string& text = chunks.text();
    while (const LogRecord* r = records.next()) {
        // A new job group drops a source row still waiting, so a source row never lands before
        // another group's row.
        if (lastGroup != r->jobGroupNo()) {
            pendingSource.reset();
            lastGroup = r->jobGroupNo();
        }
        // The group is tracked before the date filter, so records out of range still end a group.
        if (!is_LogRecord_inDateRange(*r, start, end)) continue;
        if (isCopyJob(r->jobCode()) && r->portNo() == 1) {
            // A later source row of the same group replaces an earlier one that is still waiting.
            pendingSource = *r;
            continue;
        }
        if (pendingSource) {
            appendCsvRow(text, *pendingSource);
            text += "\r\n";
            pendingSource.reset();
        }
        appendCsvRow(text, *r);
        text += "\r\n";
        chunks.done();
    }
}

void writeXmlExport(std::ostream& out, LogRecordSource& records, const CalendarDate& start,
                    const CalendarDate& end) {
    if (records.count() == 0) return;
    Chunks chunks(out);
    std::string& text = chunks.text();
    text += kXmlHead;
    text += "\r\n";
    while (const LogRecord* r = records.next()) {
        if (!is_LogRecord_inDateRange(*r, start, end)) continue;
        // Source rows of copy jobs never appear in the XML.
        if (isCopyJob(r->jobCode()) && r->portNo() == 1) continue;
        appendXmlRecord(text, *r);
        text += "\r\n";
        chunks.done();
    }
    // The tail is appended to the buffer and reaches the stream through the Chunks destructor.
    text += kXmlTail;
    text += "\r\n";
}

void writeCsvExport(std::ostream& out, const std::vector<LogRecord>& records,
                    const CalendarDate& start, const CalendarDate& end) {
    LogRecordList list(records);
    writeCsvExport(out, list, start, end);
}

void writeXmlExport(std::ostream& out, const std::vector<LogRecord>& records,
                    const CalendarDate& start, const CalendarDate& end) {
    LogRecordList list(records);
    writeXmlExport(out, list, start, end);
}

}  // namespace mx40d
