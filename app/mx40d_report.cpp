// mx40d-report: the log report of one machine, or the drives the station has handled,
// without a window. See --help.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "archive/DriveIndex.h"
#include "archive/SiteArchive.h"
#include "base/Clock.h"
#include "base/MachineFiles.h"
#include "base/Text.h"
#include "base/WholeFile.h"
#include "protocol/MachineInfo.h"
#include "protocol/Names.h"
#include "reports/CertificateMaker.h"
#include "reports/DriveFinder.h"
#include "reports/Export.h"
#include "reports/JsonExport.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportSave.h"
#include "reports/ReportStream.h"
#include "reports/StationKey.h"
#include "shell/MachineHub.h"
#include "shell/MachineTable.h"
#include "shell/StartupFiles.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"

namespace fs = std::filesystem;
using namespace mx40d;

namespace {

// Each failure of main and its helpers maps to one of these codes, in the help text's order; with
// --archive, kDatabaseMissing and kDatabaseUnreadable stand for an archive out of reach and its
// schema not usable.
enum Exit : int {
    kOk = 0,
    kArguments = 1,
    kIllegalDate = 2,
    kDatabaseMissing = 3,
    kDatabaseUnreadable = 4,
    kNotWritten = 5,
    kNothingToSave = 6,
    kIndexUnusable = 7,
    kNoDriveFound = 8,
    kNoCertificates = 9,
};

// The most drives one answer of --find gives.
constexpr int kMostShown = 1000000;

// Printed whole on -h or --help; the usage lines match the modes main dispatches in turn: list,
// PKCS#12 import, archive, certificates, find, report.
const char* const kHelp =
    "usage: mx40d-report --database DIR --machine-id ID --from DATE --to DATE\n"
    "                    --format FORMAT [--out FILE] [--kind 3|5]\n"
    "       mx40d-report --database DIR --list\n"
    "       mx40d-report --db FILE (--kind 3|5 | --registry FILE [--machine-id ID])\n"
    "                    --from DATE --to DATE --format FORMAT [--out FILE]\n"
    "       mx40d-report --database DIR --find TEXT [--field serial|model|any]\n"
    "                    [--match anywhere|prefix|exact] [--machine-id ID] [--from DATE]\n"
    "                    [--to DATE] [--result pass|fail] [--limit N] [--json]\n"
    "       mx40d-report --database DIR --certificates OUTDIR --from DATE --to DATE\n"
    "                    [--machine-id ID] [--destination TEXT]\n"
    "       mx40d-report --database DIR --import-pkcs12 FILE < password\n"
    "       mx40d-report --archive CONNINFO --machine-id ID --from DATE --to DATE\n"
    "                    --format FORMAT [--out FILE]\n"
    "       mx40d-report --archive CONNINFO --find TEXT [the options of --find]\n"
    "\n"
    "Prints or saves the job report of one machine from its log database, as the monitor's\n"
    "log report window does; or finds drives in the station's drive index, as the monitor's\n"
    "Find Drive window does.\n"
    "\n"
    "  --database DIR    the monitor's DATABASE folder: the machine's log database and the\n"
    "                    registry of known machines are found in it by the machine ID\n"
    "  --machine-id ID   the machine, as the registry and --list name it\n"
    "  --list            lists the machines the registry knows: row, machine ID, name,\n"
    "                    kind and the records held locally\n"
    "  --db FILE         a log database file given by its path\n"
    "  --registry FILE   the registry to take the machine from (with --db)\n"
    "  --kind 3|5        3 duplicator, 5 eraser: needed only for a database whose machine\n"
    "                    the registry does not know\n"
    "  --from DATE       first day of the report, YYYY-MM-DD (2000-01-01 to 2255-12-31)\n"
    "  --to DATE         last day of the report; both days are included\n"
    "  --format FORMAT   text        the report as the window shows it\n"
    "                    protected   the report with its watermark (check it with mx40d-verify)\n"
    "                    csv, xml    the records of the range (duplicators only)\n"
    "                    pdf         the report as a PDF document\n"
    "                    json        the machine and the records of the range as JSON\n"
    "                                (both kinds; schema in docs/report.schema.json)\n"
    "  --out FILE        where to write it (written whole or not at all); without it the\n"
    "                    output goes to standard output, which for pdf and protected must\n"
    "                    not be a terminal\n"
    "  --find TEXT       the drives whose serial (or model) holds TEXT, case aside, newest\n"
    "                    first, one line each, then how many were found; an empty TEXT finds\n"
    "                    every drive. The drive index in DIR is brought up to date with the\n"
    "                    log databases first (made from them when it is missing); a running\n"
    "                    monitor keeps it so itself, and while another program builds it the\n"
    "                    drives found are those it holds so far (said on standard error)\n"
    "  --field FIELD     serial (the default), model, or any (either)\n"
    "  --match MATCH     anywhere (the default), prefix, or exact\n"
    "  --result R        pass or fail: only the jobs that ended so\n"
    "  --limit N         at most N drives, the newest (default 1000; 0: all, up to a million)\n"
    "  --json            the drives as a JSON document instead of lines\n"
    "  --certificates OUTDIR\n"
    "                    writes into OUTDIR the signed certificates (PDF and JSON) of every\n"
    "                    drive whose record is dated from --from to --to, of one machine\n"
    "                    (--machine-id) or of every machine the registry knows: one of\n"
    "                    sanitization for each passed erase of a whole drive, one of copy for\n"
    "                    each copy job, and the lot's, which lists every drive, failed ones\n"
    "                    too. The station's details, duty log and key are those of DIR's\n"
    "                    parent folder (the monitor's work folder); a key is made there at\n"
    "                    first use. Check them with mx40d-verify\n"
    "  --archive CONNINFO\n"
    "                    the site's archive (a libpq connection string or service=NAME) in\n"
    "                    place of a DATABASE folder: the report of a machine from every\n"
    "                    station's records, byte for byte as the station's own files give it,\n"
    "                    or drives found across every station (each with its station)\n"
    "  --import-pkcs12 FILE\n"
    "                    takes the key and certificate (and its chain) of the organisation's\n"
    "                    PKCS#12 FILE as the station's, in DIR's parent folder, replacing the\n"
    "                    key made there; the file's password is the first line of standard\n"
    "                    input. Says the new certificate's subject and fingerprint\n"
    "  --destination TEXT\n"
    "                    where the lot's media go next, printed on its certificates\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit codes: 0 written (or drives found), 1 bad arguments or unknown machine, 2 start\n"
    "date after end date, 3 log database (or the DATABASE folder) missing, 4 log database\n"
    "unreadable, 5 output not written, 6 nothing to save (protected text or PDF of an empty\n"
    "report), 7 the drive index cannot be read or made, 8 no drive found, 9 certificates\n"
    "not made (the station key unusable, a file not written). With --archive, 3 is the\n"
    "archive out of reach and 4 its schema not usable.\n"
    "\n"
    "Examples:\n"
    "  mx40d-report --database ~/DATABASE --list\n"
    "  mx40d-report --database ~/DATABASE --machine-id \"MX40D 0012\" \\\n"
    "               --from 2026-12-01 --to 2026-12-31 --format pdf --out december.pdf\n"
    "  mx40d-report --database ~/DATABASE --find WD-WCC6Y --match prefix --json\n";

// Writes the problem under the program's name and returns the code for main to return; only
// kArguments adds the pointer to --help.
int fail(int code, const std::string& problem) {
    std::cerr << "mx40d-report: " << problem << "\n";
    if (code == kArguments) std::cerr << "Try 'mx40d-report --help'.\n";
    return code;
}

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A real calendar date with a year a log record can hold (2000 + one byte).
std::optional<CalendarDate> parseDate(const std::string& s) {
    // Exactly "YYYY-MM-DD" with digits in the eight number places, so the stoi calls below always
    // get digits and never throw.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    CalendarDate d;
    d.year = std::stoi(s.substr(0, 4));
    d.month = std::stoi(s.substr(5, 2));
    d.day = std::stoi(s.substr(8, 2));
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year is bounded before the month indexes kDays, and the month before that index is used.
    if (d.year < 2000 || d.year > 2255 || d.month < 1 || d.month > 12 || d.day < 1)
        return std::nullopt;
    // February gains a day in leap years: "2024-02-29" passes with 29 days, "2023-02-29" is
    // refused with 28.
    const int days = kDays[d.month - 1] + (d.month == 2 && isLeap(d.year) ? 1 : 0);
    if (d.day > days) return std::nullopt;
    return d;
}

// The machine ID a log database is named after: "<id>.MX40D.LOGDATA", its escapes undone.
std::string idFromDatabaseName(const fs::path& db) {
    // The suffix is cut only when the name is longer than it, so a file named just the suffix
    // keeps that name as its ID.
    std::string name = db.filename().string();
    const std::string suffix = machinefiles::kLogDatabaseSuffix;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    std::string id;
    // A '%' followed by two hex digits, in either case, becomes the one byte they spell:
    // "MX40D%200012" gives "MX40D 0012". A '%' without two hex digits after it is kept as it is; i
    // + 2 < size makes sure both digits exist before they are read.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : -1;
        };
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 &&
            hex(name[i + 2]) >= 0) {
            id += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else {
            id += name[i];
        }
    }
    return id;
}

