#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/DriveIndex.h"
#include "archive/PgConnection.h"
#include "protocol/MachineInfo.h"
#include "store/LogRecord.h"
#include "store/Station.h"

// The site's archive on its own PostgreSQL server: every record of every station's log
// databases, each held once (a record is its machine and its 256 bytes), with the stations
// that hold it and its place there. The schema is made and moved on by the migrations kept in
// src/archive/migrations; stations only add rows, auditors only read. The station's log
// databases stay the source: what the archive lacks is pushed again from them, and pushing a
// record it holds adds nothing.
namespace mx40d {

class MachineRegistry;

class SiteArchive {
  public:
    explicit SiteArchive(int timeoutMs = 30000) : db_(timeoutMs) {}

    // Connects; a connection string that holds a password is refused (it belongs in libpq's
    // password file, never in the monitor's files or on a command line).
    bool connect(const std::string& conninfo);
    // See PgConnection::setStopFlag.
    void setStopFlag(const std::atomic<bool>* stop) { db_.setStopFlag(stop); }
    void close() { db_.close(); }
    bool connected() const { return db_.isOpen(); }
    const std::string& error() const { return error_; }

    // ---- The schema ----
    // The version of the schema the server holds: 0 when there is none; none when it cannot
    // be read, or the "mx40d" schema there is not this program's.
    std::optional<int> schemaVersion();
    static int knownVersion();
    // Makes the schema and its roles on a database that has none.
    bool init();
    // Applies the migrations the schema lacks; refuses a schema newer than this program.
    bool migrate();
    struct Counts {
        int version = 0;
        std::int64_t stations = 0, machines = 0, records = 0, holdings = 0;
    };
    std::optional<Counts> counts();
    // Whether the schema is the one this program writes and reads (error() says otherwise).
    bool schemaReady();

    // ---- Pushing a station's records ----
    // The station's row (made on first use), its details added when they changed.
    std::optional<std::int64_t> station(const std::string& name, const StationDetails& details);
    struct Pushed {
        std::uint64_t added = 0;    // records the archive did not hold
        std::uint64_t held = 0;     // records it held already (from here or elsewhere)
        std::uint64_t waiting = 0;  // records of the databases not pushed yet
    };
    // Records per transaction.
    static constexpr std::size_t kBatch = 500;
    // How far back a push looks for where it stands in a database regrown since.
    static constexpr std::uint64_t kLookBack = 1024;
    // Pushes one machine's log database from where the archive says this station stands (from
    // the start when the database no longer holds what the archive has at that place), in
    // transactions of kBatch records; the operator on duty from the duty log by each record's
    // date. `goOn` false stops between batches. False with error() when the server fails:
    // what was committed stays, the rest waits in the database.
    bool pushMachine(std::int64_t station, const MachineInfo& info, const std::string& name,
                     const std::filesystem::path& database, const DutyLog& duty, Pushed& pushed,
                     const std::function<bool()>& goOn = {});
    // Every machine of a DATABASE folder's registry that keeps a job log.
    bool pushFolder(std::int64_t station, const std::filesystem::path& databaseFolder,
                    const DutyLog& duty, Pushed& pushed, const std::function<bool()>& goOn = {});

    // ---- Reading ----
    // The newest information record of a machine, as its station's registry held it.
    std::optional<MachineInfo> machineInfo(const std::string& machineId);
    // A machine's records in the order of the station that holds them all (by their date and
    // number where several stations hold parts).
    std::optional<std::vector<LogRecord>> machineRecords(const std::string& machineId);
    // Drives across every station, as the drive index finds them; each hit with the station
    // that stored it.
    struct SiteHit {
        DriveHit hit;
        std::string station;
    };
    std::optional<std::vector<SiteHit>> find(const DriveQuery& query, std::int64_t& total);

  private:
    bool fail(const std::string& what, const PgConnection::Result& r);

    PgConnection db_;
    std::string error_;
};

// The station's name in the archive when none is given: the computer's host name.
std::string defaultStationName();

}  // namespace mx40d
