/*
 * Keeps a site-wide PostgreSQL archive of the machines' log records. A caller connects, checks or
 * brings the schema to the version of the last migration, and gets a station id from station(). It
 * then hands that id to pushFolder, which walks the machine registry and calls pushMachine for
 * each machine's local log database. Records are stored once per machine, keyed by the SHA-256
 * digest of their fixed-size bytes. Holdings tie a station, machine and place in the local
 * database to a record, which lets the next push find where the last one stopped. Failures leave
 * their words in error_, mostly through fail().
 */
#include "archive/SiteArchive.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <array>

#include "base/MachineFiles.h"
#include "base/Text.h"
#include "protocol/Jobs.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"

namespace mx40d {

namespace {

using P = PgConnection::Param;

// 8-bit text as the server keeps it: UTF-8, a byte below 0x20 (NUL among them) as \xNN, a
// backslash as two. The record's bytes stay the source.
std::string serverText(std::string_view text) {
    std::string shown;
    for (const char ch : text) {
        // The cast makes bytes 0x80 to 0xFF compare above 0x20 even where char is signed, so they
        // stay literal and are only re-encoded by the UTF-8 step.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20)
            shown += cformat("\\x%02X", c);
        else if (c == '\\')
            shown += "\\\\";
        else
            shown += ch;
    }
    // Escaping comes before conversion, so escapes are plain ASCII. A byte 0x0A becomes the four
    // characters \x0A, and a record's own backslash is doubled so it cannot read as such an
    // escape.
    return latin1ToUtf8(shown);
}

// Hashes exactly kLogRecordSize bytes from the pointer, so the caller's buffer must be at least
// that long. The result is the raw digest, not hex, and is sent as bytea.
std::string digestOf(const std::uint8_t* bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
    SHA256(bytes, kLogRecordSize, md.data());
    return std::string(reinterpret_cast<const char*>(md.data()), md.size());
}

// The record's date as a driveindex::sortableDate number. It fills the `at` column, picks the
// operator on duty, and is what find's from/to bounds compare against.
std::int64_t recordTime(const LogRecord& r) {
    const LogDate d = r.date();
    return driveindex::sortableDate(d.fullYear(), d.month, d.day, d.hour, d.minute, d.second);
}

// Adds a record, or finds it held; adds its holding. One row: whether it was added.
constexpr const char* kPushRecord =
    "WITH ins AS ("
    " INSERT INTO mx40d.records (machine_id, digest, bytes, number, at, job, job_group, port,"
    "  result, capacity, sector_size, spent, model, firmware, serial, serial_key, model_key,"
    "  job_name, station_id, operator)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
    "  $19, $20)"
    " ON CONFLICT (machine_id, digest) DO NOTHING RETURNING record_id),"
    " rec AS (SELECT record_id, true AS added FROM ins"
    "  UNION ALL SELECT record_id, false FROM mx40d.records WHERE machine_id = $1 AND digest = $2),"
    " one AS (SELECT record_id, added FROM rec ORDER BY added DESC LIMIT 1),"
    " hold AS (INSERT INTO mx40d.holdings (station_id, machine_id, place, record_id)"
    "  SELECT $19, $1, $21, record_id FROM one ON CONFLICT DO NOTHING)"
    " SELECT added FROM one";

}  // namespace

// Passes one byte less than the buffer, so the zeroed last byte still ends the name if it is cut
// short. An error or an empty name gives "station".
std::string defaultStationName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
    return host;
}

// Always returns false, so bool methods can `return fail(...)`. Methods returning optional call it
// and then return nullopt themselves.
bool SiteArchive::fail(const std::string& what, const PgConnection::Result& r) {
    error_ = what + ": " + r.error;
    return false;
}

// A connection string with a password is turned away before any network contact. error_ is cleared
// first, so a success leaves no stale message.
bool SiteArchive::connect(const std::string& conninfo) {
    error_.clear();
    if (PgConnection::holdsPassword(conninfo)) {
        error_ =
            "the archive cannot be reached: the connection string holds a password, which "
            "belongs in libpq's password file (~/.pgpass)";
        return false;
    }
    if (!db_.open(conninfo)) {
        error_ = "the archive cannot be reached: " + db_.error();
        return false;
    }
    return true;
}

