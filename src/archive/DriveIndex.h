#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Sqlite.h"
#include "base/FileLock.h"
#include "protocol/Jobs.h"

// The station's drive index: one row for every record the machines' log databases hold, with
// the fields people look a drive up by (machine, place in the log database, number, date,
// job, port, result, capacity, and the drive texts, the source drive's too for a copy job).
// The log databases stay the source of truth: the index is derived from them, checked against
// them and rebuilt from them, and it never holds a record they do not.
//
// One SQLite file in the DATABASE folder, in WAL mode, so the monitor writes it while the
// tools read it. Texts are kept as the records store them (8-bit, trimmed) and found through a
// key folded for case over Latin-1. Every text a search is given is bound as a parameter.
namespace mx40d {

namespace driveindex {
inline constexpr const char* kFileName = "ORVANE_MX40D.DRIVES";
inline constexpr int kVersion = 1;
// The index's own mark in the file (PRAGMA application_id): "MX4D".
inline constexpr std::int32_t kApplicationId = 0x4D583444;
// A drive text folded for case over Latin-1, as the index keys it.
std::string foldKey(std::string_view text);
// The key a serial shown live in a port row (up to 24 characters) is found by: its first 20
// characters, as a record stores a serial, trimmed and folded.
std::string liveSerialKey(std::string_view serial);
// A fingerprint of a record's 256 bytes.
std::uint64_t digestOf(const std::uint8_t* record);
// A record's date as the index sorts it: YYYYMMDDhhmmss.
std::int64_t sortableDate(int year, int month, int day, int hour, int minute, int second);
}  // namespace driveindex

struct DriveHit;
namespace driveindex {
// How a hit reads: its date "YYYY-MM-DD hh:mm:ss", its job's name as the log list names it
// (a job that carries its own name by that name) and its result, "PASS" or "FAIL".
std::string dateText(std::int64_t at);
std::string jobText(const DriveHit& hit);
const char* resultText(const DriveHit& hit);
}  // namespace driveindex

// One indexed record.
struct DriveHit {
    std::string machineId;
    std::uint8_t kind = 0;  // '3' duplicator, '5' eraser
    std::uint64_t place = 0;
    std::uint32_t number = 0;
    std::int64_t at = 0;  // YYYYMMDDhhmmss
    int job = 0;
    int jobGroup = 0;
    int port = 0;
    int result = 0;
    std::uint64_t capacity = 0;
    int sectorSize = 0;
    std::uint32_t spentMs = 0;
    std::string model, firmware, serial;
    // A copy job's source drive, when the job's port-1 record is known.
    std::string sourceModel, sourceFirmware, sourceSerial;
    std::string customJobName;   // a job that carries its own name
    std::uint64_t jobFirst = 0;  // the place of its job's first record
    std::uint64_t digest = 0;    // of the record's 256 bytes (driveindex::digestOf)
    std::string station;         // the station that stored it, for a hit of the site's archive
    bool operator==(const DriveHit&) const = default;
};

struct DriveQuery {
    enum class Field { Serial, Model, Any };
    enum class Match { Exact, Prefix, Anywhere };
    enum class Result { Any, Pass, Fail };
    std::string text;  // empty: every drive
    Field field = Field::Serial;
    Match match = Match::Anywhere;
    std::string machineId;  // empty: every machine
    std::int64_t from = 0;  // YYYYMMDDhhmmss; 0: no first day
    std::int64_t to = 0;    // 0: no last day
    std::optional<JobKind> jobKind;
    Result result = Result::Any;
    int limit = 1000;  // the newest hits given
};

struct DriveSearchResult {
    bool ok = true;
    std::string error;
    std::vector<DriveHit> hits;  // newest first
    std::int64_t total = 0;      // hits in all
};

// What matters about a drive seen before: its last failed job and its last passed erase.
struct DriveHistory {
    std::optional<DriveHit> lastFailure;
    std::optional<DriveHit> lastErase;  // an overwrite of the whole drive, or its own erase
    bool operator==(const DriveHistory&) const = default;
};

// A machine whose log database the index follows.
struct IndexedMachine {
    std::string machineId;
    std::uint8_t kind = 0;
    std::filesystem::path database;
};

class MachineRegistry;
// The machines the registry knows that keep a job log (duplicators and erasers), each with its
// log database in `databaseFolder`.
std::vector<IndexedMachine> indexedMachines(const MachineRegistry& registry,
                                            const std::filesystem::path& databaseFolder);

class DriveIndex {
  public:
    // What the file under the index's name was found to be when it was opened.
    enum class Found { Ready, Missing, Damaged, Foreign, OtherVersion, Unfinished, Unusable };
    static const char* foundText(Found f);

