// The site archive on a PostgreSQL server the test starts itself: its schema and roles, and
// every record of every station's log databases held exactly once, byte for byte, whatever
// the stations, the machines and the server do.
#include "archive/SiteArchive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/MachineFiles.h"
#include "base/Text.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"
#include "support/Fixtures.h"
#include "support/LogFixtures.h"
#include "support/PgServer.h"

extern char** environ;

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;

namespace {

PgServer& server() {
    static PgServer s;
    return s;
}

LogRecord record(const std::string& serial, std::uint32_t number, std::uint8_t group,
                 std::uint8_t second = 0) {
    LogRecord r = logRecord(kEraserKind, group, static_cast<std::uint16_t>(1 + number % 8),
                            {26, 12, 1, 10, static_cast<std::uint8_t>(number % 60), second});
    r.setJobCode(6);
    r.setIndexNo(number);
    r.setSerialNo(serial);
    return r;
}

// A station's work folder: its DATABASE folder, a registry naming the machines, and their
// log databases.
struct Station {
    fs::path work;
    fs::path database() const { return work / "DATABASE"; }
    void machines(const std::vector<std::string>& ids) const {
        fs::create_directories(database());
        MachineRegistry registry;
        ASSERT_EQ(registry.create(database() / kRegistryFile), DatabaseResult::Pass);
        for (const std::string& id : ids) {
            MachineInfo info = logMachine(id, kEraserKind);
            int index = 0;
            ASSERT_TRUE(registry.add(info, index));
        }
    }
    fs::path log(const std::string& id) const { return machinefiles::logDatabase(database(), id); }
    void append(const std::string& id, const std::vector<LogRecord>& records) const {
        if (!fs::exists(log(id))) {
            ASSERT_TRUE(create_LogDatabase(log(id)));
        }
        for (const LogRecord& r : records)
            ASSERT_EQ(append_LogRecord(log(id), r.data(), kLogRecordSize), DatabaseResult::Pass);
    }
};

class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server().ok()) << server().error();
        static int n = 0;
        db = "site" + std::to_string(++n);
        bool ok = false;
        const std::string out = server().psql("CREATE DATABASE " + db + ";", &ok);
        ASSERT_TRUE(ok) << out;
        SiteArchive owner;
        ASSERT_TRUE(owner.connect(conninfo())) << owner.error();
        ASSERT_TRUE(owner.init()) << owner.error();
        server().psql(
            "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'station1') THEN "
            "CREATE ROLE station1 LOGIN IN ROLE mx40d_station; CREATE ROLE auditor1 LOGIN IN ROLE "
            "mx40d_auditor; END IF; END $$;");
    }
    std::string conninfo(const std::string& user = "postgres") const {
        return server().conninfo(user, db);
    }
    // Pushes a station's folder as the station role; the counts.
    SiteArchive::Pushed push(const Station& s, const std::string& name, bool* ok = nullptr,
                             int timeoutMs = 30000) {
        SiteArchive a(timeoutMs);
        SiteArchive::Pushed pushed;
        bool good = a.connect(conninfo("station1"));
        std::optional<std::int64_t> id;
        if (good) id = a.station(name, StationDetails{});
        good = good && id && a.pushFolder(*id, s.database(), DutyLog{}, pushed);
        if (ok != nullptr)
            *ok = good;
        else
            EXPECT_TRUE(good) << name << ": " << a.error();
        return pushed;
    }
    // Every record the archive holds, by machine, as bytes; each once.
    std::map<std::string, std::multiset<std::string>> held() {
        bool ok = false;
        const std::string out =
            server().psql("SELECT machine_id || ' ' || encode(bytes, 'hex') FROM mx40d.records;",
                          &ok, "auditor1", db);
        EXPECT_TRUE(ok) << out;
        std::map<std::string, std::multiset<std::string>> m;
        std::istringstream lines(out);
        std::string id, hex;
        while (lines >> id >> hex)
            m[id].insert(hex);
        return m;
    }
    static std::string hexOf(const LogRecord& r) {
        std::string out;
        for (const std::uint8_t b : r.bytes())
            out += cformat("%02x", b);
        return out;
    }
    // The records of the stations' databases, each distinct one once.
    static std::map<std::string, std::multiset<std::string>> wanted(
        const std::vector<std::pair<Station, std::vector<std::string>>>& stations) {
        std::map<std::string, std::set<std::string>> distinct;
        for (const auto& [s, ids] : stations)
            for (const std::string& id : ids) {
                const LogFile f = read_LogFile(s.log(id), kEraserKind);
                for (const LogRecord& r : f.records)
                    distinct[id].insert(hexOf(r));
            }
        std::map<std::string, std::multiset<std::string>> out;
        for (const auto& [id, set] : distinct)
            out[id] = std::multiset<std::string>(set.begin(), set.end());
        return out;
    }

    TempFolder dir;
    std::string db;
};

}  // namespace