// The last migration's version is taken as the newest, so migrations() must not be empty and must
// be listed in ascending order.
int SiteArchive::knownVersion() {
    return sitearchive::migrations().back().version;
}

// Yields 0 when no schema "mx40d" exists. It yields nullopt with error_ when the server fails or
// when the schema has no meta table. Otherwise it yields the number stored under 'version'.
// Booleans come back in libpq's text form, "t" or "f".
std::optional<int> SiteArchive::schemaVersion() {
    const PgConnection::Result r = db_.exec(
        "SELECT EXISTS (SELECT FROM pg_namespace WHERE nspname = 'mx40d'),"
        " to_regclass('mx40d.meta') IS NOT NULL");
    if (!r.ok || r.rows.size() != 1) {
        fail("the archive's schema cannot be read", r);
        return std::nullopt;
    }
    // Comparing the optional with "t" treats a NULL like "f".
    if (r.at(0, 0) != "t") return 0;
    if (r.at(0, 1) != "t") {
        error_ = "the database holds a schema \"mx40d\" that is not this program's";
        return std::nullopt;
    }
    const PgConnection::Result v = db_.exec("SELECT value FROM mx40d.meta WHERE key = 'version'");
    if (!v.ok || v.rows.size() != 1 || !v.at(0, 0)) {
        if (v.ok)
            error_ = "the archive's schema has no version";
        else
            fail("the archive's schema cannot be read", v);
        return std::nullopt;
    }
    return std::atoi(v.at(0, 0)->c_str());
}

// Applies, in list order, every migration newer than the current version. Each one runs as a
// single script in one transaction, under a transaction-level advisory lock that ends at COMMIT or
// ROLLBACK, and the version row is updated in that same transaction. With the schema at 2 and
// migrations 1 to 4, it runs 3 then 4. If 4 fails, the version stays 3.
bool SiteArchive::migrate() {
    const std::optional<int> now = schemaVersion();
    if (!now) return false;
    if (*now > knownVersion()) {
        error_ = cformat("the archive's schema is of version %d, newer than this program's (%d)",
                         *now, knownVersion());
        return false;
    }
    for (const sitearchive::Migration& m : sitearchive::migrations()) {
        if (m.version <= *now) continue;
        // Each migration whole or not at all, one migrator at a time.
        const std::string script =
            "BEGIN; SELECT pg_advisory_xact_lock(1297494084);" + std::string(m.sql) +
            cformat(
                ";\nINSERT INTO mx40d.meta (key, value) VALUES ('version', '%d')"
                " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value; COMMIT;",
                m.version);
        const PgConnection::Result r = db_.execScript(script);
        if (!r.ok) {
            // A failed statement can leave the session inside an aborted transaction. ROLLBACK
            // ends it and releases the lock, so the connection can be used again.
            db_.execScript("ROLLBACK");
            return fail(cformat("migration %s cannot be applied", m.name), r);
        }
    }
    return true;
}

// Only for a database without the schema. From version 0, migrate runs every migration.
bool SiteArchive::init() {
    const std::optional<int> now = schemaVersion();
    if (!now) return false;
    if (*now != 0) {
        error_ = cformat("the archive's schema is there already (version %d): use migrate", *now);
        return false;
    }
    return migrate();
}

// True only when the versions match exactly. Otherwise error_ says which command to run: init for
// 0, migrate for an older schema. For a newer schema it says the archive is newer than this
// program.
bool SiteArchive::schemaReady() {
    const std::optional<int> v = schemaVersion();
    if (!v) return false;
    if (*v == knownVersion()) return true;
    error_ = *v == 0 ? "the database has no archive: make it with mx40d-archive init"
             : *v < knownVersion()
                 ? cformat(
                       "the archive's schema is of version %d: bring it to %d with "
                       "mx40d-archive migrate",
                       *v, knownVersion())
                 : cformat("the archive's schema is of version %d, newer than this program's (%d)",
                           *v, knownVersion());
    return false;
}