// The machine's record in the registry; none when the registry does not know it.
std::optional<MachineInfo> findInRegistry(const MachineRegistry& registry, const std::string& id) {
    // A linear scan over the registry's slots that skips unused ones and returns a copy of the
    // first record with the ID.
    for (int i = 0; i < registry.count(); ++i)
        if (registry.inUse(i) && registry.record(i).machineId() == id) return registry.record(i);
    return std::nullopt;
}

// The log database of a machine in a DATABASE folder; a file of an earlier version's name is
// read where it lies.
fs::path databaseIn(const fs::path& dir, const std::string& id) {
    // The current name is preferred. The earlier name is used only when the current file does not
    // exist and the earlier one is a regular file; otherwise the current path comes back even when
    // missing, so the caller's open reports the file as missing.
    const fs::path now = machinefiles::logDatabase(dir, id);
    const fs::path before = dir / (legacyFileNameSafe(id) + machinefiles::kLogDatabaseSuffix);
    std::error_code ec;
    if (!fs::exists(now, ec) && fs::is_regular_file(before, ec)) return before;
    return now;
}

// The drives the index finds, as lines or as JSON.
int findDrives(const fs::path& dir, const DriveQuery& query, bool json) {
    // A missing folder is exit 3 before the index is touched.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return fail(kDatabaseMissing, "no DATABASE folder " + dir.string());
    const fs::path path = dir / driveindex::kFileName;
    DriveIndex index;
    // Another program writing the index (the monitor adding what its machines store) is
    // waited for a few seconds; one that takes longer (a build) is left to it, and the drives
    // are found in what the index holds by then.
    const auto start = std::chrono::steady_clock::now();
    // The callback lets the index go on while it is not waiting, or while less than three seconds
    // have passed since start. The same start serves both opens and the synchronize, so the three
    // seconds are for the whole search, not each step.
    const DriveIndex::ProgressFn waitAWhile = [&](const DriveIndex::Progress& p) {
        return !p.waiting || std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    };
    // Opened for use first. An index another program is writing is exit 7 and never made again
    // here.
    if (!index.open(path, DriveIndex::Mode::Use, waitAWhile)) {
        if (index.writtenElsewhere())
            return fail(kIndexUnusable, "the drive index cannot be used now: " + index.error());
        // Not this index's to use as it stands (damaged, another program's, a later
        // version's): made again, what is not the index's own put aside.
        std::cerr << "mx40d-report: " << index.error() << ": made again from the log databases\n";
        if (!index.open(path, DriveIndex::Mode::Own, waitAWhile))
            return fail(kIndexUnusable, "the drive index cannot be made: " + index.error());
    }
    // A registry that cannot be opened leaves the list of machines empty, and the index is
    // synchronised against no machines.
    std::vector<IndexedMachine> machines;
    MachineRegistry registry;
    if (registry.open(dir / MachineHub::kRegistryFileName) == DatabaseResult::Pass)
        machines = indexedMachines(registry, dir);
    // A finished index another program writes is kept in line by it (the monitor adds what
    // its machines store): searched as it stands, every hit read back from its database.
    const bool ready = index.ready();
    // Gives up as soon as it would have to wait.
    const DriveIndex::ProgressFn noWait = [](const DriveIndex::Progress& p) { return !p.waiting; };
    // A failed synchronise is let pass when the index is finished and another program writes it.
    // Otherwise: built elsewhere and unfinished, the partial index is searched with a notice;
    // unfinished here, exit 7; finished but not brought up to date, searched with a notice.
    if (!index.synchronize(machines, ready ? noWait : waitAWhile) &&
        !(ready && index.writtenElsewhere())) {
        if (index.writtenElsewhere() && !index.ready())
            std::cerr << "mx40d-report: the drive index is being made by another program: the "
                         "drives found are those it holds so far\n";
        else if (!index.ready())
            return fail(kIndexUnusable, "the drive index cannot be made: " + index.error());
        else
            // Searched as it stands; every hit is still read back from its database.
            std::cerr << "mx40d-report: the drive index is not brought up to date: "
                      << index.error() << "\n";
    }
    // total counts every match; hits holds at most the query's limit, newest first.
    const DriveSearchResult r = index.search(query);
    if (!r.ok) return fail(kIndexUnusable, "the drive index cannot be searched: " + r.error);
    if (json) {
        // The head goes out first with both numbers: total is every match, shown is the hits
        // listed here.
        std::string out = "{\"query\":{\"text\":" + jsonString(query.text) + "},";
        out += cformat("\"total\":%lld,\"shown\":%zu,\"drives\":[", static_cast<long long>(r.total),
                       r.hits.size());
        std::cout << out;
        out.clear();
        bool first = true;
        for (const DriveHit& h : r.hits) {
            // A newline before each drive and a comma between them, so the array has no trailing
            // comma.
            out += first ? "\n" : ",\n";
            first = false;
            out += "{\"machineId\":" + jsonString(h.machineId);
            out += cformat(",\"place\":%llu,\"logNo\":%u,\"date\":",
                           static_cast<unsigned long long>(h.place), h.number);
            out += jsonString(driveindex::dateText(h.at));
            out += ",\"job\":" + jsonString(driveindex::jobText(h));
            out += cformat(",\"jobCode\":%d,\"port\":%d,\"result\":", h.job, h.port);
            out += jsonString(driveindex::resultText(h));
            out += cformat(
                ",\"resultCode\":%d,\"capacitySectors\":%llu,\"sectorSize\":%d,"
                "\"spentMs\":%u",
                h.result, static_cast<unsigned long long>(h.capacity), h.sectorSize, h.spentMs);
            out += ",\"model\":" + jsonString(h.model);
            out += ",\"version\":" + jsonString(h.firmware);
            out += ",\"serialNo\":" + jsonString(h.serial);
            // The source object is written only for a hit that has a source drive serial or model.
            if (!h.sourceSerial.empty() || !h.sourceModel.empty()) {
                out += ",\"source\":{\"model\":" + jsonString(h.sourceModel);
                out += ",\"version\":" + jsonString(h.sourceFirmware);
                out += ",\"serialNo\":" + jsonString(h.sourceSerial) + "}";
            }
            out += "}";
            // Written a drive at a time: a million hits are never one string.
            std::cout << out;
            out.clear();
        }
        std::cout << "]}\n";
    } else {
        for (const DriveHit& h : r.hits) {
            // Fixed-width columns, one line a drive; the found line after them says how many of
            // the total are shown.
            std::cout << cformat("%s  %-20s %3d  %-24s %-4s  %-30s %-8s %-20s %s\n",
                                 driveindex::dateText(h.at).c_str(), h.machineId.c_str(), h.port,
                                 driveindex::jobText(h).c_str(), driveindex::resultText(h),
                                 h.model.c_str(), h.firmware.c_str(), h.serial.c_str(),
                                 capacityText(h).c_str());
        }
        std::cout << foundText(r.total, r.hits.size());
        std::cout << "\n";
    }
    std::cout.flush();
    // The stream's state after the flush shows a write that failed anywhere above, such as a
    // closed pipe.
    if (!std::cout) return fail(kNotWritten, "cannot write to standard output");
    // Nothing found is exit 8 even though the empty answer was written.
    return r.total == 0 ? kNoDriveFound : kOk;
}

