/*
 * Writes a machine's log records as one JSON document. It holds a machine object, the date range,
 * and a records array of the records in range. The head is built in a string and written first.
 * Records are then formatted through a Cursor into one fixed buffer, which is written each time it
 * passes 1 MiB and reused from its start. appendJsonString turns Latin-1 text into escaped UTF-8
 * JSON strings. appendRecord writes one record object, whose fields depend on whether the record
 * is a duplicator's.
 */
#include "reports/JsonExport.h"

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "protocol/MachineInfo.h"
#include "protocol/Names.h"
#include "protocol/WireLayout.h"
#include "reports/Appenders.h"
#include "store/LogDatabase.h"

namespace mx40d {

namespace {

using appenders::Cursor;
using appenders::number;

// 8-bit text (Latin-1) as a JSON string, quotes included, onto the end of `out`.
template <class Out>
void appendJsonString(Out& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // Runs of characters that stand for themselves go out in one piece.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            // A run ends at a control character, a byte of 0x80 or above, a quote or a backslash.
            // DEL (0x7F) counts as standing for itself.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        // At the end of the text there is no byte left to escape.
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    // A Latin-1 byte is the same code point, encoded here as two UTF-8 bytes: 0xE9
                    // becomes 0xC3 0xA9.
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
        }
        // The loop goes past the byte just escaped.
        i = run + 1;
    }
    out += '"';
}

[[gnu::always_inline]] inline void appendIsoDate(Cursor& out, const LogDate& d) {
    out += '"';
    // The date and time are joined by 'T'.
    appenders::dateTime(out, d, 'T');
    out += '"';
}

// A size: {"sectors": n, "bytes": n * sectorSize}; bytes null when they pass 64 bits.
[[gnu::always_inline]] inline void appendSize(Cursor& out, std::uint64_t sectors,
                                              std::uint16_t sectorSize) {
    out += "{\"sectors\": ";
    number(out, sectors);
    out += ", \"bytes\": ";
    // For sectorSize 512, bytes turn null once sectors exceed UINT64_MAX / 512. A sector size of 0
    // gives 0 bytes.
    if (sectorSize == 0 || sectors <= UINT64_MAX / sectorSize)
        number(out, sectors * sectorSize);
    else
        out += "null";
    out += '}';
}

// "      \"name\": " before a value, and the value's end.
[[gnu::always_inline]] inline void key(Cursor& out, std::string_view name) {
    out += "      \"";
    out += name;
    out += "\": ";
}
[[gnu::always_inline]] inline void numberField(Cursor& out, std::string_view name, std::uint64_t v,
                                               bool last = false) {
    key(out, name);
    number(out, v);
    // Passing last leaves out the comma, which JSON forbids before a closing brace.
    out += last ? "\n" : ",\n";
}
[[gnu::always_inline]] inline void textField(Cursor& out, std::string_view name, std::string_view v,
                                             bool last = false) {
    key(out, name);
    appendJsonString(out, v);
    out += last ? "\n" : ",\n";
}
[[gnu::always_inline]] inline void sizeField(Cursor& out, std::string_view name,
                                             std::uint64_t sectors, std::uint16_t sectorSize) {
    key(out, name);
    appendSize(out, sectors, sectorSize);
    // A size field always takes a comma, so it is never used as the object's last field.
    out += ",\n";
}