// The reported version is knownVersion() because schemaReady has just proved the two equal.
// count(*) is never NULL, so the four values can be dereferenced.
std::optional<SiteArchive::Counts> SiteArchive::counts() {
    if (!schemaReady()) return std::nullopt;
    const PgConnection::Result r = db_.exec(
        "SELECT (SELECT count(*) FROM mx40d.stations), (SELECT count(*) FROM mx40d.machines),"
        " (SELECT count(*) FROM mx40d.records), (SELECT count(*) FROM mx40d.holdings)");
    if (!r.ok || r.rows.size() != 1) {
        fail("the archive cannot be read", r);
        return std::nullopt;
    }
    Counts c;
    c.version = knownVersion();
    c.stations = std::atoll(r.at(0, 0)->c_str());
    c.machines = std::atoll(r.at(0, 1)->c_str());
    c.records = std::atoll(r.at(0, 2)->c_str());
    c.holdings = std::atoll(r.at(0, 3)->c_str());
    return c;
}

// Two statements are needed because INSERT ... ON CONFLICT DO NOTHING returns nothing for a name
// already there. A details row is added only when it differs from the station's newest one by
// `seen`, so the table keeps a history of changes, not one row per call.
std::optional<std::int64_t> SiteArchive::station(const std::string& name,
                                                 const StationDetails& details) {
    PgConnection::Result r =
        db_.exec("INSERT INTO mx40d.stations (name) VALUES ($1) ON CONFLICT (name) DO NOTHING",
                 {P::text(serverText(name))});
    if (r.ok)
        r = db_.exec("SELECT station_id FROM mx40d.stations WHERE name = $1",
                     {P::text(serverText(name))});
    if (!r.ok || r.rows.size() != 1) {
        fail("the station cannot be entered in the archive", r);
        return std::nullopt;
    }
    const std::int64_t id = std::atoll(r.at(0, 0)->c_str());
    r = db_.exec(
        "INSERT INTO mx40d.station_details (station_id, organisation, location)"
        " SELECT $1, $2, $3 WHERE NOT EXISTS (SELECT FROM (SELECT organisation, location"
        " FROM mx40d.station_details WHERE station_id = $1 ORDER BY seen DESC LIMIT 1) l"
        " WHERE l.organisation = $2 AND l.location = $3)",
        {P::number(id), P::text(serverText(details.organisation)),
         P::text(serverText(details.location))});
    if (!r.ok) {
        fail("the station's details cannot be entered in the archive", r);
        return std::nullopt;
    }
    return id;
}