int listMachines(const fs::path& dir) {
    const fs::path path = dir / MachineHub::kRegistryFileName;
    MachineRegistry registry;
    const DatabaseResult r = registry.open(path);
    // A registry that is not there is exit 3; one that is there but cannot be read is exit 4.
    if (r != DatabaseResult::Pass)
        return fail(
            r == DatabaseResult::NotExist ? kDatabaseMissing : kDatabaseUnreadable,
            "cannot read the registry " + path.string() + " (" + get_DatabaseResultText(r) + ")");
    std::cout << cformat("%-4s %-32s %-32s %-10s %s\n", "Row", "Machine ID", "Name", "Kind",
                         "Records");
    // Row is the slot index plus one, so unused slots leave gaps in the numbers, as --list is
    // meant to show the registry's rows.
    for (int i = 0; i < registry.count(); ++i) {
        if (!registry.inUse(i)) continue;
        const MachineInfo& m = registry.record(i);
        // Any kind but the two known ones is shown as "other".
        const char* kind = m.deviceType() == kDuplicatorKind ? "duplicator"
                           : m.deviceType() == kEraserKind   ? "eraser"
                                                             : "other";
        std::string records = "-";
        std::error_code ec;
        const fs::path db = databaseIn(dir, m.machineId());
        const auto size = fs::file_size(db, ec);
        // Records are counted from the file's size without opening it: a file of the header plus 3
        // records gives (size - header) / record size = 3, a trailing partial record is dropped by
        // the division, and a missing file or one smaller than the header shows "-".
        if (!ec && size >= logdb::kHeaderSize)
            records = cformat("%llu", static_cast<unsigned long long>((size - logdb::kHeaderSize) /
                                                                      kLogRecordSize));
        std::cout << cformat("%-4d %-32s %-32s %-10s %s\n", i + 1, m.machineId().c_str(),
                             MachineTable::displayName(m).c_str(), kind, records.c_str());
    }
    return kOk;
}