// One record's object. Its texts are fields of the record (the custom job name twice) or a
// job name, each byte at most six characters escaped; with its numbers and field names it
// stays under 4 KiB, far less than kRecordRoom.
constexpr std::size_t kRecordRoom = 16 * 1024;
void appendRecord(Cursor& o, const LogRecord& r) {
    o += "    {\n";
    numberField(o, "indexNo", r.indexNo());
    // Both the stored index and its 1-based form are written.
    numberField(o, "shownNo", std::uint64_t{r.indexNo()} + 1);
    numberField(o, "portNo", r.portNo());
    key(o, "start");
    appendIsoDate(o, r.date());
    o += ",\n";
    numberField(o, "jobGroupNo", r.jobGroupNo());
    numberField(o, "jobCode", r.jobCode());
    const std::string custom = r.customJobName();
    // A custom-named job shows its custom name as "job". customJobName is written in every case.
    textField(o, "job", r.jobCode() == kJobCustomNamed ? custom : jobName(r.jobCode()));
    textField(o, "customJobName", custom);
    numberField(o, "result", r.result());
    key(o, "passed");
    o += r.result() == 0 ? "true,\n" : "false,\n";
    numberField(o, "spendMiniSecond", r.spendMiniSecond());
    numberField(o, "sectorSize", r.sectorSize());
    textField(o, "model", r.modelView());
    textField(o, "version", r.versionView());
    textField(o, "serialNo", r.serialNoView());
    key(o, "capacity");
    appendSize(o, r.capacity(), r.sectorSize());
    o += ",\n";
    // Each branch ends on a field marked last, so the object closes without a trailing comma.
    if (r.isDuplicator()) {
        sizeField(o, "jobCapacity", r.jobCapacity(), r.sectorSize());
        sizeField(o, "dataSize", r.dataSize(), r.sectorSize());
        numberField(o, "copyArea", r.copyArea());
        numberField(o, "percentFrom", r.percentFrom());
        numberField(o, "percentTo", r.percentTo());
        sizeField(o, "readSpeed", r.readSpeed(), r.sectorSize());
        sizeField(o, "writeSpeed", r.writeSpeed(), r.sectorSize());
        key(o, "crc64");
        // When both halves are zero the CRC is written as null, otherwise as one hex string with
        // the high half first.
        if (r.crc64Low() != 0 || r.crc64High() != 0) {
            o += '"';
            appenders::hex(o, r.crc64High(), 8);
            appenders::hex(o, r.crc64Low(), 8);
            o += "\",\n";
        } else {
            o += "null,\n";
        }
        numberField(o, "power_cycle", r.power_cycle());
        numberField(o, "power_on_hours", r.power_on_hours(), true);
    } else {
        numberField(o, "idNumber1", r.idNumber(1));
        numberField(o, "idNumber2", r.idNumber(2));
        numberField(o, "idNumber3", r.idNumber(3));
        numberField(o, "idNumber4", r.idNumber(4));
        numberField(o, "badSectorQty", r.badSectorQty());
        numberField(o, "firstBadSectorAddr", r.firstBadSectorAddr());
        textField(o, "machineIdText", r.machineIdText(), true);
    }
    o += "    }";
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

void writeJsonExport(std::ostream& out, const MachineInfo& machine,
                     const std::vector<LogRecord>& records, const CalendarDate& start,
                     const CalendarDate& end) {
    LogRecordList list(records);
    writeJsonExport(out, machine, list, start, end);
}

void writeJsonExport(std::ostream& out, const MachineInfo& m, LogRecordSource& records,
                     const CalendarDate& start, const CalendarDate& end) {
    std::string o = "{\n  \"machine\": {\n";
    o += "    \"machineId\": " + jsonString(m.machineId()) + ",\n";
    // The name falls back to the model name, as on certificates.
    o += "    \"name\": " + jsonString(m.nickName().empty() ? m.modelName() : m.nickName()) + ",\n";
    o += "    \"nickName\": " + jsonString(m.nickName()) + ",\n";
    o += "    \"model\": " + jsonString(m.modelName()) + ",\n";
    o += "    \"version\": " + jsonString(m.version()) + ",\n";
    // Any device type other than the eraser kind is written as "duplicator".
    o +=
        cformat("    \"kind\": \"%s\",\n", m.deviceType() == kEraserKind ? "eraser" : "duplicator");
    o += cformat("    \"ports\": %d\n  },\n", m.maxDeviceQty());
    o += cformat("  \"from\": \"%04d-%02d-%02d\",\n  \"to\": \"%04d-%02d-%02d\",\n", start.year,
                 start.month, start.day, end.year, end.month, end.day);
    o += "  \"records\": [";
    // The head goes to the stream before the buffer is used, so it comes first.
    out.write(o.data(), static_cast<std::streamsize>(o.size()));
    // The records are written into a chunk handed to the stream whenever it passes a MiB; the
    // room behind that MiB takes the record that passes it.
    constexpr std::size_t kChunk = 1 << 20, kRoom = kChunk + kRecordRoom;
    // The buffer is left uninitialised, and only the first text.size() bytes are handed to the
    // stream.
    const auto chunk = std::make_unique_for_overwrite<char[]>(kRoom);
    Cursor text(chunk.get(), kRoom);
    bool first = true;
    while (const LogRecord* r = records.next()) {
        if (!is_LogRecord_inDateRange(*r, start, end)) continue;
        // The first record opens with a newline and later ones with a comma, so no comma trails
        // the last record.
        text += first ? "\n" : ",\n";
        appendRecord(text, *r);
        first = false;
        if (text.size() >= kChunk) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Flushing resets the cursor to the start of the same buffer.
            text = Cursor(chunk.get(), kRoom);
        }
    }
    // With no records in range the array closes at once, as "records": [].
    text += first ? "]\n}\n" : "\n  ]\n}\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace mx40d
