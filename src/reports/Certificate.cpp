/*
 * Builds the Certificate values, which are labelled sections of optional fields plus an optional
 * drive table, from a machine's stored log records. driveCertificate takes the record at a place
 * and asks its job's JobMethod whether the job certifies a sanitization, a copy or nothing. It
 * then fills sections from the record, the CertificateMachine and the CertificateContext, and for
 * a copy it widens to the whole job block found by jobBlock. lotCertificate walks the records of
 * several machines, keeps those started inside a range, counts them by outcome and sorts one table
 * row per drive by end time. Record and setting text passes through shown(), and orNone turns
 * empty text into an absent value that notRecorded() later lists.
 */
#include "reports/Certificate.h"

#include <algorithm>

#include "archive/DriveIndex.h"
#include "base/Text.h"
#include "protocol/Jobs.h"
#include "protocol/Names.h"
#include "reports/ReportText.h"

namespace mx40d {

namespace certificate {

std::int64_t recordTime(const LogRecord& r) {
    // The start date is packed by driveindex::sortableDate into one integer, so plain integer
    // comparison orders times; lotCertificate relies on this for its range test and its sort.
    const LogDate d = r.date();
    return driveindex::sortableDate(d.fullYear(), d.month, d.day, d.hour, d.minute, d.second);
}

std::int64_t endTime(const LogRecord& r) {
    // The end is the start moved on by the record's spendMiniSecond, so a job that took zero
    // milliseconds ends at its start time.
    const LogDate d = get_end_DateTime_from_difference(r.date(), r.spendMiniSecond());
    return driveindex::sortableDate(d.fullYear(), d.month, d.day, d.hour, d.minute, d.second);
}

std::string timeText(std::int64_t at) {
    return driveindex::dateText(at);
}

// The escapes map back to exactly one byte sequence. A record holding byte 0x07 gives the four
// characters \x07, while a record holding the text \x07 gives \\x07. Bytes from 0xA0 up pass
// through unchanged.
std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out += cformat("\\x%02X", c);
        else if (c == '\\')
            out += "\\\\";
        else
            out += ch;
    }
    return out;
}

}  // namespace certificate

