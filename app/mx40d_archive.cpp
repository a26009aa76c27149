// mx40d-archive: makes and moves on the site archive's schema on a PostgreSQL server, says how
// it stands, and pushes a DATABASE folder's records into it. See --help.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "archive/SiteArchive.h"
#include "base/Text.h"
#include "store/Station.h"

using namespace mx40d;
namespace fs = std::filesystem;

namespace {

// Printed whole for -h or --help given as the command; the exit codes it lists are the ones main
// passes to fail.
const char* const kHelp =
    "usage: mx40d-archive init CONNINFO\n"
    "       mx40d-archive migrate CONNINFO\n"
    "       mx40d-archive status CONNINFO\n"
    "       mx40d-archive push --database DIR [--station NAME] CONNINFO\n"
    "\n"
    "The site's archive of every station's job records, on the site's own PostgreSQL server.\n"
    "CONNINFO is a libpq connection string (\"host=archive.example dbname=mx40d\n"
    "user=station1 sslmode=verify-full\") or a service name (\"service=mx40d\"); a password\n"
    "stays in libpq's password file (~/.pgpass), never on the command line.\n"
    "\n"
    "  init      makes the archive's schema (\"mx40d\") and its two roles in a database that\n"
    "            has none: mx40d_station, which may only add rows and read what it needs to\n"
    "            resume, and mx40d_auditor, which may only read. Grant them to login roles.\n"
    "  migrate   brings the schema to this program's version\n"
    "  status    the schema's version and how many stations, machines and records it holds\n"
    "  push      copies the records of the DATABASE folder DIR (every machine its registry\n"
    "            knows) into the archive, exactly once, from where the archive says this\n"
    "            station stands; says how many it added and how many it held already. The\n"
    "            station is NAME (default: the name in DIR's work folder's station details,\n"
    "            or the host name); the operator on duty is read from that work folder.\n"
    "\n"
    "Exit codes: 0 done, 1 bad arguments, 2 the server cannot be reached or refuses, 3 the\n"
    "schema is missing, of another version or not this program's, 4 the push stopped part\n"
    "way (what it committed stays; run it again), 5 the DATABASE folder or its registry is\n"
    "missing.\n";

// Writes the problem under the program's name and hands the code straight back, so main can return
// it. Only bad arguments (code 1) add the pointer to --help.
int fail(int code, const std::string& problem) {
    std::cerr << "mx40d-archive: " << problem << "\n";
    if (code == 1) std::cerr << "Try 'mx40d-archive --help'.\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments without the program's name; args[0] is the command, and every option comes
    // after it.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return fail(1, "a command is needed");
    if (args[0] == "-h" || args[0] == "--help") {
        std::cout << kHelp;
        return 0;
    }
    const std::string command = args[0];
    std::string database, stationName, conninfo;
    // --database and --station take the next argument. The first argument that is empty or does
    // not start with '-' becomes the connection string, and anything else is refused. Example:
    // "push --database D service=mx40d" sets database D and the connection string; a trailing
    // "--station" with no value falls to the last branch and is reported as unexpected.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "--database" || args[i] == "--station") && i + 1 < args.size()) {
            (args[i] == "--database" ? database : stationName) = args[i + 1];
            ++i;
        } else if (conninfo.empty() && (args[i].empty() || args[i][0] != '-')) {
            conninfo = args[i];
        } else {
            return fail(1, "unexpected " + args[i]);
        }
    }
    if (command != "init" && command != "migrate" && command != "status" && command != "push")
        return fail(1, "unknown command " + command);
    if (conninfo.empty()) return fail(1, "the archive's connection string is missing");
    // The folder and station options only mean something to push, so they are refused with another
    // command rather than ignored.
    if (command != "push" && (!database.empty() || !stationName.empty()))
        return fail(1, "--database and --station go with push");
    SiteArchive archive;
    // A server that cannot be reached or refuses the connection is exit 2, with the archive's own
    // message.
    if (!archive.connect(conninfo)) return fail(2, archive.error());
    if (command == "init" || command == "migrate") {
        // On success both commands print the version this program knows, not a version read back
        // from the server.
        const bool ok = command == "init" ? archive.init() : archive.migrate();
        if (!ok) return fail(3, archive.error());
        std::cout << cformat("the archive's schema is of version %d\n",
                             SiteArchive::knownVersion());
        return 0;
    }
    if (command == "status") {
        // No counts means the schema is missing or not usable: exit 3.
        const auto c = archive.counts();
        if (!c) return fail(3, archive.error());
        std::cout << cformat(
            "schema version %d\nstations %lld\nmachines %lld\nrecords %lld\n"
            "holdings %lld\n",
            c->version, static_cast<long long>(c->stations), static_cast<long long>(c->machines),
            static_cast<long long>(c->records), static_cast<long long>(c->holdings));
        return 0;
    }
    if (database.empty()) return fail(1, "push needs --database DIR");
    std::error_code ec;
    // "DATABASE/" and "DATABASE" are one folder: its parent is the work folder.
    fs::path dir = fs::absolute(database, ec).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name. For "/w/DATABASE/" the
    // filename is empty, so the parent "/w/DATABASE" is taken, and its parent "/w" is the work
    // folder.
    if (dir.filename().empty()) dir = dir.parent_path();
    if (!fs::is_directory(dir, ec)) return fail(5, "no DATABASE folder " + database);
    // The folder is checked before the schema, so a missing folder is exit 5 even when the schema
    // is also missing.
    if (!archive.schemaReady()) return fail(3, archive.error());
    std::string error;
    const fs::path work = dir.parent_path();
    // Both files are read before either is checked, into one shared error string; whichever one
    // failed makes the push exit 5.
    const std::optional<StationDetails> details = readStationDetails(work, error);
    const std::optional<DutyLog> duty = readDutyLog(work, error);
    if (!details || !duty) return fail(5, error);
    // The station name comes from --station first, then the station details, then the host's
    // default name.
    if (stationName.empty()) stationName = details->stationName;
    if (stationName.empty()) stationName = defaultStationName();
    // Finds or adds the station in the archive; a failure here is treated as the server refusing,
    // exit 2.
    const std::optional<std::int64_t> station = archive.station(stationName, *details);
    if (!station) return fail(2, archive.error());
    SiteArchive::Pushed pushed;
    const bool ok = archive.pushFolder(*station, dir, *duty, pushed);
    // The counts are printed even when the push stops, so a partial run still says what it
    // committed.
    std::cout << cformat("%llu records added, %llu held already, %llu waiting\n",
                         static_cast<unsigned long long>(pushed.added),
                         static_cast<unsigned long long>(pushed.held),
                         static_cast<unsigned long long>(pushed.waiting));
    if (!ok) {
        // rfind at 0 is a prefix test: an error that starts with "no registry" means the folder
        // lacks its registry (exit 5); any other stop part way is exit 4.
        const bool missing = archive.error().rfind("no registry", 0) == 0;
        return fail(missing ? 5 : 4, archive.error());
    }
    return 0;
}