// The time a report is made at: now, or SOURCE_DATE_EPOCH's (seconds since 1970, UTC) where
// it is set, so that two runs make the same bytes.
LocalTime reportTime() {
    // Unset or empty, the report takes the clock's local time; otherwise the number of seconds is
    // turned into local time.
    const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
    if (fixed == nullptr || *fixed == '\0') return SystemClock().localTime();
    return localTimeAt(static_cast<std::time_t>(std::strtoll(fixed, nullptr, 10)));
}

// Writes the report or export of `records` in `format`, to standard output or whole (or not
// at all) to `out`; `whole` (when given) says after the writing whether every record was read.
int saveOutput(LogRecordSource& records, const MachineInfo& info, const CalendarDate& start,
               const CalendarDate& end, const std::string& format, const std::string& out,
               const std::function<bool()>& whole) {
    const LocalTime now = reportTime();
    // Made for every output, but opened only for a file; "-" means standard output.
    WholeFileWriter file(out);
    if (out != "-" && !file.open()) return fail(kNotWritten, "Can't Create File ! (" + out + ")");
    std::ostream& sink = out == "-" ? std::cout : file.stream();
    // Starts at 1 so that the exports, which return no count, are never taken for an empty report.
    std::size_t written = 1;
    if (format == "json") {
        writeJsonExport(sink, info, records, start, end);
    } else if (format == "csv") {
        writeCsvExport(sink, records, start, end);
    } else if (format == "xml") {
        writeXmlExport(sink, records, start, end);
    } else {
        ReportStream report(records, info, start, end,
                            format == "pdf" ? ReportForm::Pdf : ReportForm::Screen, now);
        written = writeReport(sink, report,
                              format == "pdf"         ? ReportFormat::Pdf
                              : format == "protected" ? ReportFormat::Protected
                                                      : ReportFormat::Text,
                              now);
    }
    // The completeness check comes after writing and before the empty check. For a file it returns
    // before commit, so nothing is written to the path; output already sent to standard output
    // cannot be taken back.
    if (whole && !whole()) return kDatabaseUnreadable;
    // Only protected text and PDF can end here, since exports keep written at 1: an empty plain
    // text report is still a success.
    if (written == 0 && format != "text") {
        std::cerr << "mx40d-report: no contents need to be saved !\n";
        return kNothingToSave;
    }
    // Standard output has nothing to commit; a failed write is seen in the stream's state after
    // the flush.
    if (out == "-") {
        std::cout.flush();
        if (!std::cout) return fail(kNotWritten, "cannot write to standard output");
        return kOk;
    }
    // The file takes its place only at commit, which is what keeps the output whole or absent.
    if (file.commit() != WholeFileWriter::Result::Done)
        return fail(kNotWritten, "Can't Create File ! (" + out + ")");
    return kOk;
}