// Opens the machine's local log database, then enters the machine and a new machine_info row when
// the name or info changed. Next it finds the place to resume from. It then sends the records in
// batches of kBatch, one transaction each, adding to pushed. goOn is asked before each batch; a no
// ends the push with true, and the records not sent stay counted in pushed.waiting.
bool SiteArchive::pushMachine(std::int64_t station, const MachineInfo& info,
                              const std::string& name, const std::filesystem::path& database,
                              const DutyLog& duty, Pushed& pushed,
                              const std::function<bool()>& goOn) {
    const std::string id = serverText(info.machineId());
    LogRecordRows rows;
    const DatabaseResult opened = rows.open(database);
    // A machine with no local database yet counts as done, and pushed is left as it is.
    if (opened == DatabaseResult::NotExist) return true;  // nothing stored yet
    if (opened != DatabaseResult::Pass) {
        error_ = "the log database of " + info.machineId() + " cannot be read";
        return false;
    }
    // The count is read once, so records written locally after this point wait for the next push.
    const std::uint64_t count = rows.count();
    PgConnection::Result r = db_.exec(
        "INSERT INTO mx40d.machines (machine_id, kind) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {P::text(id), P::number(info.deviceType())});
    if (!r.ok) return fail("the machine cannot be entered in the archive", r);
    // The raw kSize bytes of the machine's info go as bytea. The newest row for this machine and
    // station is compared with them, so an unchanged machine adds no row.
    const std::string infoBytes(reinterpret_cast<const char*>(info.data()), MachineInfo::kSize);
    r = db_.exec(
        "INSERT INTO mx40d.machine_info (machine_id, station_id, name, info)"
        " SELECT $1, $2, $3, $4 WHERE NOT EXISTS (SELECT FROM (SELECT name, info"
        " FROM mx40d.machine_info WHERE machine_id = $1 AND station_id = $2"
        " ORDER BY seen DESC LIMIT 1) l WHERE l.name = $3 AND l.info = $4)",
        {P::text(id), P::number(station), P::text(serverText(name)), P::bytes(infoBytes)});
    if (!r.ok) return fail("the machine's record cannot be entered in the archive", r);

    // Where the archive says this station stands. Up to date when it holds the database's last
    // record at its place; otherwise after the last place before the database's end at which
    // it holds what the database holds there; otherwise from the start (a database cut short,
    // rewritten or replaced: what the archive holds is found held, and the holdings of the
    // database as it is now are added, so that the next push resumes again).
    std::uint64_t from = 0;
    std::array<std::uint8_t, kLogRecordSize> bytes{};
    // Returns false only when the server fails, with error_ set. A place that cannot be read
    // locally counts as not held, and the result is still true. It reuses the shared `bytes`
    // buffer.
    const auto holdsAt = [&](std::uint64_t place, bool& held) {
        held = false;
        if (!rows.read(static_cast<std::size_t>(place), bytes.data())) return true;
        const PgConnection::Result same = db_.exec(
            "SELECT FROM mx40d.holdings h JOIN mx40d.records r USING (record_id)"
            " WHERE h.station_id = $1 AND h.machine_id = $2 AND h.place = $3 AND r.digest = $4",
            {P::number(station), P::text(id), P::number(static_cast<std::int64_t>(place)),
             P::bytes(digestOf(bytes.data()))});
        if (!same.ok) return fail("the archive cannot be read", same);
        held = !same.rows.empty();
        return true;
    };
    if (count > 0) {
        bool held = false;
        if (!holdsAt(count - 1, held)) return false;
        // With 500 local records, a held place 499 with the same digest gives from = 500, so
        // nothing is sent.
        if (held) {
            from = count;
        } else {
            // Finds the highest place held below the local count. If the last push stopped at 300
            // records, that is 299. NULL, meaning no holdings, leaves from at 0.
            r = db_.exec(
                "SELECT max(place) FROM mx40d.holdings WHERE station_id = $1 AND machine_id = $2"
                " AND place < $3",
                {P::number(station), P::text(id), P::number(static_cast<std::int64_t>(count))});
            if (!r.ok || r.rows.size() != 1) return fail("the archive cannot be read", r);
            if (r.at(0, 0)) {
                // The newest place up to there at which the archive holds what the database
                // holds, among the last places (a database regrown since the last push): one
                // question for all of them.
                const auto last = static_cast<std::uint64_t>(std::atoll(r.at(0, 0)->c_str()));
                // Takes a window of kLookBack places ending at last. The test keeps the unsigned
                // subtraction from wrapping: with last = 5 and a larger window, first is 0.
                const std::uint64_t first = last >= kLookBack ? last - kLookBack + 1 : 0;
                // Sends the places and digests as text array literals, such as "{297,298,299}",
                // with digests as hex. Both hold only digits and letters, so no quoting is needed,
                // and decode(..., 'hex') turns the digests back into bytes on the server.
                std::string places = "{", digests = "{";
                for (std::uint64_t p = first; p <= last; ++p) {
                    // A place the local database cannot give ends both arrays there, so later
                    // places in the window are not matched.
                    if (!rows.read(static_cast<std::size_t>(p), bytes.data())) break;
                    const std::string d = digestOf(bytes.data());
                    std::string hex;
                    for (const char c : d)
                        hex += cformat("%02x", static_cast<unsigned char>(c));
                    places += (p == first ? "" : ",") + std::to_string(p);
                    digests += (p == first ? "" : ",") + hex;
                }
                // unnest pairs the two arrays element by element. The highest place whose archived
                // digest equals the local one is where the two still agree, and the push resumes
                // after it. No match leaves from at 0, so everything is sent again: stored records
                // are found held and only holdings are added.
                r = db_.exec(
                    "SELECT max(h.place) FROM mx40d.holdings h JOIN mx40d.records r USING"
                    " (record_id) JOIN unnest($3::bigint[], $4::text[]) AS l(place, digest)"
                    " ON h.place = l.place AND r.digest = decode(l.digest, 'hex')"
                    " WHERE h.station_id = $1 AND h.machine_id = $2",
                    {P::number(station), P::text(id), P::text(places + "}"),
                     P::text(digests + "}")});
                if (!r.ok || r.rows.size() != 1) return fail("the archive cannot be read", r);
                if (r.at(0, 0))
                    from = static_cast<std::uint64_t>(std::atoll(r.at(0, 0)->c_str())) + 1;
            }
        }
    }
    // waiting is lowered only when a batch commits, so a stop or a failure leaves the records not
    // sent in it.
    pushed.waiting += count - from;
    for (std::uint64_t place = from; place < count;) {
        if (goOn && !goOn()) return true;
        // Under READ COMMITTED each statement sees rows other stations committed before it began.
        // The retry below relies on this.
        r = db_.exec("BEGIN ISOLATION LEVEL READ COMMITTED");
        if (!r.ok) return fail("the archive cannot be written", r);
        // The batch end is capped at count, so the last batch may be short.
        const std::uint64_t end = std::min<std::uint64_t>(count, place + kBatch);
        std::uint64_t added = 0, held = 0;
        for (std::uint64_t p = place; p < end; ++p) {
            // An unreadable record rolls back its whole batch. The message prefix is what
            // pushFolder uses to tell a local fault from a server one.
            if (!rows.read(static_cast<std::size_t>(p), bytes.data())) {
                db_.exec("ROLLBACK");
                error_ = "the log database of " + info.machineId() + " cannot be read";
                return false;
            }
            const LogRecord rec(info.deviceType(), bytes.data(), kLogRecordSize);
            const std::int64_t at = recordTime(rec);
            // The operator is sent only when the duty log names someone at the record's time;
            // otherwise it is NULL.
            const std::optional<OperatorOnDuty> who = duty.onDutyAt(at);
            // The order must match kPushRecord's placeholders: $19 is the station and $21 the
            // local place. The job name is sent only for the custom-named job code.
            const std::vector<P> params{
                P::text(id),
                P::bytes(digestOf(bytes.data())),
                P::bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                P::number(rec.indexNo()),
                P::number(at),
                P::number(rec.jobCode()),
                P::number(rec.jobGroupNo()),
                P::number(rec.portNo()),
                P::number(rec.result()),
                P::number(static_cast<std::int64_t>(rec.capacity())),
                P::number(rec.sectorSize()),
                P::number(rec.spendMiniSecond()),
                P::text(serverText(rec.modelView())),
                P::text(serverText(rec.versionView())),
                P::text(serverText(rec.serialNoView())),
                P::text(serverText(driveindex::foldKey(rec.serialNoView()))),
                P::text(serverText(driveindex::foldKey(rec.modelView()))),
                rec.jobCode() == kJobCustomNamed ? P::text(serverText(rec.customJobName()))
                                                 : P::null(),
                P::number(station),
                who && !who->name.empty() ? P::text(serverText(who->name)) : P::null(),
                P::number(static_cast<std::int64_t>(p))};
            // kPushRecord inserts the record unless its (machine, digest) pair exists, then takes
            // either the new id (added true) or the stored one. It adds the holding, ignoring one
            // already there, and returns one row. It returns no row when another transaction's
            // insert of the same record made ON CONFLICT wait and then skip.
            r = db_.exec(kPushRecord, params);
            // Another station added the record while this statement waited for it: its
            // statement's view did not hold the row yet; the next one does.
            for (int again = 0; again < 3 && r.ok && r.rows.empty(); ++again)
                r = db_.exec(kPushRecord, params);
            // After up to three extra tries an empty answer is reported as a record not taken, and
            // the batch is rolled back.
            if (!r.ok || r.rows.size() != 1) {
                if (r.ok)
                    error_ = "the archive did not take a record";
                else
                    fail("the archive cannot be written", r);
                db_.exec("ROLLBACK");
                return false;
            }
            (r.at(0, 0) == "t" ? added : held) += 1;
        }
        // pushed.added and pushed.held change only after COMMIT succeeds, so they count only what
        // the archive kept.
        r = db_.exec("COMMIT");
        if (!r.ok) return fail("the archive cannot be written", r);
        pushed.added += added;
        pushed.held += held;
        pushed.waiting -= end - place;
        place = end;
    }
    return true;
}

// Skips registry slots not in use, with an empty ID, without log record support, or of a kind
// other than duplicator or eraser. An ID repeated in the registry is pushed once, from its first
// slot. The name sent is the nickname, or the model name when there is none. pushed adds up across
// all machines.
bool SiteArchive::pushFolder(std::int64_t station, const std::filesystem::path& databaseFolder,
                             const DutyLog& duty, Pushed& pushed,
                             const std::function<bool()>& goOn) {
    MachineRegistry registry;
    const DatabaseResult opened = registry.open(databaseFolder / kRegistryFile);
    if (opened != DatabaseResult::Pass) {
        error_ = "no registry of machines in " + databaseFolder.string();
        return false;
    }
    std::vector<std::string> done;
    std::string unreadable;
    for (int i = 0; i < registry.count(); ++i) {
        if (!registry.inUse(i)) continue;
        const MachineInfo& info = registry.record(i);
        if (info.machineId().empty() || info.support_LogRecord() != 1) continue;
        if (info.deviceType() != kDuplicatorKind && info.deviceType() != kEraserKind) continue;
        bool seen = false;
        for (const std::string& d : done)
            seen = seen || d == info.machineId();
        if (seen) continue;
        done.push_back(info.machineId());
        const std::string name = info.nickName().empty() ? info.modelName() : info.nickName();
        if (!pushMachine(station, info, name,
                         machinefiles::logDatabase(databaseFolder, info.machineId()), duty, pushed,
                         goOn)) {
            // A database that cannot be read holds back only its own records; the server
            // failing ends the push.
            if (error_.rfind("the log database of", 0) != 0) return false;
            // The prefix test relies on pushMachine's wording for local read failures. Every such
            // message is gathered, joined by "; ", and reported once all machines are done.
            unreadable += (unreadable.empty() ? "" : "; ") + error_;
        }
    }
    if (!unreadable.empty()) {
        error_ = unreadable;
        return false;
    }
    return true;
}

// Takes the newest info row by `seen`, from any station. Binary results deliver bytea as raw
// bytes, and a value that is not exactly kSize bytes is treated as no machine.
std::optional<MachineInfo> SiteArchive::machineInfo(const std::string& machineId) {
    const PgConnection::Result r = db_.exec(
        "SELECT info FROM mx40d.machine_info WHERE machine_id = $1 ORDER BY seen DESC LIMIT 1",
        {P::text(serverText(machineId))}, true);
    if (!r.ok) {
        fail("the archive cannot be read", r);
        return std::nullopt;
    }
    if (r.rows.empty() || !r.at(0, 0) || r.at(0, 0)->size() != MachineInfo::kSize) {
        error_ = "the archive holds no machine with ID " + machineId;
        return std::nullopt;
    }
    MachineInfo info;
    std::copy(r.at(0, 0)->begin(), r.at(0, 0)->end(), reinterpret_cast<char*>(info.data()));
    return info;
}

// The machine's kind gives the device type each record is parsed with. If some station holds every
// distinct record of the machine, the lowest such station_id orders them by its places. If station
// 3 holds all 120 records, they come in its order, each at its first place. Otherwise they are
// ordered by time, index number, then record id.
std::optional<std::vector<LogRecord>> SiteArchive::machineRecords(const std::string& machineId) {
    const std::string id = serverText(machineId);
    PgConnection::Result kind =
        db_.exec("SELECT kind FROM mx40d.machines WHERE machine_id = $1", {P::text(id)});
    if (!kind.ok || kind.rows.size() != 1) {
        if (kind.ok)
            error_ = "the archive holds no machine with ID " + machineId;
        else
            fail("the archive cannot be read", kind);
        return std::nullopt;
    }
    // The kind is read with atoi, and the cast keeps its low byte.
    const auto deviceType = static_cast<std::uint8_t>(std::atoi(kind.at(0, 0)->c_str()));
    // A station that holds every record of the machine gives their order.
    const PgConnection::Result whole = db_.exec(
        "SELECT station_id FROM mx40d.holdings WHERE machine_id = $1 GROUP BY station_id"
        " HAVING count(DISTINCT record_id) = (SELECT count(*) FROM mx40d.records"
        " WHERE machine_id = $1) ORDER BY station_id LIMIT 1",
        {P::text(id)});
    if (!whole.ok) {
        fail("the archive cannot be read", whole);
        return std::nullopt;
    }
    // The station id goes back as the text the first query returned, and the server casts it for
    // the comparison. Both queries ask for binary results, so bytes arrive unescaped.
    const PgConnection::Result r =
        whole.rows.empty()
            ? db_.exec(
                  "SELECT bytes FROM mx40d.records WHERE machine_id = $1"
                  " ORDER BY at, number, record_id",
                  {P::text(id)}, true)
            : db_.exec(
                  "SELECT r.bytes FROM mx40d.records r JOIN (SELECT record_id, min(place) AS p"
                  " FROM mx40d.holdings WHERE station_id = $2 AND machine_id = $1"
                  " GROUP BY record_id) h USING (record_id) ORDER BY h.p, r.at, r.number, "
                  "r.record_id",
                  {P::text(id), P::text(*whole.at(0, 0))}, true);
    if (!r.ok) {
        fail("the archive cannot be read", r);
        return std::nullopt;
    }
    std::vector<LogRecord> out;
    out.reserve(r.rows.size());
    for (const auto& row : r.rows)
        out.emplace_back(deviceType, reinterpret_cast<const std::uint8_t*>(row[0]->data()),
                         row[0]->size());
    return out;
}

// Builds the WHERE clause one condition at a time. Every value is bound through param(), so the $n
// placeholders follow the order they were pushed. count(*) OVER () counts all matching rows before
// LIMIT. total stays 0 when there are no rows.
std::optional<std::vector<SiteArchive::SiteHit>> SiteArchive::find(const DriveQuery& q,
                                                                   std::int64_t& total) {
    std::string sql =
        "SELECT r.machine_id, m.kind, r.number, r.at, r.job, r.port, r.result, r.capacity,"
        " r.sector_size, r.spent, r.model, r.firmware, r.serial, s.name, count(*) OVER (),"
        " r.job_group, coalesce(r.job_name, '')"
        " FROM mx40d.records r JOIN mx40d.machines m USING (machine_id)"
        " JOIN mx40d.stations s ON s.station_id = r.station_id WHERE true";
    std::vector<P> params;
    // Appends the parameter and returns its placeholder, so the first call gives "$1".
    const auto param = [&](P p) {
        params.push_back(std::move(p));
        return "$" + std::to_string(params.size());
    };
    if (!q.text.empty()) {
        // The search text is folded with the same foldKey as serial_key and model_key when they
        // were stored, so both sides compare in one form.
        const std::string key = serverText(driveindex::foldKey(q.text));
        const auto match = [&](const char* column) {
            if (q.match == DriveQuery::Match::Exact)
                return std::string(column) + " = " + param(P::text(key));
            if (q.match == DriveQuery::Match::Prefix) {
                // A pattern of the text's own characters, through the key's index.
                std::string pattern;
                // Escapes LIKE's wildcards and the backslash so the key matches literally under
                // ESCAPE '\\'. For example, the key AB_1 becomes the pattern AB\_1%.
                for (const char ch : key) {
                    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
                    pattern += ch;
                }
                return std::string(column) + " LIKE " + param(P::text(pattern + "%")) +
                       " ESCAPE '\\'";
            }
            return std::string("strpos(") + column + ", " + param(P::text(key)) + ") > 0";
        };
        // Any other field searches both keys, and the OR is bracketed so it stays one condition.
        if (q.field == DriveQuery::Field::Serial)
            sql += " AND " + match("r.serial_key");
        else if (q.field == DriveQuery::Field::Model)
            sql += " AND " + match("r.model_key");
        else
            sql += " AND (" + match("r.serial_key") + " OR " + match("r.model_key") + ")";
    }
    if (!q.machineId.empty())
        sql += " AND r.machine_id = " + param(P::text(serverText(q.machineId)));
    if (q.from > 0) sql += " AND r.at >= " + param(P::number(q.from));
    if (q.to > 0) sql += " AND r.at <= " + param(P::number(q.to));
    // The job codes come from the program's own table, not from the query, so they are written
    // into the SQL. "-1" stands in when no code matches, because an empty IN list is a syntax
    // error.
    if (q.jobKind) {
        std::string codes;
        for (const JobEntry& j : kJobTable)
            if (j.kind == *q.jobKind) codes += (codes.empty() ? "" : ",") + std::to_string(j.code);
        sql += " AND r.job IN (" + (codes.empty() ? std::string("-1") : codes) + ")";
    }
    // A result of 0 is a pass, and any other value is a failure.
    if (q.result == DriveQuery::Result::Pass) sql += " AND r.result = 0";
    if (q.result == DriveQuery::Result::Fail) sql += " AND r.result <> 0";
    // Newest first, with record_id breaking ties so the order is stable. A negative limit becomes
    // 0, which returns no rows.
    sql += " ORDER BY r.at DESC, r.record_id DESC LIMIT " + param(P::number(std::max(q.limit, 0)));
    const PgConnection::Result r = db_.exec(sql, params);
    if (!r.ok) {
        fail("the archive cannot be searched", r);
        return std::nullopt;
    }
    std::vector<SiteHit> out;
    total = 0;
    // Columns are read by position: 14 is the window count, 15 the job group, and 16 the job name,
    // which coalesce makes never NULL.
    for (const auto& row : r.rows) {
        const auto n = [&](std::size_t c) { return std::atoll(row[c]->c_str()); };
        SiteHit h;
        h.hit.machineId = utf8ToLatin1(*row[0]);
        h.hit.kind = static_cast<std::uint8_t>(n(1));
        h.hit.number = static_cast<std::uint32_t>(n(2));
        h.hit.at = n(3);
        h.hit.job = static_cast<int>(n(4));
        h.hit.port = static_cast<int>(n(5));
        h.hit.result = static_cast<int>(n(6));
        h.hit.capacity = static_cast<std::uint64_t>(n(7));
        h.hit.sectorSize = static_cast<int>(n(8));
        h.hit.spentMs = static_cast<std::uint32_t>(n(9));
        h.hit.model = utf8ToLatin1(*row[10]);
        h.hit.firmware = utf8ToLatin1(*row[11]);
        h.hit.serial = utf8ToLatin1(*row[12]);
        h.station = utf8ToLatin1(*row[13]);
        h.hit.station = h.station;
        h.hit.jobGroup = static_cast<int>(n(15));
        h.hit.customJobName = utf8ToLatin1(*row[16]);
        // The window count is the same on every row, so taking it from each leaves the right
        // total.
        total = n(14);
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace mx40d
