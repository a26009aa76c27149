#pragma once

#include <cstdint>
#include <optional>

// The machines' job vocabulary, declared once: every job code the machines report (status
// byte 2, and one byte in each log record) with its name or naming rule, its kind, its
// overwrite passes and whether port 1 is its source drive; and the port states (DeviceStatus
// byte 54). The host's names, the port rows, the reports and the simulated machines all read
// this table, so the two ends of the wire can never agree on a wrong value.
namespace mx40d {

enum JobCode : int {
    kJobIdle = 0,
    kJobCopy = 1,
    kJobCompare = 2,
    kJobCopyCompare = 3,
    kJobScan = 4,
    kJobQuickErase = 5,
    kJobFullErase = 6,
    kJobDodErase = 7,
    kJobDodEraseVerify = 8,
    kJobErase7Pass = 9,
    kJobSecurityErase = 10,
    kJobVerifyQuickErase = 11,
    kJobVerifyFullErase = 12,
    kJobVerifyDodErase = 13,
    kJobVerifyDodEraseVerify = 14,
    kJobVerifyErase7Pass = 15,
    kJobSecurityErase2 = 16,
    kJobCopy2 = 20,
    kJobGetId = 26,
    kJobBmb21Erase = 30,
    kJobHmgErase = 31,
    kJobHmgErase2 = 32,
    kJobVsitrErase = 33,
    kJobCustomErase = 34,
    kJobEnhancedSecurityErase = 35,
    kJobCustomNamed = 50,  // a log record whose job carries its own name
};

enum class JobKind : std::uint8_t {
    Idle,
    Copy,           // copies the source drive (port 1) to the others
    Compare,        // compares the others with the source
    CopyCompare,    // both
    Scan,           // reads every drive
    Overwrite,      // writes patterns over the drive
    SecurityErase,  // the drive's own erase command
    VerifyErase,    // checks an erase done before
    Identify,       // reads the drives' identities ("GET ID")
};

struct JobEntry {
    int code;
    // The name every text uses; for codes 5 to 9 the ERASE name, which the OVERWRITE names
    // replace under the overwrite branding (Names.h).
    const char* name;
    const char* overwriteName;  // null where the branding changes nothing
    // The name of the "Job:" line of a job report: null for the name above (in force under
    // the branding), or a text of its own.
    const char* reportName;
    JobKind kind;
    // Overwrite passes the job runs, where its name states them (a 3-pass, a 7-pass erase);
    // 1 for a single overwrite; 0 where nothing states it.
    int passes;
    bool verifyPass;  // a verify pass follows the overwrite passes ("+VERIFY")
    // The port row shows its pass and pattern ("Loop%d,Data(%02X)") while it erases.
    bool showsLoop;
    // A copy job of the reports: port 1 is the source drive, left out of the counts.
    bool copyJob;
};

// Names of the job report for what it does not name.
inline constexpr const char* kNoJobName = "NOTHING";
inline constexpr const char* kNullFunction = "NULL FUNCTION";

inline constexpr JobEntry kJobTable[] = {
    // code, name, overwrite name, report name, kind, passes, verify, loop shown, copy job
    {kJobIdle, "STANDBY", nullptr, kNoJobName, JobKind::Idle, 0, false, false, false},
    {kJobCopy, "COPY", nullptr, nullptr, JobKind::Copy, 0, false, false, true},
    {kJobCompare, "COMPARE", nullptr, nullptr, JobKind::Compare, 0, false, false, true},
    {kJobCopyCompare, "COPY+COMPARE", nullptr, nullptr, JobKind::CopyCompare, 0, false, false,
     true},
    {kJobScan, "SCAN", nullptr, nullptr, JobKind::Scan, 0, false, false, false},
    {kJobQuickErase, "QUICK ERASE", "QUICK OVERWRITE", nullptr, JobKind::Overwrite, 1, false, false,
     false},
    {kJobFullErase, "FULL ERASE", "FULL OVERWRITE", nullptr, JobKind::Overwrite, 1, false, false,
     false},
    {kJobDodErase, "DoD ERASE", "3-PASS OVERWRITE", nullptr, JobKind::Overwrite, 3, false, true,
     false},
    {kJobDodEraseVerify, "DoD ERASE+VERIFY", "3-PASS OVERWRITE+VERIFY", nullptr, JobKind::Overwrite,
     3, true, true, false},
    {kJobErase7Pass, "FULL ERASE 7-PASS", "7-PASS OVERWRITE", nullptr, JobKind::Overwrite, 7, false,
     true, false},
    {kJobSecurityErase, "SECURITY ERASE", nullptr, nullptr, JobKind::SecurityErase, 0, false, false,
     false},
    {kJobVerifyQuickErase, "VERIFY QUICK ERASE", nullptr, kNullFunction, JobKind::VerifyErase, 0,
     false, false, false},
    {kJobVerifyFullErase, "VERIFY FULL ERASE", nullptr, kNullFunction, JobKind::VerifyErase, 0,
     false, false, false},
    {kJobVerifyDodErase, "VERIFY DoD ERASE", nullptr, kNullFunction, JobKind::VerifyErase, 0, false,
     false, false},
    {kJobVerifyDodEraseVerify, "VERIFY DoD ERASE+VERIFY", nullptr, kNullFunction,
     JobKind::VerifyErase, 0, false, false, false},
    {kJobVerifyErase7Pass, "VERIFY ERASE 7-PASS", nullptr, kNullFunction, JobKind::VerifyErase, 0,
     false, false, false},
    {kJobSecurityErase2, "SECURITY ERASE", nullptr, kNullFunction, JobKind::SecurityErase, 0, false,
     false, false},
    {kJobCopy2, "COPY", nullptr, kNullFunction, JobKind::Copy, 0, false, false, false},
    {kJobGetId, "GET ID", nullptr, kNullFunction, JobKind::Identify, 0, false, false, false},
    {kJobBmb21Erase, "BMB21-2007 ERASE(7-PASS)", nullptr, kNullFunction, JobKind::Overwrite, 7,
     false, false, false},
    {kJobHmgErase, "HMG ERASE(3-PASS)", nullptr, kNullFunction, JobKind::Overwrite, 3, false, false,
     false},
    {kJobHmgErase2, "HMG ERASE(3-PASS)", nullptr, kNullFunction, JobKind::Overwrite, 3, false,
     false, false},
    {kJobVsitrErase, "VSITR ERASE(7-PASS)", nullptr, kNullFunction, JobKind::Overwrite, 7, false,
     false, false},
    {kJobCustomErase, "CUSTOM ERASE", nullptr, kNullFunction, JobKind::Overwrite, 0, false, false,
     false},
    {kJobEnhancedSecurityErase, "ENHANCED SECURITY ERASE", nullptr, kNullFunction,
     JobKind::SecurityErase, 0, false, false, false},
};

// The table's entry for a job code; none for a code the machines do not name.
constexpr const JobEntry* findJob(int code) {
    for (const JobEntry& j : kJobTable)
        if (j.code == code) return &j;
    return nullptr;
}

// The copy jobs of the reports, whose port 1 is the source drive.
constexpr bool isCopyJobCode(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr && j->copyJob;
}
// The basic erase jobs, 5 to 9, named by the erase names chosen at start-up.
constexpr bool isBasicEraseJob(int code) {
    return code >= kJobQuickErase && code <= kJobErase7Pass;
}
// Jobs that erase a drive, or check an erase done before.
constexpr bool isEraseJob(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr && (j->kind == JobKind::Overwrite || j->kind == JobKind::SecurityErase ||
                            j->kind == JobKind::VerifyErase);
}
// Jobs that write the source drive's data onto the others.
constexpr bool copiesData(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr && (j->kind == JobKind::Copy || j->kind == JobKind::CopyCompare);
}
// Jobs that read the source drive (port 1) for the others: they copy or compare.
constexpr bool readsSource(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr && (j->kind == JobKind::Copy || j->kind == JobKind::Compare ||
                            j->kind == JobKind::CopyCompare);
}
// Jobs the machine's own buttons start: every job it names but idling and the checks of an
// earlier erase.
constexpr bool isStartableJob(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr && j->kind != JobKind::Idle && j->kind != JobKind::VerifyErase;
}

// What a job's record can be certified as, and how: the sanitization method (clear or purge,
// in the sense of the usual media sanitization guidelines) and technique of every erase job,
// and which jobs give a certificate of copy instead. Only what the job's name and the
// machine's reports state is said; the rest is "not stated", never guessed. The passes come
// from the jobs' names (3-PASS, 7-PASS; DoD and HMG name three passes, BMB21-2007 and VSITR
// seven); a verify pass only where the name says +VERIFY; clear for an overwrite and purge for
// the drive's own security erase, as the usual media sanitization guidelines class those
// techniques for hard disks; a quick erase writes part of a drive, and the VERIFY jobs check
// an erase done before.
enum class Certifies : std::uint8_t {
    Nothing,          // no certificate: idling, scanning, reading identities
    Sanitization,     // a certificate of sanitization, when the job passed
    NotSanitization,  // an erase of part of a drive, or a check of an erase done before
    Copy,             // a certificate of copy: the source and each target drive
};
enum class SanitizationMethod : std::uint8_t { None, Clear, Purge };

inline constexpr const char* kNotStated = "not stated";

struct JobMethod {
    int code;
    Certifies certifies;
    SanitizationMethod method;
    const char* technique;
    const char* passes;        // overwrite passes as the job's name states them
    const char* pattern;       // the data written
    const char* verification;  // what the job itself checks
};

inline constexpr JobMethod kJobMethods[] = {
    {kJobIdle, Certifies::Nothing, SanitizationMethod::None, "", "", "", ""},
    {kJobCopy, Certifies::Copy, SanitizationMethod::None, "copy of the source drive", "", "",
     "none run by the job"},
    {kJobCompare, Certifies::Copy, SanitizationMethod::None, "compare with the source drive", "",
     "", "compare with the source drive"},
    {kJobCopyCompare, Certifies::Copy, SanitizationMethod::None,
     "copy of the source drive, then compare", "", "", "compare with the source drive"},
    {kJobScan, Certifies::Nothing, SanitizationMethod::None, "", "", "", ""},
    {kJobQuickErase, Certifies::NotSanitization, SanitizationMethod::None,
     "overwrite of part of the drive (quick erase)", kNotStated, kNotStated, "none run by the job"},
    {kJobFullErase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", kNotStated,
     kNotStated, kNotStated},
    {kJobDodErase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "3", kNotStated,
     kNotStated},
    {kJobDodEraseVerify, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "3",
     kNotStated, "a verify pass after the overwrite passes"},
    {kJobErase7Pass, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "7",
     kNotStated, kNotStated},
    {kJobSecurityErase, Certifies::Sanitization, SanitizationMethod::Purge,
     "the drive's own security erase command", "", "", kNotStated},
    {kJobVerifyQuickErase, Certifies::NotSanitization, SanitizationMethod::None,
     "check of a quick erase done before", "", "", "check of an earlier erase"},
    {kJobVerifyFullErase, Certifies::NotSanitization, SanitizationMethod::None,
     "check of a full erase done before", "", "", "check of an earlier erase"},
    {kJobVerifyDodErase, Certifies::NotSanitization, SanitizationMethod::None,
     "check of a 3-pass erase done before", "", "", "check of an earlier erase"},
    {kJobVerifyDodEraseVerify, Certifies::NotSanitization, SanitizationMethod::None,
     "check of a 3-pass erase with verify done before", "", "", "check of an earlier erase"},
    {kJobVerifyErase7Pass, Certifies::NotSanitization, SanitizationMethod::None,
     "check of a 7-pass erase done before", "", "", "check of an earlier erase"},
    {kJobSecurityErase2, Certifies::Sanitization, SanitizationMethod::Purge,
     "the drive's own security erase command", "", "", kNotStated},
    {kJobCopy2, Certifies::Copy, SanitizationMethod::None, "copy of the source drive", "", "",
     "none run by the job"},
    {kJobGetId, Certifies::Nothing, SanitizationMethod::None, "", "", "", ""},
    {kJobBmb21Erase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "7",
     kNotStated, kNotStated},
    {kJobHmgErase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "3", kNotStated,
     kNotStated},
    {kJobHmgErase2, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "3",
     kNotStated, kNotStated},
    {kJobVsitrErase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", "7",
     kNotStated, kNotStated},
    {kJobCustomErase, Certifies::Sanitization, SanitizationMethod::Clear, "overwrite", kNotStated,
     kNotStated, kNotStated},
    {kJobEnhancedSecurityErase, Certifies::Sanitization, SanitizationMethod::Purge,
     "the drive's own enhanced security erase command", "", "", kNotStated},
    {kJobCustomNamed, Certifies::Nothing, SanitizationMethod::None, "", "", "", ""},
};

// The method of a job code; none for a code the machines do not name.
constexpr const JobMethod* jobMethod(int code) {
    for (const JobMethod& m : kJobMethods)
        if (m.code == code) return &m;
    return nullptr;
}
constexpr const char* methodName(SanitizationMethod m) {
    return m == SanitizationMethod::Clear ? "Clear" : m == SanitizationMethod::Purge ? "Purge" : "";
}

// Port states (DeviceStatus byte 54); names in Names.h.
enum PortState : std::uint8_t {
    kPortNone = 0,
    kPortDone = 1,
    kPortTurningOn = 2,
    kPortReady = 3,
    kPortRead = 4,
    kPortWrite = 5,
    kPortCompare = 6,
    kPortErase = 7,
    kPortSecurityErase = 8,
    kPortStopMotor = 9,
};

}  // namespace mx40d
