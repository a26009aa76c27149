#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "store/LogRecord.h"
#include "store/Station.h"

// Certificates made from the stored records: of sanitization for a drive whose erase passed,
// of copy for a copy job's source and targets, and of a lot (every drive of a date range on
// one machine or the whole station, one line each, with a summary). Every field is labelled;
// a field no record or setting holds reads "not recorded" and is listed as such, never
// guessed. The same content is written as PDF and as JSON (CertificateFiles.h).
namespace mx40d {

inline constexpr const char* kNotRecorded = "not recorded";

// A machine as its certificates name it.
struct CertificateMachine {
    std::string machineId;
    std::uint8_t kind = 0;
    std::string name;            // as the machine table shows it; empty when not known
    std::string model, version;  // empty when not known
};

// What a certificate takes besides the records.
struct CertificateContext {
    StationDetails station;
    DutyLog duty;
    std::string monitorVersion;
    std::string destination;  // where the media goes next; empty: not recorded
    std::string signer;       // the station certificate's subject
    std::string fingerprint;  // its SHA-256 fingerprint
    LocalTime made;
};

struct CertificateField {
    std::string key;                   // the JSON name
    std::string label;                 // as printed
    std::optional<std::string> value;  // none: not recorded
};

struct CertificateSection {
    std::string key, title;
    std::vector<CertificateField> fields;
};

struct Certificate {
    enum class Kind { Sanitization, Copy, Lot };
    Kind kind = Kind::Sanitization;
    std::string title;
    std::string id;  // unique: the machine and the record's place, or the lot's range
    std::vector<CertificateSection> sections;
    // A table after the sections: a copy's target drives, a lot's drives.
    std::string tableTitle;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // The labels of the fields that read "not recorded".
    std::vector<std::string> notRecorded() const;
    // A name for its files, without extension.
    std::string fileStem() const;
};

// The certificate of the drive stored at `place` of a machine's records: of sanitization for a
// passed erase that sanitizes a whole drive, of copy for any drive of a copy job. None (and
// `whyNot` says why) for a failed erase, an erase of part of a drive, or a job that certifies
// nothing.
std::optional<Certificate> driveCertificate(const CertificateMachine& machine,
                                            const std::vector<LogRecord>& records,
                                            std::size_t place, const CertificateContext& context,
                                            std::string& whyNot);

// A machine's records of a lot.
struct LotMachine {
    CertificateMachine machine;
    std::vector<LogRecord> records;
};
// The lot of every drive whose record is dated from `from` to `to` (YYYYMMDDhhmmss) on the
// machines given; `scope` names them ("the station", or a machine).
Certificate lotCertificate(const std::vector<LotMachine>& machines, std::int64_t from,
                           std::int64_t to, const std::string& scope,
                           const CertificateContext& context);

namespace certificate {
// A record's date (when its job started) as YYYYMMDDhhmmss; when its job ended (the start and
// the time it took, as the reports' "End at" has it); and a time as "YYYY-MM-DD hh:mm:ss".
std::int64_t recordTime(const LogRecord& r);
std::int64_t endTime(const LogRecord& r);
std::string timeText(std::int64_t at);
// 8-bit text with every byte below 0x20 and from 0x7F to 0x9F shown as \xNN, a backslash as
// two: readable in any output, and telling the bytes the record holds.
std::string shown(std::string_view text);
}  // namespace certificate

}  // namespace mx40d