// A report, an export or a drive search made from the site's archive.
int fromArchive(const std::string& conninfo, const std::optional<std::string>& find,
                const std::string& machineId, const std::string& from, const std::string& to,
                const std::string& format, const std::string& out, const std::string& field,
                const std::string& match, const std::string& result, const std::string& limit,
                bool json) {
    // An archive out of reach is exit 3 and an unusable schema exit 4, the codes the help gives
    // for --archive.
    SiteArchive site;
    if (!site.connect(conninfo)) return fail(kDatabaseMissing, site.error());
    if (!site.schemaReady()) return fail(kDatabaseUnreadable, site.error());
    // Missing dates stand for the widest range the dates allow, so a --find without dates covers
    // every day; the report path below still requires both.
    const auto start = parseDate(from.empty() ? "2000-01-01" : from);
    const auto end = parseDate(to.empty() ? "2255-12-31" : to);
    if (!start) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + from);
    if (!end) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + to);
    // The order of the dates is checked for searches and reports alike.
    if (isDateAfter(*start, *end)) {
        std::cerr << "mx40d-report: Illegal Date !\n";
        return kIllegalDate;
    }
    if (find) {
        DriveQuery q;
        q.text = std::string(trimmedView(*find));
        // Here any value other than the named ones falls to the default field, match or result.
        q.field = field == "model" ? DriveQuery::Field::Model
                  : field == "any" ? DriveQuery::Field::Any
                                   : DriveQuery::Field::Serial;
        q.match = match == "prefix"  ? DriveQuery::Match::Prefix
                  : match == "exact" ? DriveQuery::Match::Exact
                                     : DriveQuery::Match::Anywhere;
        q.result = result == "pass"   ? DriveQuery::Result::Pass
                   : result == "fail" ? DriveQuery::Result::Fail
                                      : DriveQuery::Result::Any;
        q.machineId = machineId;
        // A bound is put into the query only when its date was given: the first second of the from
        // day and the last second of the to day.
        if (!from.empty())
            q.from = driveindex::sortableDate(start->year, start->month, start->day, 0, 0, 0);
        if (!to.empty())
            q.to = driveindex::sortableDate(end->year, end->month, end->day, 23, 59, 59);
        // Empty gives 1000; any other value is kept within 1 to 1000000, so "-5" gives 1 and
        // "2000000" gives 1000000. Exactly "0" asks for the most one answer holds.
        q.limit =
            limit.empty() ? 1000 : std::max(1, std::min(std::atoi(limit.c_str()), kMostShown));
        if (limit == "0") q.limit = kMostShown;
        std::int64_t total = 0;
        // total counts every match across stations; hits holds at most the limit.
        const auto hits = site.find(q, total);
        if (!hits) return fail(kIndexUnusable, site.error());
        // Each drive carries its station; the codes, capacity and source fields of the local JSON
        // are not written here.
        if (json) {
            std::cout << "{\"query\":{\"text\":" << jsonString(q.text) << "},"
                      << cformat("\"total\":%lld,\"shown\":%zu,\"drives\":[",
                                 static_cast<long long>(total), hits->size());
            bool first = true;
            for (const SiteArchive::SiteHit& h : *hits) {
                std::cout << (first ? "\n" : ",\n") << "{\"station\":" << jsonString(h.station)
                          << ",\"machineId\":" << jsonString(h.hit.machineId)
                          << ",\"date\":" << jsonString(driveindex::dateText(h.hit.at))
                          << ",\"job\":" << jsonString(driveindex::jobText(h.hit))
                          << cformat(",\"port\":%d,\"result\":", h.hit.port)
                          << jsonString(driveindex::resultText(h.hit))
                          << ",\"model\":" << jsonString(h.hit.model)
                          << ",\"serialNo\":" << jsonString(h.hit.serial) << "}";
                first = false;
            }
            std::cout << "]}\n";
        } else {
            for (const SiteArchive::SiteHit& h : *hits)
                std::cout << cformat("%s  %-16s %-20s %3d  %-24s %-4s  %-30s %-20s %s\n",
                                     driveindex::dateText(h.hit.at).c_str(), h.station.c_str(),
                                     h.hit.machineId.c_str(), h.hit.port,
                                     driveindex::jobText(h.hit).c_str(),
                                     driveindex::resultText(h.hit), h.hit.model.c_str(),
                                     h.hit.serial.c_str(), capacityText(h.hit).c_str());
            std::cout << foundText(total, hits->size()) << "\n";
        }
        // As locally, nothing found is exit 8.
        return total == 0 ? kNoDriveFound : kOk;
    }
    // A report needs all four, which a search did not.
    if (machineId.empty() || from.empty() || to.empty() || format.empty())
        return fail(kArguments, "--machine-id, --from, --to and --format are required");
    // The machine as the archive knows it; an unknown machine is a bad argument, exit 1.
    const std::optional<MachineInfo> info = site.machineInfo(machineId);
    if (!info) return fail(kArguments, site.error());
    // Checked before the format is known to be valid, so "csv" for an eraser reports the kind
    // rather than the format.
    if (info->deviceType() != kDuplicatorKind && (format == "csv" || format == "xml"))
        return fail(kArguments, "CSV and XML exports are made for duplicators only");
    if (format != "text" && format != "protected" && format != "csv" && format != "xml" &&
        format != "pdf" && format != "json")
        return fail(kArguments, "unknown format " + format);
    // Every record of the machine is loaded into memory; the report and exports keep only those
    // from start to end.
    const std::optional<std::vector<LogRecord>> held = site.machineRecords(machineId);
    if (!held) return fail(kDatabaseUnreadable, site.error());
    LogRecordList records(*held);
    // No completeness check is passed: the records in memory cannot change while the output is
    // made.
    return saveOutput(records, *info, *start, *end, format, out, {});
}

}  // namespace

