#include "archive/DriveIndex.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>

#include "base/MachineFiles.h"
#include "base/Text.h"
#include "protocol/Names.h"
#include "store/LogDatabase.h"
#include "store/LogRecord.h"
#include "store/MachineRegistry.h"

namespace mx40d {

namespace driveindex {

std::string foldKey(std::string_view text) {
    return foldLatin1(text);
}

std::string liveSerialKey(std::string_view serial) {
    const std::string whole = trimmed(serial);
    return foldKey(trimmed(std::string_view(whole).substr(0, LogRecord::kSerialNoSize)));
}

std::uint64_t digestOf(const std::uint8_t* record) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < kLogRecordSize; ++i) {
        h ^= record[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::int64_t sortableDate(int year, int month, int day, int hour, int minute, int second) {
    return ((((static_cast<std::int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 +
            minute) *
               100 +
           second;
}

std::string dateText(std::int64_t at) {
    const auto part = [at](int from, std::int64_t size) {
        std::int64_t v = at;
        for (int i = 0; i < from; ++i)
            v /= 100;
        return static_cast<int>(v % size);
    };
    return cformat("%04d-%02d-%02d %02d:%02d:%02d", part(5, 100000), part(4, 100), part(3, 100),
                   part(2, 100), part(1, 100), part(0, 100));
}

std::string jobText(const DriveHit& hit) {
    return hit.job == kJobCustomNamed ? hit.customJobName : jobName(hit.job);
}

const char* resultText(const DriveHit& hit) {
    return hit.result == 0 ? "PASS" : "FAIL";
}

}  // namespace driveindex

using namespace driveindex;

namespace {

// The kind a job code indexes under; codes the table does not name under a kind of their own.
constexpr int kUnknownJobKind = 255;
int jobKindOf(int code) {
    const JobEntry* j = findJob(code);
    return j != nullptr ? static_cast<int>(j->kind) : kUnknownJobKind;
}

// The first key after every key that starts with `prefix` (none when no key is: the prefix is
// all 0xFF bytes).
std::optional<std::string> prefixEnd(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (prefix.empty()) return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// The columns of a hit, over `drives d` joined with its machine, its texts and its source's row
// (kHitJoins).
constexpr const char* kHitColumns =
    "m.machine_id, m.kind, d.place, d.number, d.at, d.job, d.job_group, d.port, d.result,"
    " d.capacity, d.sector_size, d.spent, tm.text, tf.text, d.serial, tsm.text, tsf.text,"
    " s.serial, tj.text, d.job_first, d.digest";
constexpr const char* kHitJoins =
    " JOIN machines m ON m.machine = d.machine"
    " LEFT JOIN texts tm ON tm.text_id = d.model"
    " LEFT JOIN texts tf ON tf.text_id = d.firmware"
    " LEFT JOIN texts tj ON tj.text_id = d.job_name"
    " LEFT JOIN drives s ON s.machine = d.machine AND s.place = d.source_place"
    " LEFT JOIN texts tsm ON tsm.text_id = s.model"
    " LEFT JOIN texts tsf ON tsf.text_id = s.firmware";

DriveHit hitOf(const sqlite::Statement& s) {
    DriveHit h;
    h.machineId = s.blob(0);
    h.kind = static_cast<std::uint8_t>(s.integer(1));
    h.place = static_cast<std::uint64_t>(s.integer(2));
    h.number = static_cast<std::uint32_t>(s.integer(3));
    h.at = s.integer(4);
    h.job = static_cast<int>(s.integer(5));
    h.jobGroup = static_cast<int>(s.integer(6));
    h.port = static_cast<int>(s.integer(7));
    h.result = static_cast<int>(s.integer(8));
    h.capacity = static_cast<std::uint64_t>(s.integer(9));
    h.sectorSize = static_cast<int>(s.integer(10));
    h.spentMs = static_cast<std::uint32_t>(s.integer(11));
    h.model = s.blob(12);
    h.firmware = s.blob(13);
    h.serial = s.blob(14);
    h.sourceModel = s.blob(15);
    h.sourceFirmware = s.blob(16);
    h.sourceSerial = s.blob(17);
    h.customJobName = s.blob(18);
    h.jobFirst = static_cast<std::uint64_t>(s.integer(19));
    h.digest = static_cast<std::uint64_t>(s.integer(20));
    return h;
}

void removeWithSidecars(const std::filesystem::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ec);
}

// Puts a file that is not this index's to use aside, under its name and `why`, so nothing
// another program or a later version keeps is lost.
bool putAside(const std::filesystem::path& path, const char* why) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string aside =
        path.string() + cformat(".%s-%04d%02d%02d%02d%02d%02d", why, t.tm_year + 1900, t.tm_mon + 1,
                                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) return false;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code e2;
        if (std::filesystem::exists(path.string() + suffix, e2))
            std::filesystem::rename(path.string() + suffix, aside + suffix, e2);
    }
    return true;
}

}  // namespace

std::vector<IndexedMachine> indexedMachines(const MachineRegistry& registry,
                                            const std::filesystem::path& databaseFolder) {
    std::vector<IndexedMachine> out;
    for (int i = 0; i < registry.count(); ++i) {
        if (!registry.inUse(i)) continue;
        const MachineInfo& info = registry.record(i);
        if (!isServedKind(info.deviceType()) || info.machineId().empty()) continue;
        if (std::any_of(out.begin(), out.end(),
                        [&](const IndexedMachine& m) { return m.machineId == info.machineId(); }))
            continue;
        out.push_back({info.machineId(), info.deviceType(),
                       machinefiles::logDatabase(databaseFolder, info.machineId())});
    }
    return out;
}

const char* DriveIndex::foundText(Found f) {
    switch (f) {
        case Found::Ready:
            return "ready";
        case Found::Missing:
            return "missing";
        case Found::Damaged:
            return "damaged";
        case Found::Foreign:
            return "another program's file";
        case Found::OtherVersion:
            return "of another version";
        case Found::Unfinished:
            return "left unfinished";
        default:
            return "unusable";
    }
}

DriveIndex::~DriveIndex() {
    close();
}

DriveIndex::Statements& DriveIndex::statements() {
    if (statements_) return *statements_;
    statements_ = std::make_unique<Statements>();
    Statements& s = *statements_;
    s.insert = db_.prepare(
        "INSERT OR REPLACE INTO drives(machine, place, number, at, job, job_kind, job_group,"
        " job_first, port, result, capacity, sector_size, spent, model, firmware, serial,"
        " serial_key, source_place, digest, job_name)"
        " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.tail = db_.prepare(
        "SELECT job_group, job_first, job, port, source_place FROM drives"
        " WHERE machine = ? AND place = ?");
    // A job's rows are the places from its first to the row in hand: found by the key.
    s.sourceUpdate = db_.prepare(
        "UPDATE drives SET source_place = ? WHERE machine = ? AND place >= ? AND place < ?"
        " AND port != 1");
    s.textAdd = db_.prepare("INSERT OR IGNORE INTO texts(text, key) VALUES(?, ?)");
    s.textGet = db_.prepare("SELECT text_id FROM texts WHERE text = ?");
    return s;
}

void DriveIndex::close() {
    statements_.reset();
    db_.close();
    forget();
}

void DriveIndex::forget() {
    machines_.clear();
    texts_.clear();
}

bool DriveIndex::fail(const char* what) {
    error_ = std::string(what) + ": " + db_.error();
    damaged_ = db_.damaged();
    return false;
}

namespace {

// What the file at `path` is, read without changing it.
DriveIndex::Found inspect(const std::filesystem::path& path) {
    using Found = DriveIndex::Found;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Found::Missing;
    // An empty file is no one's: SQLite reads it as a database without tables.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0)
        return Found::Missing;
    sqlite::Database probe;
    if (!probe.open(path, true)) return Found::Foreign;
    const std::int64_t app = probe.scalar("PRAGMA application_id", -1);
    if (app == -1) return probe.damaged() ? Found::Foreign : Found::Unusable;
    if (app != kApplicationId) return Found::Foreign;
    const std::int64_t version = probe.scalar("PRAGMA user_version", -1);
    if (version > kVersion) return Found::OtherVersion;
    if (version < kVersion) return Found::Damaged;  // an earlier version: made again
    sqlite::Statement s = probe.prepare("SELECT value FROM meta WHERE key = 'state'");
    if (!s) return Found::Damaged;
    if (!s.step()) return s.done() ? Found::Unfinished : Found::Damaged;
    return s.blob(0) == "ready" ? Found::Ready : Found::Unfinished;
}

}  // namespace

// Holds the writer's lock for one task, unless the task runs inside another that holds it.
struct DriveIndex::WriterHold {
    explicit WriterHold(DriveIndex& index) : index_(index), took_(!index.writer_.locked()) {}
    ~WriterHold() {
        if (took_) index_.writer_.unlock();
    }
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;
    bool take(Progress& progress, const ProgressFn& report) {
        return !took_ || index_.takeWriter(progress, report);
    }

  private:
    DriveIndex& index_;
    bool took_;
};

namespace {

std::uint64_t fileIdOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

bool DriveIndex::takeWriter(Progress& progress, const ProgressFn& report) {
    writtenElsewhere_ = false;
    const std::filesystem::path lock = path_.string() + kLockSuffix;
    while (!writer_.tryLock(lock)) {
        if (!writer_.error().empty()) {
            error_ = "the drive index's lock cannot be taken: " + writer_.error();
            return false;
        }
        progress.waiting = true;
        if (!report || !report(progress)) {
            progress.waiting = false;
            writtenElsewhere_ = true;
            error_ = "another program is writing the drive index";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    progress.waiting = false;
    // Another program may have made the index again while it held the lock: the file under
    // the name is opened as open() would, still under the lock.
    if (db_.isOpen() && fileIdOf(path_) != fileId_) {
        close();
        found_ = inspect(path_);
        bool ok = false;
        if (found_ == Found::Ready || found_ == Found::Unfinished)
            ok = openFile();
        else if (found_ == Found::Missing)
            ok = openFile() && makeSchema(false) && setState("building");
        else {
            error_ =
                std::string("the drive index was replaced by a file that is ") + foundText(found_);
            damaged_ = true;
        }
        if (!ok) {
            close();
            writer_.unlock();
            return false;
        }
    }
    return true;
}

int DriveIndex::stopHandler(void* self) {
    const DriveIndex* index = static_cast<const DriveIndex*>(self);
    return index->stop_ && index->stop_() ? 1 : 0;
}

bool DriveIndex::openFile() {
    if (!db_.open(path_)) return fail("the drive index cannot be opened");
    fileId_ = fileIdOf(path_);
    db_.setBusyTimeout(kBusyWaitMs);
    sqlite3_progress_handler(db_.handle(), 20000, &DriveIndex::stopHandler, this);
    // Readers and the writer at once; a commit does not wait for the disk (the index is made
    // again from the log databases after a crash, where it is found behind). Each connection
    // caches up to 2 MiB of pages: the rows are written in the order of their keys, and a
    // search reads what the system's own cache of the file holds.
    if (!db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                  "PRAGMA cache_size = -2048;"))
        return fail("the drive index cannot be set up");
    return true;
}

bool DriveIndex::open(const std::filesystem::path& path, Mode mode, const ProgressFn& report) {
    close();
    path_ = path;
    error_.clear();
    damaged_ = false;
    // The owner decides about the file under the writer's lock, so that no other program
    // builds in a file it puts aside.
    WriterHold hold(*this);
    Progress progress;
    if (mode == Mode::Own && !hold.take(progress, report)) return false;
    found_ = inspect(path);
    if (mode == Mode::Use && found_ != Found::Ready && found_ != Found::Unfinished) {
        // Perhaps being made by another program right now: looked at again once it is done.
        if (!hold.take(progress, report)) return false;
        found_ = inspect(path);
    }
    if (found_ == Found::Unusable) {
        error_ = "the drive index cannot be read";
        return false;
    }
    if (mode == Mode::Use && found_ != Found::Missing && found_ != Found::Ready &&
        found_ != Found::Unfinished) {
        error_ = std::string("the drive index is ") + foundText(found_);
        return false;
    }
    if (mode == Mode::Own) {
        if (found_ == Found::Foreign || found_ == Found::OtherVersion) {
            if (!putAside(path, found_ == Found::Foreign ? "foreign" : "newer")) {
                error_ = "the file under the drive index's name cannot be put aside";
                return false;
            }
        } else if (found_ == Found::Damaged) {
            removeWithSidecars(path);
        }
    }
    if (!openFile()) return false;
    if (found_ == Found::Ready || found_ == Found::Unfinished) return true;
    // Made empty; its secondary keys come after its rows.
    if (!makeSchema(false) || !setState("building")) {
        close();
        return false;
    }
    return true;
}

bool DriveIndex::remake(const ProgressFn& report) {
    close();
    // Removed and made again under one hold of the writer's lock.
    WriterHold hold(*this);
    Progress progress;
    if (!hold.take(progress, report)) return false;
    removeWithSidecars(path_);
    return open(path_, Mode::Own, report);
}

bool DriveIndex::roomFor(std::uint64_t records) {
    // A row and its keys take some 180 bytes; what a build needs besides, twice that.
    const std::uint64_t need = kDiskReserve + records * 400;
    std::uint64_t free = 0;
    if (freeSpace_) {
        free = freeSpace_();
    } else {
        std::error_code ec;
        const std::filesystem::space_info s = std::filesystem::space(path_.parent_path(), ec);
        if (ec) return true;  // not known: SQLite says when the disk is full
        free = s.available;
    }
    if (free >= need) return true;
    error_ = cformat(
        "the disk of the drive index has %llu MiB free, and the index keeps %llu MiB for the "
        "log databases: it is not written",
        static_cast<unsigned long long>(free >> 20),
        static_cast<unsigned long long>(kDiskReserve >> 20));
    return false;
}

bool DriveIndex::ready() {
    sqlite::Statement s = db_.prepare("SELECT value FROM meta WHERE key = 'state'");
    return s && s.step() && s.blob(0) == "ready";
}

bool DriveIndex::makeSchema(bool withSecondaryIndexes) {
    const std::string schema = cformat(
        "BEGIN IMMEDIATE;"
        "PRAGMA application_id = %d;"
        "PRAGMA user_version = %d;"
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB);"
        "CREATE TABLE IF NOT EXISTS machines(machine INTEGER PRIMARY KEY,"
        " machine_id BLOB NOT NULL UNIQUE, kind INTEGER NOT NULL);"
        // Models and firmware texts, each held once: a drive row names them by number.
        "CREATE TABLE IF NOT EXISTS texts(text_id INTEGER PRIMARY KEY,"
        " text BLOB NOT NULL UNIQUE, key BLOB NOT NULL);"
        // One row per record of a log database, keyed by its machine and its place there.
        "CREATE TABLE IF NOT EXISTS drives("
        " machine INTEGER NOT NULL, place INTEGER NOT NULL, number INTEGER NOT NULL,"
        " at INTEGER NOT NULL, job INTEGER NOT NULL, job_kind INTEGER NOT NULL,"
        " job_group INTEGER NOT NULL, job_first INTEGER NOT NULL, port INTEGER NOT NULL,"
        " result INTEGER NOT NULL, capacity INTEGER NOT NULL, sector_size INTEGER NOT NULL,"
        " spent INTEGER NOT NULL, model INTEGER NOT NULL, firmware INTEGER NOT NULL,"
        " serial BLOB NOT NULL, serial_key BLOB NOT NULL, source_place INTEGER,"
        " digest INTEGER NOT NULL, job_name INTEGER,"
        " PRIMARY KEY(machine, place)) WITHOUT ROWID;"
        "COMMIT;",
        kApplicationId, kVersion);
    if (!db_.exec(schema)) {
        db_.rollback();
        return fail("the drive index cannot be made");
    }
    return !withSecondaryIndexes || secondaryIndexes();
}

bool DriveIndex::secondaryIndexes() {
    if (!db_.exec("CREATE INDEX IF NOT EXISTS drives_serial ON drives(serial_key, at);"
                  "CREATE INDEX IF NOT EXISTS drives_model ON drives(model, at);"
                  "CREATE INDEX IF NOT EXISTS drives_at ON drives(at);"))
        return fail("the drive index's keys cannot be made");
    return true;
}

bool DriveIndex::setState(const char* state) {
    sqlite::Statement s = db_.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('state', ?)");
    if (!s || !s.bindBlob(1, state).run()) return fail("the drive index cannot be marked");
    return true;
}

std::int64_t DriveIndex::machineKey(const std::string& machineId, std::uint8_t kind) {
    if (const auto it = machines_.find(machineId); it != machines_.end()) return it->second;
    sqlite::Statement add =
        db_.prepare("INSERT OR IGNORE INTO machines(machine_id, kind) VALUES(?, ?)");
    if (!add || !add.bindBlob(1, machineId).bind(2, kind).run()) return -1;
    sqlite::Statement get = db_.prepare("SELECT machine FROM machines WHERE machine_id = ?");
    if (!get || !get.bindBlob(1, machineId).step()) return -1;
    const std::int64_t key = get.integer(0);
    machines_[machineId] = key;
    return key;
}

std::int64_t DriveIndex::textKey(std::string_view text) {
    if (const auto it = texts_.find(text); it != texts_.end()) return it->second;
    Statements& st = statements();
    if (!st.textAdd || !st.textAdd.bindBlob(1, text).bindBlob(2, foldKey(text)).run()) return -1;
    std::int64_t key = -1;
    if (st.textGet && st.textGet.bindBlob(1, text).step()) key = st.textGet.integer(0);
    st.textGet.reset();
    if (key >= 0) texts_.emplace(std::string(text), key);
    return key;
}

std::optional<DriveIndex::Tail> DriveIndex::tailOf(std::int64_t machine, std::uint64_t place) {
    sqlite::Statement& s = statements().tail;
    std::optional<Tail> tail;
    if (s && s.bind(1, machine).bind(2, static_cast<std::int64_t>(place)).step()) {
        tail = Tail{place, static_cast<int>(s.integer(0)), static_cast<std::uint64_t>(s.integer(1)),
                    static_cast<int>(s.integer(2)), -1};
        if (isCopyJobCode(tail->job) && s.integer(3) == 1)
            tail->sourcePlace = static_cast<std::int64_t>(place);
        else if (!s.isNull(4))
            tail->sourcePlace = s.integer(4);
    }
    s.reset();
    return tail;
}

bool DriveIndex::insertRecord(std::int64_t machine, std::uint64_t place, std::uint8_t kind,
                              const std::uint8_t* bytes, Tail& tail) {
    const LogRecord r(kind, bytes, kLogRecordSize);
    const int group = r.jobGroupNo();
    const int job = r.jobCode();
    // A job is a run of consecutive records with one job group number.
    const bool sameJob = tail.jobGroup == group && tail.place + 1 == place && tail.job == job;
    const std::uint64_t jobFirst = sameJob ? tail.jobFirst : place;
    std::int64_t sourcePlace = sameJob ? tail.sourcePlace : -1;
    const int port = r.portNo();
    const bool copy = isCopyJobCode(job);
    const bool isSource = copy && port == 1;
    if (isSource) sourcePlace = static_cast<std::int64_t>(place);
    const std::string_view model = r.modelView(), firmware = r.versionView(),
                           serial = r.serialNoView();
    const std::int64_t modelKey = textKey(model), firmwareKey = textKey(firmware);
    if (modelKey < 0 || firmwareKey < 0) return false;
    const LogDate d = r.date();
    Statements& st = statements();
    sqlite::Statement& ins = st.insert;
    if (!ins) return false;
    ins.bind(1, machine)
        .bind(2, static_cast<std::int64_t>(place))
        .bind(3, static_cast<std::int64_t>(r.indexNo()))
        .bind(4, sortableDate(d.fullYear(), d.month, d.day, d.hour, d.minute, d.second))
        .bind(5, job)
        .bind(6, jobKindOf(job))
        .bind(7, group)
        .bind(8, static_cast<std::int64_t>(jobFirst))
        .bind(9, port)
        .bind(10, r.result())
        .bind(11, static_cast<std::int64_t>(r.capacity()))
        .bind(12, r.sectorSize())
        .bind(13, static_cast<std::int64_t>(r.spendMiniSecond()))
        .bind(14, modelKey)
        .bind(15, firmwareKey)
        .bindBlob(16, serial)
        .bindBlob(17, foldKey(serial))
        .bind(19, static_cast<std::int64_t>(digestOf(bytes)));
    if (copy && !isSource && sourcePlace >= 0)
        ins.bind(18, sourcePlace);
    else
        ins.bindNull(18);
    // A job that carries its own name keeps it.
    if (job == kJobCustomNamed) {
        const std::int64_t name = textKey(r.customJobName());
        if (name < 0) return false;
        ins.bind(20, name);
    } else {
        ins.bindNull(20);
    }
    if (!ins.run()) return false;
    // The source of a copy job names itself in the rows of its targets stored before it.
    if (isSource && place > jobFirst) {
        sqlite::Statement& up = st.sourceUpdate;
        if (!up || !up.bind(1, sourcePlace)
                        .bind(2, machine)
                        .bind(3, static_cast<std::int64_t>(jobFirst))
                        .bind(4, static_cast<std::int64_t>(place))
                        .run())
            return false;
    }
    tail = Tail{place, group, jobFirst, job, sourcePlace};
    return true;
}

std::vector<DriveHit> DriveIndex::rowsOf(const std::string& machineId) {
    std::vector<DriveHit> rows;
    sqlite::Statement s = db_.prepare(std::string("SELECT ") + kHitColumns + " FROM drives d" +
                                      kHitJoins + " WHERE m.machine_id = ? ORDER BY d.place");
    if (!s) return rows;
    s.bindBlob(1, machineId);
    while (s.step())
        rows.push_back(hitOf(s));
    return rows;
}

bool DriveIndex::checkpoint() {
    if (!db_.isOpen()) return false;
    return db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
}

std::int64_t DriveIndex::rowCount(const std::string& machineId) {
    if (machineId.empty()) return db_.scalar("SELECT count(*) FROM drives", -1);
    sqlite::Statement s = db_.prepare(
        "SELECT count(*) FROM drives WHERE machine = (SELECT machine FROM machines"
        " WHERE machine_id = ?)");
    if (!s || !s.bindBlob(1, machineId).step()) return -1;
    return s.integer(0);
}

bool DriveIndex::indexDatabase(std::int64_t machine, const IndexedMachine& m, std::uint64_t from,
                               Progress& progress, const ProgressFn& report) {
    LogRecordReader reader;
    if (reader.open(m.database, m.kind) != DatabaseResult::Pass) return true;  // nothing to add
    reader.skip(from);
    Tail tail = from > 0 ? tailOf(machine, from - 1).value_or(Tail{}) : Tail{};
    constexpr std::uint64_t kRowsPerTransaction = 50000;
    std::uint64_t place = from, inTransaction = 0;
    if (!db_.begin()) return fail("the drive index cannot be written");
    while (const LogRecord* r = reader.next()) {
        if (!insertRecord(machine, place, m.kind, r->data(), tail)) {
            db_.rollback();
            return fail("the drive index cannot be written");
        }
        ++place;
        ++progress.done;
        if (++inTransaction == kRowsPerTransaction) {
            // Commits let the machines' own rows in between.
            if (!db_.commit() || !db_.begin()) {
                db_.rollback();
                return fail("the drive index cannot be written");
            }
            inTransaction = 0;
            if (report && !report(progress)) {
                db_.rollback();  // the transaction just begun, empty
                error_ = "the drive index's synchronization was stopped";
                return false;
            }
        }
    }
    if (!db_.commit()) {
        db_.rollback();
        return fail("the drive index cannot be written");
    }
    return true;
}

bool DriveIndex::synchronize(const std::vector<IndexedMachine>& machines, const ProgressFn& report,
                             bool onlyThese) {
    if (!db_.isOpen()) {
        if (error_.empty()) error_ = "the drive index is not open";
        return false;
    }
    Progress progress;
    WriterHold hold(*this);
    if (!hold.take(progress, report)) return false;
    const bool fresh = !ready();
    // Every machine the index holds rows of is checked too: its database may be gone.
    std::vector<IndexedMachine> all = machines;
    if (!onlyThese || fresh) {
        sqlite::Statement s = db_.prepare("SELECT machine_id, kind FROM machines");
        while (s && s.step()) {
            const std::string id = s.blob(0);
            if (std::none_of(all.begin(), all.end(),
                             [&](const IndexedMachine& m) { return m.machineId == id; }))
                all.push_back({id, static_cast<std::uint8_t>(s.integer(1)),
                               machinefiles::logDatabase(path_.parent_path(), id)});
        }
    }
    for (const IndexedMachine& m : all)
        if (const auto end = logDatabaseEnd(m.database)) progress.total += end->records;
    // A build writes the rows first and the keys over them after. One cut off goes on from
    // the rows it made.
    if (fresh && !db_.exec("DROP INDEX IF EXISTS drives_serial; DROP INDEX IF EXISTS drives_model;"
                           "DROP INDEX IF EXISTS drives_at;"))
        return fail("the drive index cannot be written");
    for (const IndexedMachine& m : all) {
        if (!bringInLine(m, false, progress, report)) return false;
        if (report && !report(progress)) {
            error_ = "the drive index's synchronization was stopped";
            return false;
        }
    }
    if (fresh && (!secondaryIndexes() || !setState("ready"))) return false;
    checkpoint();
    return true;
}

bool DriveIndex::catchUp(const std::vector<IndexedMachine>& machines, const ProgressFn& report) {
    if (!db_.isOpen()) {
        error_ = "the drive index is not open";
        return false;
    }
    Progress progress;
    WriterHold hold(*this);
    if (!hold.take(progress, report)) return false;
    for (const IndexedMachine& m : machines)
        if (!bringInLine(m, true, progress, report)) return false;
    return true;
}

namespace {

// Whether the row at `place` holds the record the database holds there.
bool rowHoldsRecord(sqlite::Database& db, std::int64_t machine, const IndexedMachine& m,
                    std::uint64_t place) {
    LogRecordRows rows;
    std::array<std::uint8_t, kLogRecordSize> bytes{};
    if (rows.open(m.database) != DatabaseResult::Pass ||
        !rows.read(static_cast<std::size_t>(place), bytes.data()))
        return false;
    sqlite::Statement d = db.prepare("SELECT digest FROM drives WHERE machine = ? AND place = ?");
    return d && d.bind(1, machine).bind(2, static_cast<std::int64_t>(place)).step() &&
           static_cast<std::uint64_t>(d.integer(0)) == driveindex::digestOf(bytes.data());
}

}  // namespace

bool DriveIndex::bringInLine(const IndexedMachine& m, bool quick, Progress& progress,
                             const ProgressFn& report) {
    const std::int64_t machine = machineKey(m.machineId, m.kind);
    if (machine < 0) return fail("the drive index cannot be written");
    std::uint64_t from = 0, inFile = 0;
    bool checked = false;
    if (quick) {
        // Only the last row and the database's length are read where nothing was added.
        sqlite::Statement last = db_.prepare("SELECT max(place) FROM drives WHERE machine = ?");
        if (!last || !last.bind(1, machine).step()) return fail("the drive index cannot be read");
        const std::int64_t lastPlace = last.isNull(0) ? -1 : last.integer(0);
        last = {};
        const auto end = logDatabaseEnd(m.database);
        inFile = end ? end->records : 0;
        from = static_cast<std::uint64_t>(lastPlace + 1);
        checked = from == inFile ||
                  (from < inFile &&
                   (lastPlace < 0 ||
                    rowHoldsRecord(db_, machine, m, static_cast<std::uint64_t>(lastPlace))));
    }
    if (!checked && !checkMachine(m, from, inFile)) {
        db_.rollback();
        forget();
        return false;
    }
    progress.done += from;
    if (from >= inFile) return true;
    if (!roomFor(inFile - from)) return false;
    if (!indexDatabase(machine, m, from, progress, report)) {
        // The keys of texts and machines the undone transaction made are gone with it.
        db_.rollback();
        forget();
        return false;
    }
    return true;
}

bool DriveIndex::checkMachine(const IndexedMachine& m, std::uint64_t& from, std::uint64_t& inFile) {
    // Checked and cut back in one transaction: the rows are counted before the database is
    // measured, and a record is whole in the database before any row is made of it.
    if (!db_.begin()) return fail("the drive index cannot be written");
    const std::int64_t machine = machineKey(m.machineId, m.kind);
    if (machine < 0) return fail("the drive index cannot be written");
    sqlite::Statement c =
        db_.prepare("SELECT count(*), coalesce(max(place), -1) FROM drives WHERE machine = ?");
    if (!c || !c.bind(1, machine).step()) return fail("the drive index cannot be read");
    const auto rows = static_cast<std::uint64_t>(c.integer(0));
    const bool gapless = c.integer(1) + 1 == c.integer(0);
    c = {};
    const auto end = logDatabaseEnd(m.database);
    inFile = end ? end->records : 0;
    const auto sameAt = [&](std::uint64_t place) { return rowHoldsRecord(db_, machine, m, place); };
    from = 0;
    const std::uint64_t common = std::min(rows, inFile);
    if (gapless && (common == 0 || (sameAt(0) && sameAt(common - 1)))) {
        from = common;
        if (rows > inFile) {
            // The database was cut short: the index holds nothing it does not.
            sqlite::Statement cut =
                db_.prepare("DELETE FROM drives WHERE machine = ? AND place >= ?");
            if (!cut || !cut.bind(1, machine).bind(2, static_cast<std::int64_t>(inFile)).run())
                return fail("the drive index cannot be written");
        }
    } else if (rows > 0) {
        // Another database under the machine's name, or rows missing between others: its
        // rows are made again.
        sqlite::Statement clear = db_.prepare("DELETE FROM drives WHERE machine = ?");
        if (!clear || !clear.bind(1, machine).run())
            return fail("the drive index cannot be written");
    }
    if (!db_.commit()) return fail("the drive index cannot be written");
    return true;
}

namespace {

// A statement's text with the values it binds, in order.
struct Sql {
    std::string text;
    std::vector<std::string> blobs;
    std::vector<std::int64_t> numbers;
    std::vector<bool> isBlob;  // per parameter: a blob or a number

    Sql& operator+=(std::string_view t) {
        text += t;
        return *this;
    }
    void blob(std::string v) {
        blobs.push_back(std::move(v));
        isBlob.push_back(true);
    }
    void number(std::int64_t v) {
        numbers.push_back(v);
        isBlob.push_back(false);
    }
    void append(const Sql& other) {
        text += other.text;
        blobs.insert(blobs.end(), other.blobs.begin(), other.blobs.end());
        numbers.insert(numbers.end(), other.numbers.begin(), other.numbers.end());
        isBlob.insert(isBlob.end(), other.isBlob.begin(), other.isBlob.end());
    }
    // Binds every value; the next free parameter's number.
    int bindTo(sqlite::Statement& s) const {
        std::size_t b = 0, n = 0;
        int i = 1;
        for (const bool blobValue : isBlob) {
            if (blobValue)
                s.bindBlob(i++, blobs[b++]);
            else
                s.bind(i++, numbers[n++]);
        }
        return i;
    }
};

// A key matched as a search asks: the condition on `column`, its values added to `sql`.
void matchKey(Sql& sql, const char* column, DriveQuery::Match match, const std::string& key) {
    switch (match) {
        case DriveQuery::Match::Exact:
            sql += std::string(column) + " = ?";
            sql.blob(key);
            return;
        case DriveQuery::Match::Prefix:
            if (const std::optional<std::string> end = prefixEnd(key)) {
                sql += std::string("(") + column + " >= ? AND " + column + " < ?)";
                sql.blob(key);
                sql.blob(*end);
            } else {
                sql += std::string(column) + " >= ?";
                sql.blob(key);
            }
            return;
        default:
            sql += std::string("instr(") + column + ", ?) > 0";
            sql.blob(key);
            return;
    }
}

// Where one hit sorts among others: newest first; at one time by machine, then latest place.
struct HitKey {
    std::int64_t at;
    std::int64_t machine;
    std::int64_t place;
    bool operator<(const HitKey& o) const {
        if (at != o.at) return at > o.at;
        if (machine != o.machine) return machine < o.machine;
        return place > o.place;
    }
};

}  // namespace

std::set<std::string> DriveIndex::verify(std::vector<DriveHit>& hits) {
    std::set<std::string> stale;
    std::map<std::string, std::unique_ptr<LogRecordRows>> files;
    std::array<std::uint8_t, kLogRecordSize> bytes{};
    const auto differs = [&](const DriveHit& h) {
        auto& rows = files[h.machineId];
        if (!rows) {
            rows = std::make_unique<LogRecordRows>();
            rows->open(machinefiles::logDatabase(path_.parent_path(), h.machineId));
        }
        return !rows->read(static_cast<std::size_t>(h.place), bytes.data()) ||
               digestOf(bytes.data()) != h.digest;
    };
    hits.erase(std::remove_if(hits.begin(), hits.end(),
                              [&](const DriveHit& h) {
                                  if (!differs(h)) return false;
                                  stale.insert(h.machineId);
                                  return true;
                              }),
               hits.end());
    return stale;
}

bool DriveIndex::resynchronize(const std::set<std::string>& machineIds) {
    std::vector<IndexedMachine> machines;
    sqlite::Statement s = db_.prepare("SELECT kind FROM machines WHERE machine_id = ?");
    for (const std::string& id : machineIds) {
        if (s && s.bindBlob(1, id).step())
            machines.push_back({id, static_cast<std::uint8_t>(s.integer(0)),
                                machinefiles::logDatabase(path_.parent_path(), id)});
        s.reset();
    }
    // Not waited for: while another program writes the index, the stale hits are only left
    // out.
    return synchronize(
        machines, [](const Progress& p) { return !p.waiting; }, true);
}

DriveSearchResult DriveIndex::search(const DriveQuery& q) {
    // Every hit is read back from its log database before it is given: a row the database
    // no longer holds (changed under the index since it was checked) brings its machine's
    // rows into line, and the search is made again.
    DriveSearchResult r = find(q);
    if (!r.ok) return r;
    std::size_t before = r.hits.size();
    if (const std::set<std::string> stale = verify(r.hits); !stale.empty()) {
        if (resynchronize(stale)) {
            r = find(q);
            if (!r.ok) return r;
            before = r.hits.size();
            verify(r.hits);
        }
        r.total -= static_cast<std::int64_t>(before - r.hits.size());
    }
    return r;
}

DriveSearchResult DriveIndex::find(const DriveQuery& q) {
    DriveSearchResult out;
    const auto failed = [&](std::string why) {
        damaged_ = db_.damaged();
        out.ok = false;
        out.error = std::move(why);
        out.hits.clear();
        out.total = 0;
        return out;
    };
    if (!db_.isOpen()) return failed("the drive index is not open");

    // The filters besides the text, on `drives d`.
    Sql filters;
    if (!q.machineId.empty()) {
        sqlite::Statement m = db_.prepare("SELECT machine FROM machines WHERE machine_id = ?");
        if (!m) return failed(db_.error());
        if (!m.bindBlob(1, q.machineId).step()) return out;  // a machine the index has not seen
        filters += " AND d.machine = ?";
        filters.number(m.integer(0));
    }
    if (q.from > 0) {
        filters += " AND d.at >= ?";
        filters.number(q.from);
    }
    if (q.to > 0) {
        filters += " AND d.at <= ?";
        filters.number(q.to);
    }
    if (q.jobKind) {
        filters += " AND d.job_kind = ?";
        filters.number(static_cast<int>(*q.jobKind));
    }
    if (q.result == DriveQuery::Result::Pass) filters += " AND d.result = 0";
    if (q.result == DriveQuery::Result::Fail) filters += " AND d.result != 0";

    const std::size_t limit = static_cast<std::size_t>(std::max(q.limit, 0));
    std::vector<HitKey> newest;
    if (q.text.empty()) {
        // Every drive the filters let through: counted, and the newest read by the time key.
        Sql count;
        count += "SELECT count(*) FROM drives d WHERE 1";
        count.append(filters);
        sqlite::Statement c = db_.prepare(count.text);
        if (!c) return failed(db_.error());
        count.bindTo(c);
        if (!c.step()) return failed(db_.error());
        out.total = c.integer(0);
        Sql rows;
        rows += "SELECT d.at, d.machine, d.place FROM drives d WHERE 1";
        rows.append(filters);
        rows += " ORDER BY d.at DESC, d.machine, d.place DESC LIMIT ?";
        rows.number(static_cast<std::int64_t>(limit));
        sqlite::Statement r = db_.prepare(rows.text);
        if (!r) return failed(db_.error());
        rows.bindTo(r);
        while (r.step())
            newest.push_back({r.integer(0), r.integer(1), r.integer(2)});
        if (!r.done()) return failed(db_.error());
    } else {
        // The rows whose texts match, each found through the key of its text: a serial by
        // its key (read whole when the text may be anywhere in it, the key being narrower
        // than the rows), a model by the models that match. One pass counts them and keeps
        // the newest.
        const std::string key = foldKey(q.text);
        // The keys a finished index has (a build makes them last): read whole through the
        // narrow key of the serials rather than the rows.
        const bool keyed = ready();
        Sql rows;
        const auto arm = [&](bool serial) {
            Sql a;
            if (serial) {
                a += std::string("SELECT d.at, d.machine, d.place FROM drives d") +
                     (keyed ? " INDEXED BY drives_serial" : "") + " WHERE ";
                matchKey(a, "d.serial_key", q.match, key);
            } else {
                a += std::string("SELECT d.at, d.machine, d.place FROM drives d") +
                     (keyed ? " INDEXED BY drives_model" : "") +
                     " WHERE d.model IN (SELECT text_id FROM texts WHERE ";
                matchKey(a, "key", q.match, key);
                a += ")";
            }
            a.append(filters);
            return a;
        };
        if (q.field != DriveQuery::Field::Model) rows.append(arm(true));
        if (q.field == DriveQuery::Field::Any) rows += " UNION ";
        if (q.field != DriveQuery::Field::Serial) rows.append(arm(false));
        sqlite::Statement r = db_.prepare(rows.text);
        if (!r) return failed(db_.error());
        rows.bindTo(r);
        // The newest `limit` kept in a heap whose top is the oldest of them.
        while (r.step()) {
            ++out.total;
            const HitKey k{r.integer(0), r.integer(1), r.integer(2)};
            if (newest.size() < limit) {
                newest.push_back(k);
                std::push_heap(newest.begin(), newest.end());
            } else if (limit > 0 && k < newest.front()) {
                std::pop_heap(newest.begin(), newest.end());
                newest.back() = k;
                std::push_heap(newest.begin(), newest.end());
            }
        }
        if (!r.done()) return failed(db_.error());
        std::sort(newest.begin(), newest.end());
    }

    // The hits, each read by its key.
    sqlite::Statement hit = db_.prepare(std::string("SELECT ") + kHitColumns + " FROM drives d" +
                                        kHitJoins + " WHERE d.machine = ? AND d.place = ?");
    if (!hit) return failed(db_.error());
    out.hits.reserve(newest.size());
    for (const HitKey& k : newest) {
        if (hit.bind(1, k.machine).bind(2, k.place).step())
            out.hits.push_back(hitOf(hit));
        else if (!hit.done())
            return failed(db_.error());
        hit.reset();
    }
    return out;
}

std::optional<DriveHistory> DriveIndex::history(std::string_view serialKey) {
    if (!db_.isOpen() || serialKey.empty()) return std::nullopt;
    std::optional<DriveHistory> h = historyOf(serialKey);
    if (!h) return h;
    std::vector<DriveHit> hits;
    if (h->lastFailure) hits.push_back(*h->lastFailure);
    if (h->lastErase) hits.push_back(*h->lastErase);
    if (const std::set<std::string> stale = verify(hits); !stale.empty()) {
        if (!resynchronize(stale)) return std::nullopt;
        h = historyOf(serialKey);
        if (!h) return h;
        // What the rows still do not hold as the database does is left out.
        if (h->lastFailure) {
            std::vector<DriveHit> one{*h->lastFailure};
            if (!verify(one).empty()) h->lastFailure.reset();
        }
        if (h->lastErase) {
            std::vector<DriveHit> one{*h->lastErase};
            if (!verify(one).empty()) h->lastErase.reset();
        }
    }
    return h;
}

std::optional<DriveHistory> DriveIndex::historyOf(std::string_view serialKey) {
    DriveHistory h;
    const auto last = [&](const std::string& also) -> std::optional<DriveHit> {
        sqlite::Statement s = db_.prepare(std::string("SELECT ") + kHitColumns + " FROM drives d" +
                                          kHitJoins + " WHERE d.serial_key = ? AND " + also +
                                          " ORDER BY d.at DESC, d.place DESC LIMIT 1");
        if (!s) {
            damaged_ = db_.damaged();
            return std::nullopt;
        }
        if (!s.bindBlob(1, serialKey).step()) {
            if (!s.done()) damaged_ = db_.damaged();
            return std::nullopt;
        }
        return hitOf(s);
    };
    h.lastFailure = last("d.result != 0");
    // A quick erase overwrites only part of a drive: it does not make a drive erased.
    h.lastErase = last(cformat("d.result = 0 AND d.job_kind IN (%d, %d) AND d.job != %d",
                               static_cast<int>(JobKind::Overwrite),
                               static_cast<int>(JobKind::SecurityErase), kJobQuickErase));
    return h;
}

}  // namespace mx40d
