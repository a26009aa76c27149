/*
 * Builds sanitization certificates from the station's work folder and the machines' log databases.
 * certificateMachines picks the registry's logging duplicators and erasers, and certificateMachine
 * names each one. Both entry points first call prepare, which loads the station details, duty log
 * and key into a CertificateContext and makes the output folder. Only after that does either entry
 * point read a log database. The range run writes one certificate per certifying drive record in
 * the window, then a lot certificate over every record it read, while the single run writes one
 * drive certificate. Each file written is listed in the outcome through write.
 */
#include "reports/CertificateMaker.h"

#include <optional>

#include "base/MachineFiles.h"
#include "base/Text.h"
#include "protocol/Jobs.h"
#include "reports/CertificateFiles.h"
#include "reports/StationKey.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"

namespace mx40d {

// The name falls back to the model name when the nickname is empty, so a machine with nickname ""
// and model name "X" is named "X".
CertificateMachine certificateMachine(const MachineInfo& info) {
    return {info.machineId(), info.deviceType(),
            info.nickName().empty() ? info.modelName() : info.nickName(), info.modelName(),
            info.version()};
}

std::vector<CertificateMachine> certificateMachines(const MachineRegistry& registry) {
    std::vector<CertificateMachine> out;
    for (int i = 0; i < registry.count(); ++i) {
        if (!registry.inUse(i)) continue;
        const MachineInfo& info = registry.record(i);
        // A machine qualifies only when support_LogRecord is exactly 1 and it has a non-empty ID.
        if (info.support_LogRecord() != 1 || info.machineId().empty()) continue;
        if (info.deviceType() != kDuplicatorKind && info.deviceType() != kEraserKind) continue;
        // Several registry slots may carry one machine ID, and only the first slot's record is
        // kept.
        bool seen = false;
        for (const CertificateMachine& m : out)
            seen = seen || m.machineId == info.machineId();
        if (!seen) out.push_back(certificateMachine(info));
    }
    return out;
}

namespace {

// The station's details, duty log and key, ready to sign; false with the reason.
bool prepare(const CertificateJob& job, CertificateContext& context, StationKey& key,
             std::string& error) {
    // Each reader sets the reason itself and returns an empty optional, so the reason reaches the
    // caller untouched.
    const std::optional<StationDetails> details = readStationDetails(job.workFolder, error);
    if (!details) return false;
    const std::optional<DutyLog> duty = readDutyLog(job.workFolder, error);
    if (!duty) return false;
    std::error_code ec;
    // The non-throwing exists overload reports false on a filesystem error, so an unreadable
    // folder counts as having no key. Either file alone is enough to go on.
    if (!job.makeKey && !std::filesystem::exists(job.workFolder / stationkey::kKeyFile, ec) &&
        !std::filesystem::exists(job.workFolder / stationkey::kCertificateFile, ec)) {
        error = "the station has no key in " + job.workFolder.string() +
                ": save the station's details (Station, Station Details) to make one";
        return false;
    }
    // The reason for a failed load or make comes from the key object, not from this function.
    if (!key.loadOrMake(job.workFolder, details->organisation, details->location)) {
        error = key.error();
        return false;
    }
    context.station = *details;
    context.duty = *duty;
    context.monitorVersion = job.monitorVersion;
    context.destination = job.destination;
    // The key's subject is turned from UTF-8 into Latin-1 before it becomes the signer text.
    context.signer = utf8ToLatin1(key.subject());
    context.fingerprint = key.fingerprint();
    context.made = job.now;
    // An existing folder is not an error here. Success is judged by is_directory, whatever
    // create_directories reports.
    std::filesystem::create_directories(job.out, ec);
    if (!std::filesystem::is_directory(job.out, ec)) {
        error = "the folder " + job.out.string() + " cannot be made";
        return false;
    }
    return true;
}

bool write(const Certificate& c, StationKey& key, const CertificateJob& job,
           CertificateOutcome& outcome) {
    // On failure the writer has already set outcome.error, and nothing is added to files.
    if (!writeCertificateFiles(c, key, job.now, job.out, outcome.error)) return false;
    // The listed paths are built here from the certificate's file stem, one with ".pdf" and one
    // with ".json".
    outcome.files.push_back(job.out / (c.fileStem() + ".pdf"));
    outcome.files.push_back(job.out / (c.fileStem() + ".json"));
    return true;
}

}  // namespace

CertificateOutcome makeRangeCertificates(const CertificateJob& job,
                                         const std::vector<CertificateMachine>& machines,
                                         std::int64_t from, std::int64_t to,
                                         const std::string& scope) {
    CertificateOutcome outcome;
    CertificateContext context;
    StationKey key;
    if (!prepare(job, context, key, outcome.error)) return outcome;
    std::vector<LotMachine> lot;
    for (const CertificateMachine& m : machines) {
        LogFile file =
            read_LogFile(machinefiles::logDatabase(job.databaseFolder, m.machineId), m.kind);
        // A machine with no log database is skipped and left out of the lot. Any other read
        // failure ends the run with ok still false, and files already written stay listed.
        if (file.result == DatabaseResult::NotExist) continue;
        if (file.result != DatabaseResult::Pass) {
            outcome.error = "the log database of " + m.machineId + " cannot be read";
            return outcome;
        }
        // This holds the ID of the most recent copy certificate written for this machine. It
        // starts empty for each machine.
        std::string lastCopy;
        for (std::size_t place = 0; place < file.records.size(); ++place) {
            const LogRecord& r = file.records[place];
            const std::int64_t at = certificate::recordTime(r);
            // The window is inclusive at both ends.
            if (at < from || at > to) continue;
            const JobMethod* method = jobMethod(r.jobCode());
            // Records with an unknown job code, or a job that certifies nothing, are skipped
            // without being counted in withoutCertificate.
            if (method == nullptr || method->certifies == Certifies::Nothing) continue;
            std::string whyNot;
            const std::optional<Certificate> c =
                driveCertificate(m, file.records, place, context, whyNot);
            if (!c) {
                ++outcome.withoutCertificate;
                continue;
            }
            // Non-copy certificates in between do not clear lastCopy. A repeated ID is still
            // skipped after them, but not after a different copy certificate.
            if (c->id == lastCopy) continue;  // a copy job's other drives: the same certificate
            if (c->kind == Certificate::Kind::Copy) lastCopy = c->id;
            if (!write(*c, key, job, outcome)) return outcome;
            ++outcome.drives;
        }
        // The records are moved, because the file is not used again for this machine.
        lot.push_back({m, std::move(file.records)});
    }
    // The lot certificate is written even when no drive certificate was, with from and to passed
    // along.
    if (!write(lotCertificate(lot, from, to, scope, context), key, job, outcome)) return outcome;
    outcome.ok = true;
    return outcome;
}

CertificateOutcome makeDriveCertificate(const CertificateJob& job,
                                        const CertificateMachine& machine, std::uint64_t place) {
    CertificateOutcome outcome;
    CertificateContext context;
    StationKey key;
    if (!prepare(job, context, key, outcome.error)) return outcome;
    const LogFile file = read_LogFile(
        machinefiles::logDatabase(job.databaseFolder, machine.machineId), machine.kind);
    // Here a missing database is an error, unlike in the range run.
    if (file.result != DatabaseResult::Pass) {
        outcome.error = "the log database of " + machine.machineId + " cannot be read";
        return outcome;
    }
    const std::optional<Certificate> c = driveCertificate(
        machine, file.records, static_cast<std::size_t>(place), context, outcome.error);
    // The reason from driveCertificate or from the writer is already in outcome.error, and drives
    // stays 0.
    if (!c || !write(*c, key, job, outcome)) return outcome;
    outcome.drives = 1;
    outcome.ok = true;
    return outcome;
}

}  // namespace mx40d