// The schema as init makes it: its version, its roles' rights (a station adds and reads, an
// auditor reads, neither changes a row), and refusals for a newer schema, another program's
// schema and a server that is not there.
TEST_F(Archive, TheSchemaAndItsRoles) {
    SiteArchive owner;
    ASSERT_TRUE(owner.connect(conninfo()));
    EXPECT_EQ(owner.schemaVersion(), SiteArchive::knownVersion());
    EXPECT_FALSE(owner.init());
    EXPECT_NE(owner.error().find("there already"), std::string::npos) << owner.error();
    EXPECT_TRUE(owner.migrate()) << owner.error();

    Station a{dir.root() / "a"};
    a.machines({"ERA-1"});
    a.append("ERA-1", {record("S1", 1, 1), record("S2", 2, 1)});
    EXPECT_EQ(push(a, "A").added, 2u);
    struct Case {
        const char* user;
        const char* sql;
        bool allowed;
    };
    const Case cases[] = {
        {"station1", "SELECT count(*) FROM mx40d.records;", true},
        {"station1", "UPDATE mx40d.records SET result = 1;", false},
        {"station1", "DELETE FROM mx40d.holdings;", false},
        {"station1", "DELETE FROM mx40d.records;", false},
        {"station1", "TRUNCATE mx40d.records;", false},
        {"station1", "UPDATE mx40d.meta SET value = '0';", false},
        {"auditor1", "SELECT count(*) FROM mx40d.records;", true},
        {"auditor1", "INSERT INTO mx40d.stations (name) VALUES ('X');", false},
        {"auditor1", "DELETE FROM mx40d.stations;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
        bool ok = false;
        const std::string out = server().psql(c.sql, &ok, c.user, db);
        EXPECT_EQ(ok, c.allowed) << out;
        if (!c.allowed) {
            EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(held()["ERA-1"].size(), 2u);

    // A schema of a later version: refused, never written.
    server().psql("UPDATE mx40d.meta SET value = '99' WHERE key = 'version';", nullptr, "postgres",
                  db);
    SiteArchive later;
    ASSERT_TRUE(later.connect(conninfo("station1")));
    EXPECT_FALSE(later.schemaReady());
    EXPECT_NE(later.error().find("newer than this program's"), std::string::npos) << later.error();
    EXPECT_FALSE(later.migrate());
    // Another program's "mx40d" schema: refused.
    bool ok = false;
    server().psql("CREATE DATABASE " + db + "x;", &ok);
    server().psql("CREATE SCHEMA mx40d; CREATE TABLE mx40d.things (t text);", &ok, "postgres",
                  db + "x");
    SiteArchive foreign;
    ASSERT_TRUE(foreign.connect(server().conninfo("postgres", db + "x")));
    EXPECT_FALSE(foreign.init());
    EXPECT_NE(foreign.error().find("not this program's"), std::string::npos) << foreign.error();
    // Connection strings of any content: a clear refusal.
    for (const char* bad : {"host=/nonexistent port=1 connect_timeout=2", "dbname='x",
                            "host=/tmp port=1; DROP TABLE mx40d.records", "\x01\xff garbage"}) {
        SCOPED_TRACE(bad);
        SiteArchive nowhere(3000);
        EXPECT_FALSE(nowhere.connect(bad));
        EXPECT_NE(nowhere.error().find("cannot be reached"), std::string::npos) << nowhere.error();
    }
}

// A record is held once however it reaches the archive: pushed twice, after the machine's
// counter restarted, from a second station the machine moved to, and by two stations at once.
// The archive's order of a machine is its one station's while one holds them all.
TEST_F(Archive, EveryRecordIsHeldOnce) {
    Station a{dir.root() / "a"}, b{dir.root() / "b"}, c{dir.root() / "c"};
    a.machines({"ERA-1", "ERA-2"});
    std::vector<LogRecord> first;
    for (std::uint32_t n = 1; n <= 700; ++n)
        first.push_back(record("A" + std::to_string(n), n, static_cast<std::uint8_t>(n / 8)));
    a.append("ERA-1", first);
    a.append("ERA-2", {record("Z1", 1, 1)});
    SiteArchive::Pushed p = push(a, "A");
    EXPECT_EQ(p.added, 701u);
    EXPECT_EQ(p.waiting, 0u);
    p = push(a, "A");
    EXPECT_EQ(p.added + p.held, 0u);  // nothing left to push
    {
        SiteArchive reader;
        ASSERT_TRUE(reader.connect(conninfo("auditor1")));
        const auto records = reader.machineRecords("ERA-1");
        ASSERT_TRUE(records) << reader.error();
        ASSERT_EQ(records->size(), 700u);
        for (std::size_t i = 0; i < first.size(); ++i)
            ASSERT_EQ((*records)[i].bytes(), first[i].bytes()) << i;
        const auto info = reader.machineInfo("ERA-1");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->machineId(), "ERA-1");
        EXPECT_EQ(info->modelName(), logMachine("ERA-1", kEraserKind).modelName());
    }
    // The counter restarts: numbers met before, other records.
    std::vector<LogRecord> again;
    for (std::uint32_t n = 1; n <= 50; ++n)
        again.push_back(record("R" + std::to_string(n), n, 200, 30));
    a.append("ERA-1", again);
    p = push(a, "A");
    EXPECT_EQ(p.added, 50u);
    // The machine moves to station B, which downloads the records it still holds (the last
    // 100 of A's) and new ones.
    b.machines({"ERA-1"});
    std::vector<LogRecord> atB(again.end() - 50, again.end());
    atB.insert(atB.begin(), first.end() - 50, first.end());
    for (std::uint32_t n = 51; n <= 80; ++n)
        atB.push_back(record("R" + std::to_string(n), n, 201, 30));
    b.append("ERA-1", atB);
    p = push(b, "B");
    EXPECT_EQ(p.added, 30u);
    EXPECT_EQ(p.held, 100u);
    // Two stations push the same records at once.
    c.machines({"ERA-1"});
    std::vector<LogRecord> both;
    for (std::uint32_t n = 81; n <= 600; ++n)
        both.push_back(record("R" + std::to_string(n), n, static_cast<std::uint8_t>(n % 250), 40));
    b.append("ERA-1", both);
    c.append("ERA-1", both);
    SiteArchive::Pushed fromB, fromC;
    std::thread tb([&] { fromB = push(b, "B"); });
    fromC = push(c, "C");
    tb.join();
    EXPECT_EQ(fromB.added + fromC.added, both.size());
    EXPECT_EQ(fromB.added + fromB.held, both.size());
    EXPECT_EQ(held(), wanted({{a, {"ERA-1", "ERA-2"}}, {b, {"ERA-1"}}, {c, {"ERA-1"}}}));
    // No station holds all of ERA-1 now: the archive orders it by date, then number.
    SiteArchive reader;
    ASSERT_TRUE(reader.connect(conninfo("auditor1")));
    const auto records = reader.machineRecords("ERA-1");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 700u + 600u);
    EXPECT_TRUE(std::is_sorted(
        records->begin(), records->end(), [](const LogRecord& x, const LogRecord& y) {
            const LogDate a = x.date(), b = y.date();
            return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
                   std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
        }));
}

// Faults while records come in: the server killed and started again while ten machines
// download, the server frozen past the push's time-out, the pushing station killed in the
// middle of a batch. Afterwards every record is held once, byte for byte.
TEST_F(Archive, FaultsLoseNothingAndAddNothingTwice) {
    Station s{dir.root() / "s"};
    std::vector<std::string> ids;
    for (int m = 0; m < 10; ++m)
        ids.push_back("ERA-" + std::to_string(m));
    s.machines(ids);
    for (const std::string& id : ids)
        s.append(id, {record(id + "-0", 0, 0)});

    // Ten machines downloading; the station pushing again and again; the server killed with
    // SIGKILL and started again half way.
    std::atomic<bool> downloading{true}, half{false}, pushed{false}, restarted{false};
    std::atomic<int> failures{0};
    std::thread machines([&] {
        for (std::uint32_t n = 1; n <= 300; ++n) {
            if (n == 150) {
                // Half way, the server is killed while the station pushes.
                half = true;
                while (!restarted)
                    std::this_thread::yield();
            }
            for (const std::string& id : ids)
                s.append(id, {record(id + "-" + std::to_string(n), n,
                                     static_cast<std::uint8_t>(n / 8))});
        }
        downloading = false;
    });
    std::thread station([&] {
        while (downloading) {
            bool ok = false;
            push(s, "S", &ok);
            if (ok)
                pushed = true;
            else
                ++failures;
            std::this_thread::yield();
        }
    });
    while (!half || !pushed)
        std::this_thread::yield();
    server().kill9();
    const bool killed = true;
    ASSERT_TRUE(server().start()) << server().error();
    restarted = true;
    machines.join();
    station.join();
    EXPECT_TRUE(killed);
    push(s, "S");
    EXPECT_EQ(held(), wanted({{s, ids}}));

    // Frozen: the push gives up within its time-out, says why, and goes on once it thaws.
    s.append("ERA-0", {record("LATE", 999, 99)});
    server().freeze();
    bool ok = true;
    SiteArchive frozen(1500);
    EXPECT_FALSE(frozen.connect(conninfo("station1")) && frozen.schemaReady());
    EXPECT_NE(frozen.error().find("did not answer within 1 s"), std::string::npos)
        << frozen.error();
    push(s, "S", &ok, 1500);
    EXPECT_FALSE(ok);
    server().thaw();
    push(s, "S");
    EXPECT_EQ(held(), wanted({{s, ids}}));

#ifdef MX40D_ARCHIVE_TOOL
    // The station's push killed with SIGKILL in the middle of its batches, then run again.
    Station big{dir.root() / "big"};
    big.machines({"ERA-BIG"});
    std::vector<LogRecord> many;
    for (std::uint32_t n = 1; n <= 6000; ++n)
        many.push_back(record("B" + std::to_string(n), n, static_cast<std::uint8_t>(n / 8)));
    big.append("ERA-BIG", many);
    const std::string tool = MX40D_ARCHIVE_TOOL;
    const std::string database = big.database().string();
    const std::string info = conninfo("station1");
    const char* argv[] = {tool.c_str(), "push", "--database", database.c_str(),
                          "--station",  "BIG",  info.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(
        ::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    while (held()["ERA-BIG"].size() < 600) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the push ended before it was killed";
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::size_t before = held()["ERA-BIG"].size();
    EXPECT_LT(before, many.size());
    EXPECT_EQ(before % SiteArchive::kBatch, 0u);  // whole batches only
    int code = -1;
    const std::string said =
        runCommand(tool + " push --database '" + database + "' --station BIG \"" + info + "\" 2>&1",
                   nullptr, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(
        said.find(cformat("%zu records added, 0 held already, 0 waiting", many.size() - before)),
        std::string::npos)
        << said;
    EXPECT_EQ(held(), wanted({{s, ids}, {big, {"ERA-BIG"}}}));
#endif
}

#if defined(MX40D_REPORT_TOOL)
// Every report and export of a machine made from the archive is the one the station's own
// files give, byte for byte (the same time given to both); drives are found across stations.
TEST_F(Archive, ReportsFromTheArchiveEqualThoseFromTheFiles) {
    Station s{dir.root() / "s"};
    fs::create_directories(s.database());
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.create(s.database() / kRegistryFile), DatabaseResult::Pass);
        for (const auto& [id, kind] :
             {std::pair<std::string, std::uint8_t>{"DUP-1", kDuplicatorKind},
              {"ERA-1", kEraserKind}}) {
            MachineInfo info = logMachine(id, kind);
            int index = 0;
            ASSERT_TRUE(registry.add(info, index));
        }
    }
    std::vector<LogRecord> dup, era;
    for (int i = 0; i < 60; ++i) {
        const LogDate d{
            26, 12, static_cast<std::uint8_t>(1 + i / 20), 9, static_cast<std::uint8_t>(i % 60), 0};
        LogRecord c = logRecord(kDuplicatorKind, static_cast<std::uint8_t>(i / 6),
                                static_cast<std::uint16_t>(1 + i % 6), d, i % 13 == 5 ? 0x21 : 0);
        c.setSerialNo("D\xC9-" + std::to_string(i));
        dup.push_back(c);
        LogRecord e = logRecord(kEraserKind, static_cast<std::uint8_t>(i / 4),
                                static_cast<std::uint16_t>(1 + i % 4), d, i % 7 == 3 ? 0x31 : 0);
        e.setJobCode(i % 3 == 0 ? 6 : 8);
        e.setSerialNo("E-" + std::to_string(i));
        era.push_back(e);
    }
    s.append("DUP-1", dup);
    writeLogDatabase(s.log("ERA-1"), era);
    push(s, "S1");
    const std::string report = MX40D_REPORT_TOOL;
    const std::string env = "SOURCE_DATE_EPOCH=1797235200 TZ=UTC ";
    struct Case {
        const char* machine;
        const char* format;
    };
    for (const Case& c :
         {Case{"DUP-1", "text"}, Case{"DUP-1", "protected"}, Case{"DUP-1", "pdf"},
          Case{"DUP-1", "csv"}, Case{"DUP-1", "xml"}, Case{"DUP-1", "json"}, Case{"ERA-1", "text"},
          Case{"ERA-1", "protected"}, Case{"ERA-1", "pdf"}, Case{"ERA-1", "json"}}) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.format);
        const std::string range = std::string(" --machine-id ") + c.machine +
                                  " --from 2026-12-01 --to 2026-12-02 --format " + c.format;
        const fs::path fromFiles = dir.root() / "files.out",
                       fromArchive = dir.root() / "archive.out";
        int code = -1;
        std::string said = runCommand(env + report + " --database '" + s.database().string() + "'" +
                                          range + " --out '" + fromFiles.string() + "' 2>&1",
                                      nullptr, &code);
        ASSERT_EQ(code, 0) << said;
        said = runCommand(env + report + " --archive \"" + conninfo("auditor1") + "\"" + range +
                              " --out '" + fromArchive.string() + "' 2>&1",
                          nullptr, &code);
        ASSERT_EQ(code, 0) << said;
        const std::string a = readFile(fromFiles), b = readFile(fromArchive);
        EXPECT_GT(a.size(), 100u);
        EXPECT_TRUE(a == b) << a.size() << " against " << b.size();
    }
    int code = -1;
    const std::string found = runCommand(report + " --archive \"" + conninfo("auditor1") +
                                             "\" --find 'e-1' --match exact --json 2>&1",
                                         nullptr, &code);
    EXPECT_EQ(code, 0) << found;
    EXPECT_NE(found.find("\"station\":\"S1\",\"machineId\":\"ERA-1\""), std::string::npos) << found;
    EXPECT_NE(found.find("\"total\":1,"), std::string::npos) << found;
}
#endif

