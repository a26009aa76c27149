#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "protocol/MachineInfo.h"
#include "reports/Certificate.h"

// Makes certificates the way the window and mx40d-report do: the station's details, duty log
// and key from the work folder, the records from the log databases, the files into a folder.
namespace mx40d {

class MachineRegistry;

// A machine as its certificates name it, from its record in the registry.
CertificateMachine certificateMachine(const MachineInfo& info);
// The machines of the registry that keep a job log.
std::vector<CertificateMachine> certificateMachines(const MachineRegistry& registry);

struct CertificateJob {
    std::filesystem::path workFolder;      // the station's details, duty log and key
    std::filesystem::path databaseFolder;  // the log databases
    std::string monitorVersion;
    std::string destination;  // of the media; empty: not recorded
    LocalTime now;
    std::filesystem::path out;  // where the files go
    // Makes the station's key when there is none (the Station dialog does, once the
    // station's details are saved); otherwise a station without a key makes no certificate.
    bool makeKey = false;
};

struct CertificateOutcome {
    bool ok = false;
    std::string error;
    int drives = 0;  // drive certificates made (a copy job's counts once)
    int withoutCertificate =
        0;  // drives of the range that get none (failed, or not a sanitization)
    std::vector<std::filesystem::path> files;
};

// The certificates of every drive of `machines` whose record is dated from `from` to `to`
// (YYYYMMDDhhmmss), and the lot's; `scope` names the machines ("STATION" for all).
CertificateOutcome makeRangeCertificates(const CertificateJob& job,
                                         const std::vector<CertificateMachine>& machines,
                                         std::int64_t from, std::int64_t to,
                                         const std::string& scope);
// The certificate of the drive stored at `place` of a machine's log database.
CertificateOutcome makeDriveCertificate(const CertificateJob& job,
                                        const CertificateMachine& machine, std::uint64_t place);

}  // namespace mx40d
