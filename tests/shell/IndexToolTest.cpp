// The monitor writing its drive index while mx40d-report finds drives in it, at the same
// moment, as two processes: the tool never waits for the download to end, never sees a
// record the log databases do not hold, and the monitor never fails to write a row.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "archive/DriveIndex.h"
#include "shell/MonitorCore.h"
#include "store/LogDatabase.h"
#include "support/Fixtures.h"
#include "support/IndexCheck.h"
#include "support/SimScreen.h"

extern char** environ;

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// The tool started with its output into a file; its exit code once it ends.
struct Tool {
    pid_t pid = -1;
    std::filesystem::path out;
    std::optional<int> exitCode(bool wait = false) {
        int status = 0;
        if (::waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

Tool startFind(const std::filesystem::path& database, const std::filesystem::path& out) {
    Tool t;
    t.out = out;
    const std::string command = std::string(MX40D_REPORT_TOOL) + " --database '" +
                                database.string() + "' --find '' --limit 0 --json > '" +
                                out.string() + "' 2> '" + out.string() + ".err'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&t.pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    return t;
}

}  // namespace

TEST(IndexTool, TheMonitorAndTheToolAtTheSameMoment) {
    ASSERT_TRUE(haveTool("python3")) << "python3 missing: run scripts/install-deps.sh";
    TempFolder dir;
    SimScreen screen;
    for (int i = 0; i < 2; ++i) {
        sim::SimMachineConfig c = simMachine("IDX-" + std::to_string(i), i == 0 ? '3' : '5');
        c.prefilledRecords = 1500;
        screen.backend.addMachine("sim:" + std::to_string(i), c);
    }
    MonitorCore core(screen.clock, screen, screen.backend, screen.backend.hotplug(),
                     {dir.root(), {}});
    screen.core = &core;
    screen.startUp();
    // The index made (its worker's first work) before the tool first runs.
    ASSERT_NE(core.indexWorker(), nullptr);
    {
        std::promise<void> made;
        core.indexWorker()->catchUp({}, [&] { made.set_value(); });
        made.get_future().wait();
    }
    const auto database = core.databaseFolder();
    const auto stored = [&] {
        std::uint64_t n = 0;
        for (const char* id : {"IDX-0", "IDX-1"})
            if (const auto end = logDatabaseEnd(database / (std::string(id) + ".MX40D.LOGDATA")))
                n += end->records;
        return n;
    };
    // The tool runs again and again while the machines' logs come in.
    int runs = 0, sawPart = 0;
    std::uint64_t lastStored = 0;
    while (stored() < 3000 && runs < 200) {
        Tool tool = startFind(database, dir.root() / ("find-" + std::to_string(runs) + ".json"));
        ++runs;
        // The machines go on while the tool runs, half a second of theirs at most: the
        // download is still under way when the next run starts, however slow the tool is.
        std::optional<int> code;
        for (int turn = 0; turn < 10 && !(code = tool.exitCode()); ++turn)
            screen.run(50);
        if (!code) code = tool.exitCode(true);
        ASSERT_TRUE(code) << "the tool could not be waited for";
        const std::string told = readFile(tool.out.string() + ".err");
        ASSERT_TRUE(*code == 0 || *code == 8) << told;
        // Every drive it gave is a record the databases hold at its place.
        bool ok = false;
        const std::string checked = runCommand(
            "python3 -c \"import json, sys; d = json.load(open(sys.argv[1])); "
            "assert d['total'] == d['shown'] == len(d['drives']); "
            "print(d['total']); "
            "[print(x['machineId'], x['place'], x['serialNo']) for x in d['drives']]\" " +
                tool.out.string(),
            &ok);
        ASSERT_TRUE(ok) << readFile(tool.out) << told;
        std::istringstream lines(checked);
        std::uint64_t total = 0;
        lines >> total;
        std::string id, serial;
        std::uint64_t place = 0;
        while (lines >> id >> place >> serial) {
            const LogFile f =
                read_LogFile(database / (id + ".MX40D.LOGDATA"), id == "IDX-0" ? '3' : '5');
            ASSERT_LT(place, f.records.size()) << id;
            EXPECT_EQ(f.records[place].serialNo(), serial) << id << " " << place;
        }
        if (total > 0 && total < 3000) ++sawPart;
        lastStored = stored();
    }
    EXPECT_GT(runs, 1);
    EXPECT_GT(sawPart, 0) << "the tool never ran in the middle of a download";
    ASSERT_EQ(lastStored, 3000u);
    screen.run(MonitorCore::kIndexCatchUpMs +
               100);  // the last records handed to the index's worker
    std::promise<void> added;
    core.indexWorker()->catchUp({}, [&] { added.set_value(); });
    added.get_future().wait();
    EXPECT_EQ(core.indexWorker()->status().error, "");
    DriveIndex index;
    ASSERT_TRUE(index.open(database / driveindex::kFileName, DriveIndex::Mode::Use));
    EXPECT_TRUE(indexEqualsDatabase(index, database / "IDX-0.MX40D.LOGDATA", "IDX-0", '3'));
    EXPECT_TRUE(indexEqualsDatabase(index, database / "IDX-1.MX40D.LOGDATA", "IDX-1", '5'));
    const std::string log = readFile(core.appLogPath());
    EXPECT_EQ(log.find("drive index: "), std::string::npos) << log;
}
