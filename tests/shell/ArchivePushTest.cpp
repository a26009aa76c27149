// The monitor pushing its records to the site archive while its machines download: the
// machines never wait for the archive, an archive that cannot be reached is said in one line,
// and a reachable one ends up holding every stored record once.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive/SiteArchive.h"
#include "base/Text.h"
#include "shell/MonitorCore.h"
#include "store/LogDatabase.h"
#include "support/Fixtures.h"
#include "support/PgServer.h"
#include "support/SimScreen.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// Waits (on the push's own thread, not the clock of the machines) until `done` holds, at most
// a minute.
template <class F>
bool eventually(F done) {
    // The deadline uses the steady clock rather than the screen's clock: the push runs on its own
    // thread and moves on in real time, while the machines' clock only moves when the screen runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Monitor {
    // The station details, including the archive's connection string, are written into the work
    // folder before the core is made from that same folder.
    explicit Monitor(const std::filesystem::path& work, const std::string& archive) {
        std::string error;
        StationDetails details;
        details.organisation = "Acme";
        details.archive = archive;
        details.stationName = "BENCH-1";
        EXPECT_TRUE(writeStationDetails(work, details, error)) << error;
        for (int i = 0; i < 2; ++i) {
            // Machine 0 is of kind '3' and machine 1 of kind '5', with 400 records each, so a full
            // download stores 800 records.
            sim::SimMachineConfig c = simMachine("ARC-" + std::to_string(i), i == 0 ? '3' : '5');
            c.prefilledRecords = 400;
            screen.backend.addMachine("sim:" + std::to_string(i), c);
        }
        core =
            std::make_unique<MonitorCore>(screen.clock, screen, screen.backend,
                                          screen.backend.hotplug(), MonitorCore::Setup{work, {}});
        screen.core = core.get();
        screen.startUp();
    }
    // A database file that logDatabaseEnd gives no end for adds nothing to the sum, so the count
    // before the first record is stored is 0.
    std::uint64_t stored() const {
        std::uint64_t n = 0;
        for (const char* id : {"ARC-0", "ARC-1"})
            if (const auto end =
                    logDatabaseEnd(core->databaseFolder() / (std::string(id) + ".MX40D.LOGDATA")))
                n += end->records;
        return n;
    }
    SimScreen screen;
    std::unique_ptr<MonitorCore> core;
};

}  // namespace

TEST(ArchivePush, AnArchiveOutOfReachLeavesTheMachinesAlone) {
    TempFolder dir;
    // The socket folder does not exist, and connect_timeout=2 bounds each connection try.
    Monitor m(dir.root(), "host=/nonexistent-socket-folder port=1 connect_timeout=2");
    // At most 400 rounds of 50 ms, which is 20 s of machine time, ending early once all 800
    // records are home.
    for (int i = 0; i < 400 && m.stored() < 800; ++i)
        m.screen.run(50);
    EXPECT_EQ(m.stored(), 800u);
    ASSERT_NE(m.core->archiveWorker(), nullptr);
    ASSERT_TRUE(eventually([&] {
        return m.core->archiveWorker()->status().state == ArchiveWorker::Status::State::Unreachable;
    }));
    const std::string line = ArchiveWorker::statusText(m.core->archiveWorker()->status());
    // rfind with position 0 is a prefix test: the line must begin with this text.
    EXPECT_EQ(line.rfind("Archive: unreachable since 20", 0), 0u) << line;
    EXPECT_NE(line.find("cannot be reached"), std::string::npos) << line;
}

TEST(ArchivePush, EveryStoredRecordReachesTheArchiveOnce) {
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    bool ok = false;
    const std::string made = server.psql(
        "CREATE DATABASE site; CREATE ROLE station1 LOGIN; CREATE ROLE auditor1 LOGIN;", &ok);
    ASSERT_TRUE(ok) << made;
    {
        SiteArchive owner;
        ASSERT_TRUE(owner.connect(server.conninfo("postgres", "site")));
        ASSERT_TRUE(owner.init()) << owner.error();
    }
    server.psql("GRANT mx40d_station TO station1; GRANT mx40d_auditor TO auditor1;", &ok,
                "postgres", "site");
    ASSERT_TRUE(ok);
    TempFolder dir;
    Monitor m(dir.root(), server.conninfo("station1", "site"));
    for (int i = 0; i < 400 && m.stored() < 800; ++i)
        m.screen.run(50);
    ASSERT_EQ(m.stored(), 800u);
    // Runs past kIndexCatchUpMs so that the push learns of the last records stored.
    m.screen.run(MonitorCore::kIndexCatchUpMs + 100);  // the push told of the last records
    ASSERT_NE(m.core->archiveWorker(), nullptr);
    const auto held = [&] {
        // psql's output is the bare count followed by a newline, hence the comparison with
        // "800\n".
        return server.psql("SELECT count(*) FROM mx40d.records;", nullptr, "auditor1", "site");
    };
    ASSERT_TRUE(eventually([&] {
        const ArchiveWorker::Status st = m.core->archiveWorker()->status();
        return st.state == ArchiveWorker::Status::State::UpToDate && held() == "800\n";
    })) << ArchiveWorker::statusText(m.core->archiveWorker()->status());
    EXPECT_EQ(ArchiveWorker::statusText(m.core->archiveWorker()->status()), "Archive: up to date");
    // Byte for byte the records of the log databases, each once, held by this station.
    std::set<std::string> files;
    for (const auto& [id, kind] :
         {std::pair<const char*, std::uint8_t>{"ARC-0", '3'}, {"ARC-1", '5'}}) {
        const LogFile f =
            read_LogFile(m.core->databaseFolder() / (std::string(id) + ".MX40D.LOGDATA"), kind);
        for (const LogRecord& r : f.records) {
            std::string hex;
            for (const std::uint8_t b : r.bytes())
                hex += cformat("%02x", b);
            files.insert(std::string(id) + " " + hex);
        }
    }
    const std::string out = server.psql(
        "SELECT r.machine_id || ' ' || encode(r.bytes, 'hex') FROM mx40d.records r JOIN "
        "mx40d.stations s USING (station_id) WHERE s.name = 'BENCH-1';",
        &ok, "auditor1", "site");
    ASSERT_TRUE(ok) << out;
    std::set<std::string> archived;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) archived.insert(line);
    // The set would merge duplicate rows, but the count of exactly 800 checked earlier already
    // rules them out.
    EXPECT_EQ(archived.size(), 800u);
    EXPECT_EQ(archived, files);
}
