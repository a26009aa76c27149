// kill -9 at any moment: the monitor's core (mx40d-sim) killed again and again while it copies
// two machines' logs and saves its registry, and the report tool killed while it writes a
// protected report. After every kill the log databases hold whole records, each once and in
// order, the registry opens, and the report under its name is whole or absent; the next start
// carries on where the last one stopped; a start that brings every record home before its
// kill leaves both logs whole, and the rounds after it copy them again from nothing. Outside
// the default run (label "crash"):
//   ctest --test-dir build -L crash
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reports/ProtectedText.h"
#include "shell/MachineHub.h"
#include "store/LogDatabase.h"
#include "store/MachineRegistry.h"
#include "support/Fixtures.h"

extern char** environ;

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 40000;
constexpr int kKills = 200;

pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return rc == 0 ? pid : -1;
}

std::uintmax_t sizeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Lets the child run until `ready` says so or it ends by itself; then kills it. True when it
// was killed (false: it had ended first).
template <class Ready>
bool killWhen(pid_t pid, Ready ready, int* exitCode = nullptr) {
    int status = 0;
    while (!ready()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        std::this_thread::yield();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return true;
}

// The records of a database: whole, each once, numbered from 1 in order.
void expectSound(const fs::path& db, std::size_t* count) {
    *count = 0;
    if (!fs::exists(db)) return;
    LogFile file = read_LogFile(db, kDuplicatorKind);
    ASSERT_EQ(file.result, DatabaseResult::Pass) << db;
    EXPECT_EQ((sizeOf(db) - logdb::kHeaderSize) % kLogRecordSize, 0u) << "a torn record";
    for (std::size_t i = 0; i < file.count(); ++i)
        ASSERT_EQ(file.records[i].indexNo(), i + 1) << db << " record " << i;
    *count = file.count();
}

}  // namespace

