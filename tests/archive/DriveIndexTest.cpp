// The drive index over log databases made for each case: its rows against the records, its
// rebuilds, and its searches.
#include "archive/DriveIndex.h"

#include "archive/IndexWorker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/FileLock.h"
#include "base/MachineFiles.h"
#include "store/LogDatabase.h"
#include "support/Fixtures.h"
#include "support/IndexCheck.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;

namespace {

LogRecord drive(std::uint8_t kind, std::uint8_t group, std::uint16_t port,
                const std::string& serial, std::uint8_t job, std::uint8_t result = 0,
                LogDate date = {26, 12, 10, 8, 0, 0}) {
    LogRecord r = logRecord(kind, group, port, date, result);
    r.setSerialNo(serial);
    r.setModel("DRV " + serial.substr(0, 3));
    r.setJobCode(job);
    return r;
}

class Index : public ::testing::Test {
  protected:
    fs::path db(const std::string& id) const { return machinefiles::logDatabase(dir.root(), id); }
    fs::path indexPath() const { return dir.root() / driveindex::kFileName; }
    IndexedMachine machine(const std::string& id, std::uint8_t kind = kDuplicatorKind) const {
        return {id, kind, db(id)};
    }
    ::testing::AssertionResult equalsDatabase(DriveIndex& index, const std::string& id,
                                              std::uint8_t kind = kDuplicatorKind) {
        return indexEqualsDatabase(index, db(id), id, kind);
    }
    TempFolder dir;
};

}  // namespace

TEST_F(Index, RowsEqualTheRecordsAndFollowTheirDatabases) {
    std::vector<LogRecord> a, b;
    for (int i = 0; i < 30; ++i)
        a.push_back(drive(kDuplicatorKind, static_cast<std::uint8_t>(i / 5),
                          static_cast<std::uint16_t>(1 + i % 5), "SA" + std::to_string(i), 1));
    for (int i = 0; i < 12; ++i)
        b.push_back(drive(kEraserKind, 1, static_cast<std::uint16_t>(1 + i),
                          "SB" + std::to_string(i), 6, i % 4 == 0 ? 0x31 : 0));
    writeLogDatabase(db("DUP-A"), a);
    writeLogDatabase(db("ERA-B"), b);
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    EXPECT_EQ(index.found(), DriveIndex::Found::Missing);
    ASSERT_TRUE(index.synchronize({machine("DUP-A"), machine("ERA-B", kEraserKind)}));
    EXPECT_TRUE(index.ready());
    EXPECT_TRUE(equalsDatabase(index, "DUP-A"));
    EXPECT_TRUE(equalsDatabase(index, "ERA-B", kEraserKind));

    // Records stored one by one, as the controller stores them: added by the catch-up.
    for (int i = 30; i < 40; ++i) {
        const LogRecord r = drive(kDuplicatorKind, 9, static_cast<std::uint16_t>(1 + i % 5),
                                  "SA" + std::to_string(i), 1);
        ASSERT_EQ(append_LogRecord(db("DUP-A"), r.data(), kLogRecordSize), DatabaseResult::Pass);
    }
    EXPECT_EQ(index.rowCount("DUP-A"), 30);
    ASSERT_TRUE(index.catchUp({machine("DUP-A")}));
    EXPECT_TRUE(equalsDatabase(index, "DUP-A"));

    // The database cut short: the index is ahead of it and follows it back; a record
    // rewritten in the middle... only where its end differs; stored again: caught up.
    fs::resize_file(db("DUP-A"), logdb::kHeaderSize + 25 * kLogRecordSize);
    ASSERT_TRUE(index.synchronize({machine("DUP-A"), machine("ERA-B", kEraserKind)}));
    EXPECT_TRUE(equalsDatabase(index, "DUP-A"));
    for (int i = 25; i < 33; ++i) {
        const LogRecord r = drive(kDuplicatorKind, 11, 2, "SC" + std::to_string(i), 1);
        ASSERT_EQ(append_LogRecord(db("DUP-A"), r.data(), kLogRecordSize), DatabaseResult::Pass);
    }
    ASSERT_TRUE(index.synchronize({machine("DUP-A"), machine("ERA-B", kEraserKind)}));
    EXPECT_TRUE(equalsDatabase(index, "DUP-A"));
    // Another database under the name, as long as the rows: its rows are made again.
    std::vector<LogRecord> other;
    for (int i = 0; i < 33; ++i)
        other.push_back(drive(kDuplicatorKind, 3, 2, "SD" + std::to_string(i), 2));
    writeLogDatabase(db("DUP-A"), other);
    ASSERT_TRUE(index.synchronize({machine("DUP-A"), machine("ERA-B", kEraserKind)}));
    EXPECT_TRUE(equalsDatabase(index, "DUP-A"));
    // A database removed: none of its rows stay.
    fs::remove(db("ERA-B"));
    ASSERT_TRUE(index.synchronize({machine("DUP-A")}));
    EXPECT_EQ(index.rowCount("ERA-B"), 0);
}