    DriveIndex() = default;
    ~DriveIndex();
    DriveIndex(const DriveIndex&) = delete;
    DriveIndex& operator=(const DriveIndex&) = delete;

    // How the index is opened: by the monitor's worker, which owns it (it makes it again when
    // it is not fit to use), or by another connection or program, which uses it as it stands.
    enum class Mode { Own, Use };

    // What a long task has done; while `waiting`, another program writes the index.
    struct Progress {
        std::uint64_t done = 0;   // records indexed so far
        std::uint64_t total = 0;  // records to index
        bool waiting = false;
    };
    // Told the progress now and then, and every tenth of a second while another program
    // holds the writer's lock; false stops the task (no lock is waited for further, and what
    // a synchronization made so far is kept: the next one goes on from there). Without one,
    // a task never waits for another writer.
    using ProgressFn = std::function<bool(const Progress&)>;

    // Opens the index at `path`. Owning it, a file that is missing, damaged, another
    // program's or of another version is put aside (another program's, or a future
    // version's, under a name of its own; a damaged one removed) and an empty index made in
    // its place, to be filled by synchronize(); one left unfinished by a build that was cut
    // off is kept, and the next synchronization goes on with it. Using it, the file is opened
    // as it stands (an empty index made only where there is none), and found() says what it
    // is. False when no index can be used at all: error() says why.
    bool open(const std::filesystem::path& path, Mode mode = Mode::Own,
              const ProgressFn& progress = {});
    // Removes the index and makes it empty again (after it was found damaged in use).
    bool remake(const ProgressFn& progress = {});
    void close();
    bool isOpen() const { return db_.isOpen(); }
    Found found() const { return found_; }
    // Whether the index holds its rows as a finished build left them (synchronize() then
    // brings each machine up to date); false while it is being built.
    bool ready();
    const std::string& error() const { return error_; }
    // Whether the last failure found the index's file damaged.
    bool damaged() const { return damaged_; }
    // Whether the last failure was another program holding the writer's lock.
    bool writtenElsewhere() const { return writtenElsewhere_; }
    const std::filesystem::path& path() const { return path_; }

    // ---- Written (by one connection at a time among the monitor and the tools) ----
    // The writer's lock: a file beside the index, held while rows are written.
    static constexpr const char* kLockSuffix = "-lock";
    // Rows are not written when less than this would stay free on the index's disk (the
    // log databases come first).
    static constexpr std::uint64_t kDiskReserve = 256ull << 20;
    // What is free on the index's disk; the file system's own figure unless a test says.
    void setFreeSpaceProbe(std::function<std::uint64_t()> probe) { freeSpace_ = std::move(probe); }

    // Brings the index into line with the machines' log databases (and with every machine
    // the index holds rows of): a machine whose rows equal its database is left; one behind
    // is caught up; one ahead of its database (cut short) is cut back; any other difference
    // rebuilds that machine's rows. A fresh index gets its secondary keys after the rows.
    // False when the index cannot be written. `onlyThese` checks the machines given and no
    // other (a finished index only).
    bool synchronize(const std::vector<IndexedMachine>& machines, const ProgressFn& progress = {},
                     bool onlyThese = false);
    // Adds the records stored since a machine's last row, read back from its database (a
    // machine the index has no rows of is read whole). Quick where the last row still holds
    // its database's record; any other difference checks the machine as synchronize() does.
    bool catchUp(const std::vector<IndexedMachine>& machines, const ProgressFn& progress = {});