namespace {

using certificate::shown;

// Turns empty text into an absent value, which notRecorded() lists and the PDF prints as "not
// recorded". Callers apply it after shown(), which keeps empty text empty.
std::optional<std::string> orNone(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Gives the human size from sizeText followed by the raw counts: 1000 sectors of 512 bytes read as
// "<sizeText> (1000 sectors of 512 bytes)". It is always a value, so capacity is never listed as
// not recorded, even when zero.
std::string capacityText(const LogRecord& r) {
    return cformat("%s (%llu sectors of %u bytes)", sizeText(r.capacity(), r.sectorSize()).c_str(),
                   static_cast<unsigned long long>(r.capacity()),
                   static_cast<unsigned>(r.sectorSize()));
}

std::string resultText(const LogRecord& r) {
    // Zero is the only passing code; any other code is printed with its number, so 5 reads "FAIL
    // (5)".
    return r.result() == 0 ? "PASS" : cformat("FAIL (%u)", static_cast<unsigned>(r.result()));
}

std::string jobText(const LogRecord& r) {
    // Custom-named jobs show their stored name escaped; every other code shows its fixed name from
    // jobName.
    return r.jobCode() == kJobCustomNamed ? shown(r.customJobName()) : jobName(r.jobCode());
}

std::string durationText(std::uint32_t ms) {
    // Counts whole seconds, dropping fractions, and hours are not capped. For example, 3723000 ms
    // is 3723 s and reads 1:02:03, while 90000000 ms reads 25:00:00.
    const std::uint32_t s = ms / 1000;
    return cformat("%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
}

std::string machineText(const CertificateMachine& m) {
    // With an empty name only "(ID <id>)" remains, so a machine without a name still yields a
    // value here.
    return (m.name.empty() ? std::string() : shown(m.name) + " ") + "(ID " + shown(m.machineId) +
           ")";
}

// The tool: the machine's model, version and ID, and the monitor's version.
std::optional<std::string> toolText(const CertificateMachine& m, const CertificateContext& c) {
    // An unknown model makes the whole tool field absent, so it is listed as not recorded even
    // when the version and ID are known.
    if (m.model.empty()) return std::nullopt;
    return shown(m.model) + " " + shown(m.version) + " (machine ID " + shown(m.machineId) +
           "), MX40D monitor " + c.monitorVersion;
}

CertificateSection certificateSection(const std::string& id, const CertificateContext& c) {
    // Holds the certificate's own ID and the moment it was made, taken from context.made and
    // printed as YYYY-MM-DD hh:mm:ss with zero padding.
    return {"certificate",
            "Certificate",
            {{"id", "Certificate ID", id},
             {"made", "Made",
              cformat("%04d-%02d-%02d %02d:%02d:%02d", c.made.year, c.made.month, c.made.day,
                      c.made.hour, c.made.minute, c.made.second)}}};
}

// The person on duty when the job ended, with the station's organisation and location.
CertificateSection personSection(const char* title, std::int64_t ended,
                                 const CertificateContext& c) {
    // With nobody on duty at that moment, a default-constructed OperatorOnDuty stands in, so name,
    // title and contact take its defaults and read not recorded where those are empty.
    // Organisation and location come from the station either way.
    const std::optional<OperatorOnDuty> who = c.duty.onDutyAt(ended);
    const OperatorOnDuty p = who.value_or(OperatorOnDuty{});
    return {"person",
            title,
            {{"name", "Name", orNone(shown(p.name))},
             {"title", "Title", orNone(shown(p.title))},
             {"organisation", "Organisation", orNone(shown(c.station.organisation))},
             {"location", "Location", orNone(shown(c.station.location))},
             {"contact", "Contact", orNone(shown(p.contact))}}};
}

CertificateSection signatureSection(const CertificateContext& c) {
    // The fingerprint goes in as stored, without shown(). Either field empty is listed as not
    // recorded.
    return {"signature",
            "Signature",
            {{"signer", "Signed by", orNone(shown(c.signer))},
             {"fingerprint", "Station certificate SHA-256", orNone(c.fingerprint)}}};
}

// The first and the end of the job block holding `place`: consecutive records of one job
// group number and one job.
std::pair<std::size_t, std::size_t> jobBlock(const std::vector<LogRecord>& records,
                                             std::size_t place) {
    // Two records belong to one block only when both the job group number and the job code match.
    const auto same = [&](std::size_t a, std::size_t b) {
        return records[a].jobGroupNo() == records[b].jobGroupNo() &&
               records[a].jobCode() == records[b].jobCode();
    };
    // end is one past the last record, so the block is [first, end). For example, group numbers A
    // A B B B with one job code and place 3 give first 2 and end 5. Only neighbouring records
    // join; a later run of the same group after a different one forms a separate block.
    std::size_t first = place, end = place + 1;
    while (first > 0 && same(first - 1, place))
        --first;
    while (end < records.size() && same(end, place))
        ++end;
    return {first, end};
}

}  // namespace

std::vector<std::string> Certificate::notRecorded() const {
    // Labels come out in section and field order; a label shared by two absent fields would appear
    // twice.
    std::vector<std::string> out;
    for (const CertificateSection& s : sections)
        for (const CertificateField& f : s.fields)
            if (!f.value) out.push_back(f.label);
    return out;
}

std::string Certificate::fileStem() const {
    // The ID passes through fileNameSafe, so both files of one certificate share a stem and a
    // second export of the same ID uses the same names.
    return fileNameSafe(id);
}

std::optional<Certificate> driveCertificate(const CertificateMachine& machine,
                                            const std::vector<LogRecord>& records,
                                            std::size_t place, const CertificateContext& context,
                                            std::string& whyNot) {
    // The checks run in a fixed order, and the first that fails sets whyNot. The place must lie
    // inside the records, the job must have a method that certifies something, it must not be a
    // part-drive erase, and an erase must have a passing result.
    if (place >= records.size()) {
        whyNot = "the record is not in the log database";
        return std::nullopt;
    }
    const LogRecord& r = records[place];
    const JobMethod* method = jobMethod(r.jobCode());
    const std::string job = jobText(r);
    // An unknown job code, one with no JobMethod, is treated like one that certifies nothing.
    if (method == nullptr || method->certifies == Certifies::Nothing) {
        whyNot = "a " + job + " job certifies nothing";
        return std::nullopt;
    }
    if (method->certifies == Certifies::NotSanitization) {
        whyNot = job + " does not sanitize a whole drive: no certificate of sanitization";
        return std::nullopt;
    }
    // Any certifies value other than Nothing, NotSanitization and Sanitization falls past the
    // sanitization branch into the copy branch below.
    Certificate c;
    if (method->certifies == Certifies::Sanitization) {
        if (r.result() != 0) {
            whyNot = "the " + job + " job failed (" + resultText(r) +
                     "): no certificate of sanitization";
            return std::nullopt;
        }
        // The end time selects who was on duty and is printed as Ended.
        const std::int64_t ended = certificate::endTime(r);
        c.kind = Certificate::Kind::Sanitization;
        c.title = "Certificate of Sanitization";
        // The ID joins the machine ID and the record's place, so place 42 gives "<machine ID>-42".
        c.id =
            cformat("%s-%llu", machine.machineId.c_str(), static_cast<unsigned long long>(place));
        c.sections.push_back(certificateSection(c.id, context));
        c.sections.push_back(personSection("Person who sanitized the media", ended, context));
        // Manufacturer and media type are never filled from a record, so every sanitization
        // certificate lists them as not recorded.
        c.sections.push_back(
            {"media",
             "Media",
             {{"manufacturer", "Manufacturer", std::nullopt},
              {"model", "Model", orNone(shown(r.modelView()))},
              {"serialNumber", "Serial number", orNone(shown(r.serialNoView()))},
              {"firmware", "Firmware", orNone(shown(r.versionView()))},
              {"mediaType", "Media type", std::nullopt},
              {"capacity", "Capacity", capacityText(r)},
              {"destination", "Destination", orNone(shown(context.destination))}}});
        std::vector<CertificateField> how{
            {"method", "Method", std::string(methodName(method->method))},
            {"technique", "Technique", std::string(method->technique)}};
        // passes and pattern are C strings; an empty one leaves its field out altogether instead
        // of marking it not recorded.
        if (*method->passes != '\0')
            how.push_back({"passes", "Passes", std::string(method->passes)});
        if (*method->pattern != '\0')
            how.push_back({"pattern", "Pattern", std::string(method->pattern)});
        how.push_back({"verification", "Verification", std::string(method->verification)});
        how.push_back({"tool", "Tool", toolText(machine, context)});
        how.push_back({"machine", "Machine", machineText(machine)});
        how.push_back({"port", "Port", std::to_string(r.portNo())});
        how.push_back({"job", "Job", job});
        how.push_back({"result", "Result", resultText(r)});
        how.push_back({"ended", "Ended", certificate::timeText(ended)});
        how.push_back({"duration", "Time taken", durationText(r.spendMiniSecond())});
        // Both the record's own index number and its place in the vector are printed.
        how.push_back({"record", "Log record",
                       cformat("number %u, place %llu of the machine's log database", r.indexNo(),
                               static_cast<unsigned long long>(place))});
        c.sections.push_back({"sanitization", "Sanitization", std::move(how)});
        c.sections.push_back(signatureSection(context));
        return c;
    }

    // A copy job: its source (port 1, for the jobs that copy from it) and every target.
    const auto [first, end] = jobBlock(records, place);
    const bool hasSource = readsSource(r.jobCode());
    const LogRecord* source = nullptr;
    std::int64_t ended = 0;
    int passed = 0, targets = 0;
    c.kind = Certificate::Kind::Copy;
    c.title = "Certificate of Copy";
    c.tableTitle = "Target drives";
    c.columns = {"Port", "Model", "Serial number", "Firmware", "Capacity", "Result"};
    for (std::size_t i = first; i < end; ++i) {
        const LogRecord& t = records[i];
        // ended becomes the latest end of any record in the block, the source's included.
        ended = std::max(ended, certificate::endTime(t));
        // Only the first port-1 record of the block becomes the source, and only for job codes
        // where readsSource holds. A second port-1 record is counted as a target.
        if (hasSource && t.portNo() == 1 && source == nullptr) {
            source = &t;
            continue;
        }
        ++targets;
        // A target passes when its own result is zero; passed and targets feed both the Compare
        // and the Result lines.
        if (t.result() == 0) ++passed;
        c.rows.push_back({std::to_string(t.portNo()), shown(t.modelView()), shown(t.serialNoView()),
                          shown(t.versionView()), sizeText(t.capacity(), t.sectorSize()),
                          resultText(t)});
    }
    // The ID uses the block's first place, not the place asked for, and ends in "-COPY", which
    // sets it apart from the sanitization form of ID.
    c.id =
        cformat("%s-%llu-COPY", machine.machineId.c_str(), static_cast<unsigned long long>(first));
    c.sections.push_back(certificateSection(c.id, context));
    c.sections.push_back(personSection("Person who made the copy", ended, context));
    // Without a source record every source field is absent, so each is listed as not recorded.
    c.sections.push_back(
        {"source",
         "Source drive",
         {{"model", "Model", source ? orNone(shown(source->modelView())) : std::nullopt},
          {"serialNumber", "Serial number",
           source ? orNone(shown(source->serialNoView())) : std::nullopt},
          {"firmware", "Firmware", source ? orNone(shown(source->versionView())) : std::nullopt},
          {"capacity", "Capacity",
           source ? std::optional<std::string>(capacityText(*source)) : std::nullopt}}});
    // Compare is chosen by an exact match on the method's verification text. With any other text
    // the field holds "not run by the job" as a value, so it is not listed as not recorded.
    const bool compared = method->verification == std::string("compare with the source drive");
    c.sections.push_back(
        {"copy",
         "Copy",
         {{"job", "Job", job},
          {"technique", "Technique", std::string(method->technique)},
          {"compare", "Compare",
           compared ? std::optional<std::string>(
                          cformat("%d of %d targets equal to the source", passed, targets))
                    : std::optional<std::string>("not run by the job")},
          {"result", "Result", cformat("%d of %d targets passed", passed, targets)},
          {"tool", "Tool", toolText(machine, context)},
          {"machine", "Machine", machineText(machine)},
          {"ended", "Ended", certificate::timeText(ended)},
          {"records", "Log records",
           cformat("places %llu to %llu of the machine's log database",
                   static_cast<unsigned long long>(first),
                   static_cast<unsigned long long>(end - 1))}}});
    c.sections.push_back(signatureSection(context));
    return c;
}

Certificate lotCertificate(const std::vector<LotMachine>& machines, std::int64_t from,
                           std::int64_t to, const std::string& scope,
                           const CertificateContext& context) {
    Certificate c;
    c.kind = Certificate::Kind::Lot;
    c.title = "Certificate of Sanitization and Copy of a Lot";
    // Dividing a YYYYMMDDhhmmss time by 1000000 keeps only YYYYMMDD, so two lots of one scope over
    // the same days get the same ID.
    c.id = cformat("LOT-%s-%lld-%lld", scope.c_str(), static_cast<long long>(from / 1000000),
                   static_cast<long long>(to / 1000000));
    c.tableTitle = "Drives";
    c.columns = {"Ended", "Machine ID",    "Port",     "Job",    "Method",
                 "Model", "Serial number", "Capacity", "Result", "Operator"};
    // Each drive counted once: failed, or what its passed job did.
    int sanitized = 0, failed = 0, notSanitized = 0, copied = 0;
    // One table row together with the end time it is sorted by.
    struct Line {
        std::int64_t at;
        std::vector<std::string> cells;
    };
    std::vector<Line> lines;
    for (const LotMachine& m : machines) {
        for (const LogRecord& r : m.records) {
            const std::int64_t started = certificate::recordTime(r);
            // Records are chosen by start time, both bounds inclusive, so a job started inside the
            // range is kept even if it ended after `to`.
            if (started < from || started > to) continue;
            const std::int64_t ended = certificate::endTime(r);
            const JobMethod* method = jobMethod(r.jobCode());
            // Jobs with no JobMethod count as certifying nothing.
            const Certifies certifies = method != nullptr ? method->certifies : Certifies::Nothing;
            std::string how = "None";
            // In a copy job the drive at port 1 of a source-reading job is marked "Source" and the
            // others "Copy". Sanitizations show their method name, and anything else shows "None".
            if (certifies == Certifies::Copy)
                how = readsSource(r.jobCode()) && r.portNo() == 1 ? "Source" : "Copy";
            else if (certifies == Certifies::Sanitization)
                how = methodName(method->method);
            // A failed job counts only as failed, whatever its kind, and a passing copy source
            // counts among copied. Each row adds to exactly one of the four counts, so they sum to
            // the row count.
            if (r.result() != 0)
                ++failed;
            else if (certifies == Certifies::Sanitization)
                ++sanitized;
            else if (certifies == Certifies::Copy)
                ++copied;
            else
                ++notSanitized;
            // The operator is whoever was on duty at the job's end. No one, or an empty name, puts
            // the literal kNotRecorded text in the cell, because table cells have no absent value.
            const std::optional<OperatorOnDuty> who = context.duty.onDutyAt(ended);
            lines.push_back({ended,
                             {certificate::timeText(ended), shown(m.machine.machineId),
                              std::to_string(r.portNo()), jobText(r), how, shown(r.modelView()),
                              shown(r.serialNoView()), sizeText(r.capacity(), r.sectorSize()),
                              r.result() == 0 ? "PASS" : "FAIL",
                              who && !who->name.empty() ? shown(who->name) : kNotRecorded}});
        }
    }
    // Rows are sorted by end time; stable_sort keeps machine order, then record order, among equal
    // times.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.at < b.at; });
    for (Line& l : lines)
        c.rows.push_back(std::move(l.cells));
    c.sections.push_back(certificateSection(c.id, context));
    // A scope of exactly "STATION" is printed as the whole station; any other scope text is
    // printed escaped.
    c.sections.push_back(
        {"lot",
         "Lot",
         {{"scope", "Machines",
           scope == "STATION" ? std::string("every machine of the station") : shown(scope)},
          {"from", "From", certificate::timeText(from)},
          {"to", "To", certificate::timeText(to)},
          {"organisation", "Organisation", orNone(shown(context.station.organisation))},
          {"location", "Location", orNone(shown(context.station.location))},
          {"destination", "Destination", orNone(shown(context.destination))},
          {"tool", "Tool", "MX40D monitor " + context.monitorVersion}}});
    c.sections.push_back(
        {"summary",
         "Summary",
         {{"drives", "Drives", std::to_string(c.rows.size())},
          {"sanitized", "Sanitized", std::to_string(sanitized)},
          {"copied", "Copied or compared", std::to_string(copied)},
          {"notSanitization", "Passed, not a sanitization", std::to_string(notSanitized)},
          {"failed", "Failed", std::to_string(failed)}}});
    c.sections.push_back(signatureSection(context));
    return c;
}

}  // namespace mx40d