// A machine whose counter restarts holds two records of each number; both are kept apart by
// their places, and both are found.
TEST_F(Index, ACounterResetKeepsRecordsOfOneNumberApart) {
    std::vector<LogRecord> records;
    for (std::uint32_t n = 1; n <= 5; ++n) {
        LogRecord r = drive(kDuplicatorKind, 1, 2, "BEFORE" + std::to_string(n), 1);
        r.setIndexNo(n);
        records.push_back(r);
    }
    for (std::uint32_t n = 1; n <= 3; ++n) {
        LogRecord r = drive(kDuplicatorKind, 2, 2, "AFTER" + std::to_string(n), 1);
        r.setIndexNo(n);
        records.push_back(r);
    }
    writeLogDatabase(db("M"), records);
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    ASSERT_TRUE(index.synchronize({machine("M")}));
    EXPECT_TRUE(equalsDatabase(index, "M"));
    const std::vector<DriveHit> rows = index.rowsOf("M");
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].number, 1u);
    EXPECT_EQ(rows[5].number, 1u);
    EXPECT_EQ(rows[0].serial, "BEFORE1");
    EXPECT_EQ(rows[5].serial, "AFTER1");
}

// An index that is deleted, damaged, another program's, of a later version, left unfinished
// by a rebuild that was cut off, or behind its databases, is made again and equals them;
// nothing that is not the index's own is removed.
TEST_F(Index, AnIndexUnfitToUseIsMadeAgainAndEqual) {
    std::vector<LogRecord> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(drive(kDuplicatorKind, static_cast<std::uint8_t>(i / 4),
                                static_cast<std::uint16_t>(1 + i % 4), "S" + std::to_string(i), 3));
    writeLogDatabase(db("M"), records);
    const auto build = [&] {
        DriveIndex index;
        ASSERT_TRUE(index.open(indexPath()));
        ASSERT_TRUE(index.synchronize({machine("M")}));
    };
    const auto sqliteFile = [&](const std::string& sql) {
        std::string out;
        bool ok = false;
        out = runCommand("sqlite3 " + indexPath().string() + " \"" + sql + "\" 2>&1", &ok);
        ASSERT_TRUE(ok) << out;
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
        DriveIndex::Found found;
        const char* keptAs;  // the file put aside, or null
    };
    const Case cases[] = {
        {"deleted", [&] { fs::remove(indexPath()); }, DriveIndex::Found::Missing, nullptr},
        {"emptied", [&] { fs::resize_file(indexPath(), 0); }, DriveIndex::Found::Missing, nullptr},
        {"not a database", [&] { writeFile(indexPath(), std::string(5000, 'x')); },
         DriveIndex::Found::Foreign, ".foreign-"},
        {"another program's",
         [&] {
             fs::remove(indexPath());
             sqliteFile("CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine');");
         },
         DriveIndex::Found::Foreign, ".foreign-"},
        {"of a later version", [&] { sqliteFile("PRAGMA user_version = 9;"); },
         DriveIndex::Found::OtherVersion, ".newer-"},
        {"left unfinished", [&] { sqliteFile("UPDATE meta SET value = 'building';"); },
         DriveIndex::Found::Unfinished, nullptr},
        {"damaged",
         [&] {
             // Its pages spoilt behind its header: the index's own, but unreadable.
             std::fstream f(indexPath(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096);
             const std::string junk(20000, static_cast<char>(0xA5));
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         DriveIndex::Found::Damaged, nullptr},
        {"behind", [&] { sqliteFile("DELETE FROM drives WHERE place >= 17;"); },
         DriveIndex::Found::Ready, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        c.spoil();
        DriveIndex index;
        ASSERT_TRUE(index.open(indexPath())) << index.error();
        EXPECT_EQ(index.found(), c.found);
        ASSERT_TRUE(index.synchronize({machine("M")})) << index.error();
        EXPECT_TRUE(equalsDatabase(index, "M"));
        bool aside = false;
        for (const auto& e : fs::directory_iterator(dir.root()))
            if (c.keptAs != nullptr &&
                e.path().filename().string().find(c.keptAs) != std::string::npos) {
                aside = true;
                fs::remove(e.path());
            }
        EXPECT_EQ(aside, c.keptAs != nullptr);
    }
}

// Serials and models found exactly, by their beginning or anywhere, whatever their case,
// Latin-1 letters too; a search text of any content is a text, never SQL.
TEST_F(Index, SearchesFindDrivesByTheirTexts) {
    const LogDate day1{26, 12, 10, 8, 0, 0}, day2{26, 12, 11, 9, 30, 0};
    writeLogDatabase(db("DUP"), {drive(kDuplicatorKind, 1, 1, "WD-ABC123", 1, 0, day1),
                                 drive(kDuplicatorKind, 1, 2, "wd-abc999", 1, 0x21, day1),
                                 drive(kDuplicatorKind, 2, 2, "XABC1", 2, 0, day2),
                                 drive(kDuplicatorKind, 3, 3, "\xC9T\xC9-42", 1, 0, day2),
                                 drive(kDuplicatorKind, 4, 4, "100%_'\"", 1, 0, day2)});
    writeLogDatabase(db("ERA"), {drive(kEraserKind, 1, 1, "WD-ABC123", 6, 0, day2)});
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    ASSERT_TRUE(index.synchronize({machine("DUP"), machine("ERA", kEraserKind)}));
    using F = DriveQuery::Field;
    using M = DriveQuery::Match;
    struct Case {
        const char* text;
        F field;
        M match;
        std::vector<std::string> serials;  // newest first; at one time, by machine, then place
    };
    const Case cases[] = {
        {"wd-abc123", F::Serial, M::Exact, {"WD-ABC123", "WD-ABC123"}},
        {"WD-ABC", F::Serial, M::Prefix, {"WD-ABC123", "wd-abc999", "WD-ABC123"}},
        {"abc", F::Serial, M::Anywhere, {"XABC1", "WD-ABC123", "wd-abc999", "WD-ABC123"}},
        {"\xE9t\xE9", F::Serial, M::Prefix, {"\xC9T\xC9-42"}},
        {"ABC1", F::Serial, M::Exact, {}},
        {"%", F::Serial, M::Anywhere, {"100%_'\""}},
        {"_", F::Serial, M::Anywhere, {"100%_'\""}},
        {"'\"", F::Serial, M::Anywhere, {"100%_'\""}},
        {"' OR 1=1 --", F::Serial, M::Anywhere, {}},
        {"*", F::Serial, M::Anywhere, {}},
        {"drv xab", F::Model, M::Exact, {"XABC1"}},
        {"drv wd", F::Any, M::Prefix, {"WD-ABC123", "wd-abc999", "WD-ABC123"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DriveQuery q;
        q.text = c.text;
        q.field = c.field;
        q.match = c.match;
        const DriveSearchResult r = index.search(q);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<std::string> got;
        for (const DriveHit& h : r.hits)
            got.push_back(h.serial);
        EXPECT_EQ(got, c.serials);
        EXPECT_EQ(r.total, static_cast<std::int64_t>(c.serials.size()));
    }
    // A NUL inside the text is part of it; a text of 10,000 characters finds nothing.
    DriveQuery nul;
    nul.text = std::string("AB\0C", 4);
    EXPECT_EQ(index.search(nul).total, 0);
    DriveQuery longText;
    longText.text = std::string(10000, 'A');
    EXPECT_TRUE(index.search(longText).ok);
    EXPECT_EQ(index.search(longText).total, 0);
    // Filters: machine, days, job kind, result; and the newest hits only, with the count.
    DriveQuery q;
    q.text = "abc";
    q.machineId = "DUP";
    q.from = driveindex::sortableDate(2026, 12, 11, 0, 0, 0);
    EXPECT_EQ(index.search(q).total, 1);
    q = {};
    q.jobKind = JobKind::Overwrite;
    EXPECT_EQ(index.search(q).total, 1);
    q = {};
    q.result = DriveQuery::Result::Fail;
    ASSERT_EQ(index.search(q).hits.size(), 1u);
    EXPECT_EQ(index.search(q).hits[0].serial, "wd-abc999");
    q = {};
    q.limit = 2;
    const DriveSearchResult newest = index.search(q);
    EXPECT_EQ(newest.total, 6);
    ASSERT_EQ(newest.hits.size(), 2u);
    EXPECT_EQ(newest.hits[0].at, driveindex::sortableDate(2026, 12, 11, 9, 30, 0));
}

// A copy job's rows name its source drive, whichever of them the machine stored first; a
// drive's history holds its last failed job and its last passed erase.
TEST_F(Index, CopyJobsNameTheirSourceAndDrivesTheirHistory) {
    const LogDate d1{26, 12, 10, 8, 0, 0}, d2{26, 12, 10, 9, 0, 0}, d3{26, 12, 11, 9, 0, 0};
    writeLogDatabase(db("DUP"), {drive(kDuplicatorKind, 1, 1, "SRC-1", 1, 0, d1),
                                 drive(kDuplicatorKind, 1, 2, "TGT-1", 1, 0, d1),
                                 drive(kDuplicatorKind, 2, 2, "TGT-2", 1, 0x21, d2),
                                 drive(kDuplicatorKind, 2, 1, "SRC-2", 1, 0, d2),
                                 drive(kDuplicatorKind, 2, 3, "TGT-3", 1, 0, d2)});
    writeLogDatabase(db("ERA"), {drive(kEraserKind, 1, 1, "TGT-2", 6, 0, d3),
                                 drive(kEraserKind, 2, 1, "TGT-3", 5, 0x31, d3)});
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    ASSERT_TRUE(index.synchronize({machine("DUP"), machine("ERA", kEraserKind)}));
    const std::vector<DriveHit> rows = index.rowsOf("DUP");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].sourceSerial, "SRC-1");
    EXPECT_EQ(rows[2].sourceSerial, "SRC-2");  // stored before its source
    EXPECT_EQ(rows[4].sourceSerial, "SRC-2");
    EXPECT_EQ(rows[0].sourceSerial, "");
    const auto h2 = index.history(driveindex::foldKey("tgt-2"));
    ASSERT_TRUE(h2);
    ASSERT_TRUE(h2->lastFailure);
    EXPECT_EQ(h2->lastFailure->machineId, "DUP");
    ASSERT_TRUE(h2->lastErase);
    EXPECT_EQ(h2->lastErase->machineId, "ERA");
    const auto h3 = index.history(driveindex::liveSerialKey("  tgt-3" + std::string(20, ' ')));
    ASSERT_TRUE(h3);
    ASSERT_TRUE(h3->lastFailure);
    EXPECT_EQ(h3->lastFailure->machineId, "ERA");
    EXPECT_FALSE(h3->lastErase);
    EXPECT_EQ(index.history(driveindex::foldKey("NEVER")), DriveHistory{});
    // A live serial holds up to 24 characters; a record keeps 20.
    EXPECT_EQ(driveindex::liveSerialKey("ABCDEFGHIJKLMNOPQRSTUVWX"), "abcdefghijklmnopqrst");
}

// One writer at a time among the monitor and the tools: another program holding the writer's
// lock is waited for only as long as the caller lets it, and says so; two connections that
// build a fresh index at once build it once, and equal to the databases. A disk that would
// keep less than the reserve for the log databases gets no rows; a later catch-up adds them.
TEST_F(Index, OneWriterAtATimeAndNoneOnAFullDisk) {
    std::vector<LogRecord> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(drive(kDuplicatorKind, static_cast<std::uint8_t>(i / 7),
                                static_cast<std::uint16_t>(1 + i % 7), "L" + std::to_string(i), 1));
    writeLogDatabase(db("M"), records);
    writeLogDatabase(db("N"), {drive(kEraserKind, 1, 1, "E1", 6)});
    const std::vector<IndexedMachine> both{machine("M"), machine("N", kEraserKind)};
    {
        DriveIndex a, b;
        ASSERT_TRUE(a.open(indexPath(), DriveIndex::Mode::Own));
        ASSERT_TRUE(b.open(indexPath(), DriveIndex::Mode::Use));
        const auto waitAlways = [](const DriveIndex::Progress&) { return true; };
        auto other =
            std::async(std::launch::async, [&] { return b.synchronize(both, waitAlways); });
        EXPECT_TRUE(a.synchronize(both, waitAlways)) << a.error();
        EXPECT_TRUE(other.get()) << b.error();
        EXPECT_TRUE(a.ready());
        EXPECT_TRUE(equalsDatabase(a, "M"));
        EXPECT_TRUE(equalsDatabase(b, "N", kEraserKind));
    }

    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    const LogRecord r = drive(kDuplicatorKind, 200, 2, "A2", 1);
    ASSERT_EQ(append_LogRecord(db("M"), r.data(), kLogRecordSize), DatabaseResult::Pass);
    FileLock held;
    ASSERT_TRUE(held.tryLock(indexPath().string() + DriveIndex::kLockSuffix));
    // Not waited for.
    EXPECT_FALSE(index.catchUp({machine("M")}));
    EXPECT_TRUE(index.writtenElsewhere());
    EXPECT_NE(index.error().find("another program is writing"), std::string::npos);
    // Waited for, until the other program lets go.
    int waits = 0;
    EXPECT_TRUE(index.catchUp({machine("M")}, [&](const DriveIndex::Progress& p) {
        if (p.waiting && ++waits == 2) held.unlock();
        return true;
    })) << index.error();
    EXPECT_GE(waits, 2);
    EXPECT_TRUE(equalsDatabase(index, "M"));

    // The disk nearly full: nothing written, and said why; room again: caught up.
    std::uint64_t free = DriveIndex::kDiskReserve;
    index.setFreeSpaceProbe([&] { return free; });
    const LogRecord r2 = drive(kDuplicatorKind, 201, 3, "A3", 1);
    ASSERT_EQ(append_LogRecord(db("M"), r2.data(), kLogRecordSize), DatabaseResult::Pass);
    EXPECT_FALSE(index.catchUp({machine("M")}));
    EXPECT_NE(index.error().find("MiB free"), std::string::npos) << index.error();
    EXPECT_EQ(index.rowCount("M"), 3001);
    free = 100ull << 30;
    EXPECT_TRUE(index.catchUp({machine("M")})) << index.error();
    EXPECT_TRUE(equalsDatabase(index, "M"));
}

// A batch that fails part-way is undone whole: the keys of the texts it made are forgotten with
// it, so the rows written after it name the texts their records hold.
TEST_F(Index, ABatchUndoneLeavesNoWrongTexts) {
    std::vector<LogRecord> records;
    for (int i = 0; i < 6; ++i) {
        LogRecord r = drive(kDuplicatorKind, 1, static_cast<std::uint16_t>(1 + i),
                            i == 4 ? "BOOM" : "S" + std::to_string(i), 1);
        r.setModel(i < 3 ? "MODEL-OLD" : "MODEL-X" + std::to_string(i));
        records.push_back(r);
    }
    writeLogDatabase(db("M"), {records[0], records[1], records[2]});
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    ASSERT_TRUE(index.synchronize({machine("M")}));
    // Another program's trigger stands for a write that fails in the middle of a batch.
    sqlite::Database other;
    ASSERT_TRUE(other.open(indexPath()));
    ASSERT_TRUE(
        other.exec("CREATE TRIGGER boom BEFORE INSERT ON drives"
                   " WHEN CAST(NEW.serial AS TEXT) = 'BOOM'"
                   " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    for (std::size_t i = 3; i < records.size(); ++i)
        ASSERT_EQ(append_LogRecord(db("M"), records[i].data(), kLogRecordSize),
                  DatabaseResult::Pass);
    EXPECT_FALSE(index.catchUp({machine("M")}));
    EXPECT_EQ(index.rowCount("M"), 3);
    // Texts made by others take the numbers the undone batch had used.
    ASSERT_TRUE(
        other.exec("DROP TRIGGER boom;"
                   "INSERT INTO texts(text, key) VALUES('OTHER-1', 'other-1'),"
                   "('OTHER-2', 'other-2'), ('OTHER-3', 'other-3');"));
    ASSERT_TRUE(index.catchUp({machine("M")})) << index.error();
    EXPECT_TRUE(equalsDatabase(index, "M"));
    DriveQuery q;
    q.text = "MODEL-X3";
    q.field = DriveQuery::Field::Model;
    q.match = DriveQuery::Match::Exact;
    const DriveSearchResult r = index.search(q);
    ASSERT_EQ(r.total, 1);
    EXPECT_EQ(r.hits[0].serial, "S3");
    EXPECT_EQ(r.hits[0].model, "MODEL-X3");
}

// A file whose header is sound but whose rows are spoilt opens as ready; the first request
// that reads the spoilt pages finds it damaged, and the monitor's worker makes it again.
TEST_F(Index, DamageFoundInUseMakesTheIndexAgain) {
    std::vector<LogRecord> records;
    for (int i = 0; i < 4000; ++i)
        records.push_back(drive(kDuplicatorKind, static_cast<std::uint8_t>(i / 5),
                                static_cast<std::uint16_t>(1 + i % 5), "D" + std::to_string(i), 1));
    writeLogDatabase(db("M"), records);
    {
        DriveIndex index;
        ASSERT_TRUE(index.open(indexPath()));
        ASSERT_TRUE(index.synchronize({machine("M")}));
    }
    const std::uintmax_t size = fs::file_size(indexPath());
    ASSERT_GT(size, 200000u);
    {
        std::fstream f(indexPath(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size / 2));
        const std::string junk(size / 4, static_cast<char>(0xA5));
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    IndexWorker worker(indexPath(), DriveIndex::Mode::Own);
    std::promise<void> synced;
    worker.synchronize({machine("M")}, false, [&] { synced.set_value(); });
    synced.get_future().wait();
    std::promise<DriveSearchResult> found;
    worker.search(DriveQuery{}, [&](DriveSearchResult res) { found.set_value(std::move(res)); });
    (void)found.get_future().get();
    // The request after the damage is answered by the index made again.
    std::promise<DriveSearchResult> again;
    DriveQuery q;
    q.text = "D3999";
    q.match = DriveQuery::Match::Exact;
    worker.search(q, [&](DriveSearchResult res) { again.set_value(std::move(res)); });
    const DriveSearchResult res = again.get_future().get();
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.total, 1);
    EXPECT_TRUE(worker.status().synchronized) << worker.status().error;
    DriveIndex check;
    ASSERT_TRUE(check.open(indexPath(), DriveIndex::Mode::Use));
    EXPECT_TRUE(equalsDatabase(check, "M"));
    bool ok = false;
    const std::string verdict =
        runCommand("sqlite3 " + indexPath().string() + " 'PRAGMA quick_check' 2>&1", &ok);
    EXPECT_EQ(verdict, "ok\n");
}

// A database changed under the index since it was checked: a search never gives a record the
// database does not hold; the machine's rows are brought into line and the search made again.
TEST_F(Index, ASearchGivesOnlyWhatTheDatabasesHold) {
    std::vector<LogRecord> before, after;
    for (int i = 0; i < 10; ++i) {
        before.push_back(drive(kDuplicatorKind, 1, static_cast<std::uint16_t>(1 + i),
                               "OLD" + std::to_string(i), 1, 0x21));
        after.push_back(drive(kDuplicatorKind, 1, static_cast<std::uint16_t>(1 + i),
                              "NEW" + std::to_string(i), 1));
    }
    writeLogDatabase(db("M"), before);
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath()));
    ASSERT_TRUE(index.synchronize({machine("M")}));
    // Rewritten in place, as long as before; then cut short.
    writeLogDatabase(db("M"), after);
    DriveQuery q;
    q.text = "old";
    DriveSearchResult r = index.search(q);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.hits.empty());
    EXPECT_EQ(r.total, 0);
    EXPECT_FALSE(index.history(driveindex::foldKey("OLD3"))->lastFailure);
    EXPECT_TRUE(equalsDatabase(index, "M"));
    fs::resize_file(db("M"), logdb::kHeaderSize + 4 * kLogRecordSize);
    q.text = "new";
    r = index.search(q);
    EXPECT_EQ(r.total, 4);
    EXPECT_EQ(r.hits.size(), 4u);
    EXPECT_TRUE(equalsDatabase(index, "M"));
}

// The worker checks the index and answers searches and histories on its own thread, on a
// connection of its own.
TEST_F(Index, TheWorkerSynchronizesAndAnswers) {
    writeLogDatabase(db("M"), {drive(kDuplicatorKind, 1, 1, "W-1", 1),
                               drive(kDuplicatorKind, 1, 2, "W-2", 1, 0x21)});
    IndexWorker worker(indexPath(), DriveIndex::Mode::Own);
    std::promise<void> synced;
    worker.synchronize({machine("M")}, false, [&] { synced.set_value(); });
    synced.get_future().wait();
    EXPECT_TRUE(worker.status().synchronized) << worker.status().error;
    EXPECT_EQ(worker.status().progress.total, 2u);

    // A record stored and caught up with is found by the next search.
    const LogRecord r = drive(kDuplicatorKind, 2, 1, "W-3", 1);
    ASSERT_EQ(append_LogRecord(db("M"), r.data(), kLogRecordSize), DatabaseResult::Pass);
    std::promise<void> added;
    worker.catchUp({machine("M")}, [&] { added.set_value(); });
    added.get_future().wait();
    std::promise<DriveSearchResult> found;
    DriveQuery q;
    q.text = "w-";
    q.match = DriveQuery::Match::Prefix;
    worker.search(q, [&](DriveSearchResult res) { found.set_value(std::move(res)); });
    const DriveSearchResult res = found.get_future().get();
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.total, 3);
    std::promise<std::optional<DriveHistory>> history;
    worker.history(driveindex::liveSerialKey("w-2"),
                   [&](std::optional<DriveHistory> h) { history.set_value(std::move(h)); });
    const std::optional<DriveHistory> h = history.get_future().get();
    ASSERT_TRUE(h && h->lastFailure);
    EXPECT_EQ(h->lastFailure->port, 2);
}