TEST(CrashSafety, KillNineAtAnyMomentLosesNothing) {
    TempFolder dir;
    const fs::path databases = dir.root() / "DATABASE";
    const fs::path dup = databases / "DUP-0001.MX40D.LOGDATA";
    const fs::path era = databases / "ERA-0001.MX40D.LOGDATA";
    const fs::path registry = databases / MachineHub::kRegistryFileName;
    const fs::path report = dir.root() / "report.txt";
    const std::vector<std::string> monitor = {
        MX40D_SIM_TOOL,           "--folder",        dir.root().string(), "--records",
        std::to_string(kRecords), "--download-only", "--minutes",         "600",
        "--registry-churn"};
    // The registry's churned record: "GEN <n>", n growing with every save.
    const auto generation = [&]() -> long {
        if (!fs::exists(registry)) return 0;
        MachineRegistry r;
        if (r.open(registry) != DatabaseResult::Pass) return -1;
        const int last = MachineRegistry::kRecordCount - 1;
        if (!r.inUse(last)) return 0;
        if (r.record(last).machineId() != "CHURN-19") return -2;
        const std::string name = r.record(last).nickName();
        return name.rfind("GEN ", 0) == 0 ? std::atol(name.c_str() + 4) : -3;
    };
    std::mt19937 rng(2026);
    int killedMidDownload = 0, killedMidRegistrySave = 0, killedMidReport = 0, monitorEnded = 0,
        reportEnded = 0;
    for (int run = 0; killedMidDownload + killedMidReport < kKills && run < 2 * kKills; ++run) {
        SCOPED_TRACE(run);
        std::size_t before = 0, after = 0, other = 0;
        expectSound(dup, &before);
        const long generationBefore = generation();
        if (run % 4 != 3 || before == 0) {
            // The monitor, killed once its duplicator's database has grown by a random number
            // of records (from none: during start-up and the registry's first save).
            // Now and then at once: before the databases or the registry even exist.
            const std::uintmax_t target =
                rng() % 8 == 0 ? 0 : logdb::kHeaderSize + (before + rng() % 200) * kLogRecordSize;
            // A registry save cut by an earlier kill left its temporary file: gone before
            // this run, so the one counted below is this run's.
            fs::path temp = registry;
            temp += ".tmp";
            fs::remove(temp);
            const pid_t pid = start(monitor);
            ASSERT_GT(pid, 0);
            int exitCode = 0;
            if (killWhen(
                    pid, [&] { return sizeOf(dup) >= target; }, &exitCode)) {
                ++killedMidDownload;
                // A registry save cut by the kill leaves its temporary file beside it.
                killedMidRegistrySave += fs::exists(temp);
            } else {
                // It brought every record home before the kill came: both logs are whole, and
                // the next rounds copy them again from nothing.
                ++monitorEnded;
                EXPECT_EQ(exitCode, 0);
                std::size_t d = 0, e = 0;
                expectSound(dup, &d);
                expectSound(era, &e);
                EXPECT_EQ(d, static_cast<std::size_t>(kRecords));
                EXPECT_EQ(e, static_cast<std::size_t>(kRecords));
                fs::remove(dup);
                fs::remove(era);
                continue;
            }
        } else {
            // The report tool, killed part-way through writing a protected report.
            // One round in four lets it finish: the whole report is checked too.
            const bool letFinish = rng() % 4 == 0;
            const std::uintmax_t target = rng() % (before * 200 + 1);
            const pid_t pid = start({MX40D_REPORT_TOOL, "--db", dup.string(), "--kind", "3",
                                     "--from", "2000-01-01", "--to", "2255-12-31", "--format",
                                     "protected", "--out", report.string()});
            ASSERT_GT(pid, 0);
            // This run's own temporary file: "<name>.<pid>-<n>.part".
            const std::string part = report.string() + "." + std::to_string(pid) + "-";
            const auto partSize = [&] {
                for (const auto& e : fs::directory_iterator(dir.root()))
                    if (e.path().string().rfind(part, 0) == 0) return sizeOf(e.path());
                return std::uintmax_t{0};
            };
            int reportExit = -1;
            const bool ended = !killWhen(
                pid, [&] { return !letFinish && target > 0 && partSize() >= target; }, &reportExit);
            ++(ended ? reportEnded : killedMidReport);
            // Under its name: the whole report or nothing. A killed run's temporary file is
            // left under its own name, never the report's. A save of the same name removes
            // such files once they are a minute old; made an hour old here, the next save
            // that completes must leave none.
            if (fs::exists(report)) {
                EXPECT_EQ(checkProtectedText(readFile(report)), ProtectedTextCheck::Intact);
            }
            if (ended && reportExit == 0) {
                for (const auto& e : fs::directory_iterator(dir.root()))
                    EXPECT_NE(e.path().extension(), ".part") << e.path() << " outlived its save";
            }
            const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
            for (const auto& e : fs::directory_iterator(dir.root()))
                if (e.path().extension() == ".part") fs::last_write_time(e.path(), anHourAgo);
        }
        expectSound(dup, &after);
        expectSound(era, &other);
        EXPECT_GE(after, before);  // nothing stored is ever lost
        // The registry is the old one or a newer whole one, never torn.
        EXPECT_EQ(sizeOf(registry) % MachineRegistry::kFileSize, 0u);
        const long generationAfter = generation();
        EXPECT_GE(generationAfter, 0) << "the registry does not open as a whole one";
        EXPECT_GE(generationAfter, generationBefore);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(killedMidDownload + killedMidReport, kKills);
    EXPECT_GT(reportEnded, 0);            // some reports were written whole, and checked
    EXPECT_GT(killedMidRegistrySave, 0);  // and some kills came inside a registry save
    // A last start without a kill brings every record home.
    bool ok = false;
    runCommand(std::string(MX40D_SIM_TOOL) + " --folder " + dir.root().string() + " --records " +
                   std::to_string(kRecords) + " --download-only --minutes 600 >/dev/null",
               &ok);
    EXPECT_TRUE(ok);
    std::size_t dupCount = 0, eraCount = 0;
    expectSound(dup, &dupCount);
    expectSound(era, &eraCount);
    EXPECT_EQ(dupCount, static_cast<std::size_t>(kRecords));
    EXPECT_EQ(eraCount, static_cast<std::size_t>(kRecords));
    MachineRegistry r;
    ASSERT_EQ(r.open(registry), DatabaseResult::Pass);
    EXPECT_EQ(r.record(0).machineId(), "DUP-0001");
    EXPECT_EQ(r.record(1).machineId(), "ERA-0001");
    std::printf(
        "kills: %d during the download (%d of them inside a registry save), %d during a "
        "report; runs that ended first: %d of the monitor, %d of the report tool\n",
        killedMidDownload, killedMidRegistrySave, killedMidReport, monitorEnded, reportEnded);
}