    // ---- Searched (a worker's thread) ----
    // The drives the query asks for. Each hit is read back from its log database first: a row
    // the database does not hold (it changed since the index was checked) is never given;
    // its machine's rows are brought into line and the search made again.
    DriveSearchResult search(const DriveQuery& query);
    // The last failed job and the last passed erase of the drive whose serial has `key`.
    std::optional<DriveHistory> history(std::string_view serialKey);
    // Copies what the write-ahead log holds into the index's file, as far as no reader
    // still needs it.
    bool checkpoint();
    // How long a statement waits for SQLite's own lock (a reader's checkpoint, another
    // connection's recovery) before it fails as busy.
    static constexpr int kBusyWaitMs = 10000;
    // Asked now and then during long statements (a build's keys, a search that reads every
    // row): true ends the statement, which fails.
    void setStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }
    // Every row of one machine as the index holds it, by place, unchecked.
    std::vector<DriveHit> rowsOf(const std::string& machineId);
    // Rows the index holds of one machine (all when empty).
    std::int64_t rowCount(const std::string& machineId = {});

  private:
    // What the writer knows of a machine's last row, to group its jobs.
    struct Tail {
        std::uint64_t place = 0;
        int jobGroup = -1;
        std::uint64_t jobFirst = 0;
        int job = 0;
        std::int64_t sourcePlace = -1;  // a copy job's source row, when it is stored
    };
    bool makeSchema(bool withSecondaryIndexes);
    bool secondaryIndexes();
    bool setState(const char* state);
    std::int64_t machineKey(const std::string& machineId, std::uint8_t kind);
    std::int64_t textKey(std::string_view text);
    // Forgets the keys of machines and texts it holds (after a transaction it had to undo,
    // which may have made some of them).
    void forget();
    bool insertRecord(std::int64_t machine, std::uint64_t place, std::uint8_t kind,
                      const std::uint8_t* record, Tail& tail);
    std::optional<Tail> tailOf(std::int64_t machine, std::uint64_t place);
    // Compares a machine's rows with its database, cutting them back or clearing them where
    // they differ: the rows from `from` on are to be made from the database's `inFile`.
    bool checkMachine(const IndexedMachine& m, std::uint64_t& from, std::uint64_t& inFile);
    // Checks one machine (quick: only whether records were added since its last row) and
    // adds what its database holds past its rows.
    bool bringInLine(const IndexedMachine& m, bool quick, Progress& progress,
                     const ProgressFn& report);
    // Takes the writer's lock (waiting while `report` lets it); the index's file opened
    // again when another program has replaced it meanwhile.
    bool takeWriter(Progress& progress, const ProgressFn& report);
    // Whether `records` more rows leave the disk its reserve.
    bool roomFor(std::uint64_t records);
    bool openFile();
    struct WriterHold;
    bool indexDatabase(std::int64_t machine, const IndexedMachine& m, std::uint64_t from,
                       Progress& progress, const ProgressFn& report);
    bool fail(const char* what);
    DriveSearchResult find(const DriveQuery& query);
    std::optional<DriveHistory> historyOf(std::string_view serialKey);
    // Drops the hits whose rows differ from their databases: the machines of those.
    std::set<std::string> verify(std::vector<DriveHit>& hits);
    bool resynchronize(const std::set<std::string>& machineIds);
    // The statements of the writer, prepared once.
    struct Statements {
        sqlite::Statement insert, tail, sourceUpdate, textAdd, textGet;
    };
    Statements& statements();

    sqlite::Database db_;
    std::unique_ptr<Statements> statements_;
    std::filesystem::path path_;
    Found found_ = Found::Missing;
    std::string error_;
    bool damaged_ = false;
    bool writtenElsewhere_ = false;
    FileLock writer_;
    std::uint64_t fileId_ = 0;  // the inode of the file opened
    std::function<std::uint64_t()> freeSpace_;
    std::function<bool()> stop_;
    static int stopHandler(void* self);
    std::map<std::string, std::int64_t> machines_;
    std::map<std::string, std::int64_t, std::less<>> texts_;
};

}  // namespace mx40d