// A station's database cut short and grown again, or replaced: the push finds what the
// archive holds, adds the new records once, and the next push has nothing to send. A machine
// two stations hold adds a row of its information only when its own station's changed.
TEST_F(Archive, ADatabaseCutAndRegrownResumesAndMachinesKeepOneHistory) {
    Station s{dir.root() / "s"}, t{dir.root() / "t"};
    s.machines({"ERA-1"});
    std::vector<LogRecord> old, fresh;
    for (std::uint32_t n = 1; n <= 40; ++n)
        old.push_back(record("OLD" + std::to_string(n), n, 1));
    for (std::uint32_t n = 1; n <= 10; ++n)
        fresh.push_back(record("NEW" + std::to_string(n), n, 2, 30));
    s.append("ERA-1", old);
    EXPECT_EQ(push(s, "S").added, 40u);
    fs::remove(s.log("ERA-1"));
    s.append("ERA-1", fresh);
    SiteArchive::Pushed p = push(s, "S");
    EXPECT_EQ(p.added, 10u);
    p = push(s, "S");
    EXPECT_EQ(p.added + p.held + p.waiting, 0u) << "sent again: " << p.held;
    s.append("ERA-1", {record("NEW11", 11, 2, 30)});
    p = push(s, "S");
    EXPECT_EQ(p.added, 1u);
    EXPECT_EQ(p.held, 0u);

    // The same machine in a second station's registry, under another name.
    t.machines({"ERA-1"});
    {
        MachineRegistry registry;
        ASSERT_EQ(registry.open(t.database() / kRegistryFile), DatabaseResult::Pass);
        MachineInfo renamed = registry.record(0);
        renamed.setNickName("Bay 9");
        registry.update(0, renamed);
        ASSERT_EQ(registry.save(), DatabaseResult::Pass);
    }
    t.append("ERA-1", fresh);
    for (int round = 0; round < 3; ++round) {
        push(s, "S");
        push(t, "T");
    }
    bool ok = false;
    const std::string rows = server().psql(
        "SELECT s.name || ' ' || i.name FROM mx40d.machine_info i JOIN mx40d.stations s USING "
        "(station_id) ORDER BY i.seen;",
        &ok, "auditor1", db);
    EXPECT_TRUE(ok) << rows;
    EXPECT_EQ(rows, "S ER-200\nT Bay 9\n");
    EXPECT_EQ(held()["ERA-1"].size(), 40u + 11u);
}