int main(int argc, char** argv) {
    // "-" is standard output, the default of --out.
    std::string database, db, kind, registry, machineId, from, to, format, out = "-";
    std::string field, match, result, limit;
    // Optional so that a value given empty counts as given: --find "" finds every drive.
    std::optional<std::string> find, certificates, destination, pkcs12, archive;
    bool list = false, json = false;
    // Every option is read before any mode is chosen, so their order does not matter; a later
    // repeat of an option replaces the earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return kOk;
        }
        if (a == "--list") {
            list = true;
            continue;
        }
        if (a == "--json") {
            json = true;
            continue;
        }
        if (a == "--find") {
            if (i + 1 >= argc) return fail(kArguments, "missing value after " + a);
            find = argv[++i];
            continue;
        }
        if (a == "--archive") {
            if (i + 1 >= argc) return fail(kArguments, "missing value after " + a);
            archive = argv[++i];
            continue;
        }
        if (a == "--import-pkcs12") {
            if (i + 1 >= argc) return fail(kArguments, "missing value after " + a);
            pkcs12 = argv[++i];
            continue;
        }
        if (a == "--certificates" || a == "--destination") {
            if (i + 1 >= argc) return fail(kArguments, "missing value after " + a);
            (a == "--certificates" ? certificates : destination) = argv[++i];
            continue;
        }
        // The options that take one text value, each mapped to the string it fills; any name not
        // in the chain is an unknown option.
        std::string* target = a == "--database"     ? &database
                              : a == "--db"         ? &db
                              : a == "--kind"       ? &kind
                              : a == "--registry"   ? &registry
                              : a == "--machine-id" ? &machineId
                              : a == "--from"       ? &from
                              : a == "--to"         ? &to
                              : a == "--format"     ? &format
                              : a == "--out"        ? &out
                              : a == "--field"      ? &field
                              : a == "--match"      ? &match
                              : a == "--result"     ? &result
                              : a == "--limit"      ? &limit
                                                    : nullptr;
        if (target == nullptr) return fail(kArguments, "unknown option " + a);
        if (i + 1 >= argc) return fail(kArguments, "missing value after " + a);
        *target = argv[++i];
    }
    // The two ways of naming the log database exclude each other.
    if (!database.empty() && !db.empty()) return fail(kArguments, "give --database or --db");
    // --list is handled before any other mode, and the other options given with it are not looked
    // at.
    if (list) {
        if (database.empty()) return fail(kArguments, "--list needs --database DIR");
        return listMachines(database);
    }
    if (pkcs12) {
        // argc 5 is the program name and exactly four arguments: --import-pkcs12 FILE --database
        // DIR, in either order.
        if (database.empty() || argc != 5)
            return fail(kArguments, "--import-pkcs12 FILE goes with --database DIR alone");
        std::string password;
        std::getline(std::cin, password);
        // A line ending in CR LF leaves a carriage return that is not part of the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        std::error_code ec;
        // As for the other modes, "DIR/" and "DIR" name one folder; the key goes into its parent,
        // the work folder.
        fs::path dir = fs::absolute(database, ec).lexically_normal();
        if (dir.filename().empty()) dir = dir.parent_path();
        if (!fs::is_directory(dir, ec))
            return fail(kDatabaseMissing, "no DATABASE folder " + database);
        StationKey key;
        // A key that cannot be imported is exit 9, as for certificates that cannot be made.
        if (!key.importPkcs12(*pkcs12, password, dir.parent_path()))
            return fail(kNoCertificates, key.error());
        std::cout << "the station's certificates are now signed by " << key.subject()
                  << ", SHA-256 " << key.fingerprint() << "\n";
        return kOk;
    }
    if (archive) {
        // The archive replaces the local database, so the options that only make sense for local
        // files are refused with it.
        if (!database.empty() || !db.empty() || certificates || pkcs12 || list || !kind.empty() ||
            !registry.empty())
            return fail(kArguments, "--archive takes the place of --database and --db");
        return fromArchive(*archive, find, machineId, from, to, format, out, field, match, result,
                           limit, json);
    }
    if (certificates) {
        if (database.empty() || from.empty() || to.empty())
            return fail(kArguments, "--certificates needs --database DIR, --from and --to");
        // Any option of the report or search modes is refused rather than ignored.
        if (find || list || json || !format.empty() || !db.empty() || out != "-" || !kind.empty() ||
            !registry.empty() || !field.empty() || !match.empty() || !result.empty() ||
            !limit.empty())
            return fail(kArguments,
                        "--certificates takes --machine-id, --from, --to and --destination only");
        const auto f = parseDate(from), t = parseDate(to);
        if (!f) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + from);
        if (!t) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + to);
        // The range runs from the first second of the from day to the last second of the to day:
        // 2026-12-01 to 2026-12-31 covers the whole of December.
        const std::int64_t first = driveindex::sortableDate(f->year, f->month, f->day, 0, 0, 0);
        const std::int64_t last = driveindex::sortableDate(t->year, t->month, t->day, 23, 59, 59);
        if (first > last) {
            std::cerr << "mx40d-report: Illegal Date !\n";
            return kIllegalDate;
        }
        std::error_code ec;
        fs::path dir = fs::absolute(database, ec).lexically_normal();
        if (dir.filename().empty()) dir = dir.parent_path();
        if (!fs::is_directory(dir, ec))
            return fail(kDatabaseMissing, "no DATABASE folder " + database);
        MachineRegistry reg;
        // Without a readable registry no machine is known, so this is exit 3.
        if (reg.open(dir / MachineHub::kRegistryFileName) != DatabaseResult::Pass)
            return fail(kDatabaseMissing, "no registry of machines in " + database);
        // The machines the registry gives; --machine-id narrows them to the one with that ID, an
        // unknown ID being exit 1.
        std::vector<CertificateMachine> machines = certificateMachines(reg);
        // The scope names the lot: the whole station, or the one machine's ID.
        std::string scope = "STATION";
        if (!machineId.empty()) {
            std::vector<CertificateMachine> one;
            for (const CertificateMachine& m : machines)
                if (m.machineId == machineId) one.push_back(m);
            if (one.empty())
                return fail(kArguments, "no machine with a job log has ID " + machineId);
            machines = one;
            scope = machineId;
        }
        SystemClock clock;
        // The work folder (station details, duty log, key), the DATABASE folder, the program's
        // version, the destination (empty when not given), the time of making and the output
        // folder.
        CertificateJob job{dir.parent_path(),      dir,
                           shell::kProgramVersion, destination.value_or(""),
                           clock.localTime(),      *certificates};
        const CertificateOutcome done = makeRangeCertificates(job, machines, first, last, scope);
        if (!done.ok) return fail(kNoCertificates, "certificates not made: " + done.error);
        // Each file written, one path a line, then the counts.
        for (const fs::path& p : done.files)
            std::cout << p.string() << "\n";
        std::cout << cformat(
            "%d drive certificates and the lot's; %d drives of the range have "
            "none (failed, or not a sanitization)\n",
            done.drives, done.withoutCertificate);
        return kOk;
    }
    // Reached only when --certificates was not given.
    if (destination) return fail(kArguments, "--destination goes with --certificates");
    if (find) {
        if (database.empty()) return fail(kArguments, "--find needs --database DIR");
        DriveQuery q;
        // A text is matched as the records store theirs: trimmed.
        q.text = std::string(trimmedView(*find));
        // An empty --field or "serial" leaves the field as the query was made.
        if (field == "model")
            q.field = DriveQuery::Field::Model;
        else if (field == "any")
            q.field = DriveQuery::Field::Any;
        else if (!field.empty() && field != "serial")
            return fail(kArguments, "--field is serial, model or any");
        if (match == "prefix")
            q.match = DriveQuery::Match::Prefix;
        else if (match == "exact")
            q.match = DriveQuery::Match::Exact;
        else if (!match.empty() && match != "anywhere")
            return fail(kArguments, "--match is anywhere, prefix or exact");
        // With no --result the query's own value stays.
        if (result == "pass")
            q.result = DriveQuery::Result::Pass;
        else if (result == "fail")
            q.result = DriveQuery::Result::Fail;
        else if (!result.empty())
            return fail(kArguments, "--result is pass or fail");
        q.machineId = machineId;
        // Each date is checked only when given; an absent one sets no bound.
        if (!from.empty()) {
            const auto d = parseDate(from);
            if (!d) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + from);
            q.from = driveindex::sortableDate(d->year, d->month, d->day, 0, 0, 0);
        }
        if (!to.empty()) {
            const auto d = parseDate(to);
            if (!d) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + to);
            q.to = driveindex::sortableDate(d->year, d->month, d->day, 23, 59, 59);
        }
        if (q.from > 0 && q.to > 0 && q.from > q.to) {
            std::cerr << "mx40d-report: Illegal Date !\n";
            return kIllegalDate;
        }
        q.limit = 1000;
        if (!limit.empty()) {
            char* end = nullptr;
            const long n = std::strtol(limit.c_str(), &end, 10);
            // end equal to the start means no digits at all, as with an empty --limit value; "12x"
            // leaves end at 'x'. Both are refused, as are values outside 0 to a million.
            if (end == limit.c_str() || *end != '\0' || n < 0 || n > kMostShown)
                return fail(kArguments, "--limit is a number of drives up to a million, 0 for all");
            // All of them, as far as one answer holds (the total says how many there are).
            q.limit = n == 0 ? kMostShown : static_cast<int>(n);
        }
        // Checked after the search options, so a bad --field is reported before a stray --format.
        if (!format.empty() || !db.empty() || out != "-" || !kind.empty() || !registry.empty())
            return fail(kArguments, "--find takes no --format, --db, --out, --kind or --registry");
        return findDrives(database, q, json);
    }
    // The search-only options are refused for a report, which is the only mode left.
    if (json || !field.empty() || !match.empty() || !result.empty() || !limit.empty())
        return fail(kArguments, "--json, --field, --match, --result and --limit go with --find");
    if (database.empty() && db.empty()) return fail(kArguments, "give --database DIR or --db FILE");
    // The folder finds the database by machine ID, so the ID is required; with --db it can come
    // from the file's name.
    if (!database.empty() && machineId.empty())
        return fail(kArguments, "--machine-id is needed with --database (see --list)");
    if (from.empty() || to.empty() || format.empty())
        return fail(kArguments, "--from, --to and --format are required");
    if (format != "text" && format != "protected" && format != "csv" && format != "xml" &&
        format != "pdf" && format != "json")
        return fail(kArguments, "unknown format " + format);
    if (!kind.empty() && kind != "3" && kind != "5")
        return fail(kArguments, "--kind is 3 (duplicator) or 5 (eraser)");
    const auto start = parseDate(from), end = parseDate(to);
    if (!start) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + from);
    if (!end) return fail(kArguments, "not a date from 2000-01-01 to 2255-12-31: " + to);
    // PDF and protected output are not text for a terminal: refused when standard output, file
    // descriptor 1, is one and no --out is given.
    if ((format == "pdf" || format == "protected") && out == "-" && ::isatty(1))
        return fail(kArguments, "a " + format +
                                    " report is not written to a terminal: give --out FILE or "
                                    "redirect standard output");

    // The machine: from the registry when it knows it, otherwise of the kind given.
    fs::path registryPath;
    // With a folder, the database and registry are found in it by the ID.
    if (!database.empty()) {
        db = databaseIn(database, machineId).string();
        registryPath = fs::path(database) / MachineHub::kRegistryFileName;
    } else {
        // With --db, exactly one of --kind and --registry: both or neither make the two
        // emptinesses equal and are refused.
        if (kind.empty() == registry.empty())
            return fail(kArguments, "give either --kind or --registry");
        // Without --machine-id the ID is taken from the database's file name, escapes undone.
        if (machineId.empty()) machineId = idFromDatabaseName(db);
        registryPath = registry;
    }
    std::optional<MachineInfo> known;
    std::error_code ec;
    // The registry is read when given by --registry, where a missing file is then an unreadable
    // registry, or in the folder case when its file exists; with --db and --kind there is no path
    // and nothing is read.
    if (!registryPath.empty() && (!registry.empty() || fs::exists(registryPath, ec))) {
        MachineRegistry reg;
        const DatabaseResult r = reg.open(registryPath);
        if (r != DatabaseResult::Pass)
            return fail(kArguments, "cannot read the registry " + registryPath.string() + " (" +
                                        get_DatabaseResultText(r) + ")");
        // A registry that does not know the ID leaves known empty, and --kind decides below.
        known = findInRegistry(reg, machineId);
    }
    MachineInfo info;
    if (known) {
        info = *known;
    } else if (!kind.empty()) {
        // The character of --kind itself is stored as the device type, with log records marked as
        // kept and the given ID.
        info.setDeviceType(static_cast<std::uint8_t>(kind[0]));
        info.set_support_LogRecord(1);
        info.setMachineId(machineId);
    } else {
        return fail(kArguments, "machine " + machineId + " is not in the registry " +
                                    registryPath.string() + "; give --kind 3 or 5 to read " +
                                    "its log database anyway");
    }
    // Checked after the machine is known, so the kind comes from the registry where it has the
    // machine.
    if (info.deviceType() != kDuplicatorKind && (format == "csv" || format == "xml"))
        return fail(kArguments, "CSV and XML exports are made for duplicators only");

    // The date order is checked after the machine, so an unknown machine is exit 1 before reversed
    // dates give exit 2.
    if (isDateAfter(*start, *end)) {
        std::cerr << "mx40d-report: Illegal Date !\n";
        return kIllegalDate;
    }
    // The records are read as the output is made: a database of any size takes no more
    // memory than one job's records.
    LogRecordReader records;
    // Opened with the machine's kind; a missing file is exit 3 and any other failure exit 4.
    if (const DatabaseResult r = records.open(db, info.deviceType()); r != DatabaseResult::Pass) {
        std::cerr << "mx40d-report: Read Log File FAIL ! (" << get_DatabaseResultText(r) << ": "
                  << db << ")\n";
        return r == DatabaseResult::NotExist ? kDatabaseMissing : kDatabaseUnreadable;
    }
    // Exports are allowed even for a machine marked as keeping no job log; checked after the open,
    // so a missing database is reported first.
    if (info.support_LogRecord() != 1 && format != "csv" && format != "xml" && format != "json")
        return fail(kArguments, "the machine keeps no job log");

    // A file being written while it is read is left unfinished, so never shown.
    return saveOutput(records, info, *start, *end, format, out, [&] {
        if (records.complete()) return true;
        std::cerr << "mx40d-report: Read Log File FAIL ! (the database changed while it was read: "
                  << db << ")\n";
        return false;
    });
}