// What a station's login may not do, whatever it sends; what a client may not change.
TEST_F(Archive, AStationCannotForgeRowsAndTextsStayUtf8) {
    Station s{dir.root() / "s"};
    s.machines({"ERA-1"});
    s.append("ERA-1", {record("\xC9T\xC9-1", 1, 1)});
    push(s, "S");
    struct Case {
        const char* what;
        const char* sql;
        const char* refusal;
    };
    const Case cases[] = {
        {"a number of its own choosing",
         "INSERT INTO mx40d.records (record_id, machine_id, digest, bytes, number, at, job, "
         "job_group, port, result, capacity, sector_size, spent, model, firmware, serial, "
         "serial_key, model_key, station_id) SELECT 999, 'ERA-1', sha256(b), b, 1, 1, 6, 1, 1, 0, "
         "1, 512, 1, '', '', '', '', '', 1 FROM (SELECT decode(repeat('01', 256), 'hex') b) x;",
         "permission denied"},
        {"a digest that is not its bytes'",
         "INSERT INTO mx40d.records (machine_id, digest, bytes, number, at, job, job_group, port, "
         "result, capacity, sector_size, spent, model, firmware, serial, serial_key, model_key, "
         "station_id) SELECT 'ERA-1', sha256('x'), b, 1, 1, 6, 1, 1, 0, 1, 512, 1, '', '', '', "
         "'', '', 1 FROM (SELECT decode(repeat('02', 256), 'hex') b) x;",
         "violates check constraint"},
        {"a date of its own", "INSERT INTO mx40d.stations (name, first_seen) VALUES ('X', now());",
         "permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        const std::string out = server().psql(c.sql, &ok, "station1", db);
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    }
    // The client's encoding set to Latin-1 by the environment: texts still arrive as written.
    ::setenv("PGCLIENTENCODING", "LATIN1", 1);
    s.append("ERA-1", {record("\xC9T\xC9-2", 2, 1)});
    push(s, "S");
    ::unsetenv("PGCLIENTENCODING");
    bool ok = false;
    const std::string serials =
        server().psql("SELECT serial FROM mx40d.records ORDER BY number;", &ok, "auditor1", db);
    EXPECT_EQ(serials, "\xC3\x89T\xC3\x89-1\n\xC3\x89T\xC3\x89-2\n");
    // A password in the connection string is refused before anything is sent.
    SiteArchive told;
    EXPECT_FALSE(told.connect(conninfo("station1") + " password=secret"));
    EXPECT_NE(told.error().find("password file"), std::string::npos) << told.error();
}
