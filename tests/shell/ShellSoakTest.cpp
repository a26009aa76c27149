#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>

#include "archive/IndexWorker.h"
#include "shell/MachineHub.h"
#include "store/LogDatabase.h"
#include "support/HubFixture.h"
#include "support/IndexCheck.h"
#include "support/SimScreen.h"

namespace mx40d {
namespace {

using testing::simMachine;
using testing::SimScreen;
using testing::TempFolder;

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

// The heap in use, as the C library's allocator counts it. The address sanitizer's allocator
// keeps its own books: there the heap is not counted.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCounted = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapCounted = false;
#else
constexpr bool kHeapCounted = true;
#endif
#else
constexpr bool kHeapCounted = true;
#endif

long heapKiB() {
    return kHeapCounted ? static_cast<long>(::mallinfo2().uordblks / 1024) : 0;
}

// Ten machines plugged and unplugged at random for simulated hours while they run jobs,
// their answers meet faults of the kinds given, and their logs are downloaded. Afterwards
// each machine's database holds every record of the machine exactly once and in order, and
// the registry lists each machine once.
class ShellSoak : public testing::HubFixture<SimScreen> {
  protected:
    ShellSoak() { screen.hub = &hub; }
    void soak(int hours, std::uint32_t faultKinds, bool rareFaultsToo);
};

TEST_F(ShellSoak, AnHourOfMachinesComingAndGoing) {
    soak(1, 0x3F, false);  // late, missing, corrupt, short, wrong header, split
}

#ifdef MX40D_SOAK_DAY
// A day of it with every kind of fault, memory measured as it goes (label soak).
TEST_F(ShellSoak, ADayOfTenMachinesWithEveryFault) {
    soak(24, 0x7F, true);
}
#endif

void ShellSoak::soak(int hours, std::uint32_t faultKinds, bool rareFaultsToo) {
    constexpr int kMachines = 10;
    std::vector<std::string> paths;
    std::vector<sim::SimMachine*> machines;
    for (int i = 0; i < kMachines; ++i) {
        const std::uint8_t kind = i % 3 == 2 ? '5' : '3';
        sim::SimMachineConfig c = simMachine("SOAK-" + std::to_string(i), kind);
        c.ports = 4 + 2 * (i % 3);
        c.portsPerBoard = 4;
        c.prefilledRecords = 5 * i;
        c.logStartNo = static_cast<std::uint32_t>(1 + 100 * i);
        c.driveSectors = 400000ull * (20 + 10 * i);  // runs of a minute or two
        c.detectMs = 500;
        c.seed = static_cast<std::uint64_t>(i + 1);
        c.randomFaultRate = 0.002;
        c.randomFaultKinds = faultKinds;
        paths.push_back("sim:soak" + std::to_string(i));
        machines.push_back(&screen.backend.addMachine(paths.back(), c));
        if (i % 2 == 1) screen.backend.unplug(paths.back());
    }
    screen.startUp();
    // The drive index kept by its worker as the monitor keeps it: the machines that stored
    // records are handed to it after each stretch, and their records read back from the
    // log databases.
    const auto indexPath = dir.root() / "DATABASE" / driveindex::kFileName;
    IndexWorker worker(indexPath, DriveIndex::Mode::Own);
    std::map<std::string, IndexedMachine> behind;
    hub.setOnRecordStored([&](const MachineInfo& m, const std::uint8_t*, std::uint64_t) {
        behind[m.machineId()] = {
            m.machineId(), m.deviceType(),
            MachineController::logDatabaseFile(dir.root() / "DATABASE", m.machineId())};
    });
    const auto catchUp = [&] {
        std::vector<IndexedMachine> these;
        for (auto& [id, m] : behind)
            these.push_back(m);
        behind.clear();
        std::promise<void> added;
        worker.catchUp(these, [&] { added.set_value(); });
        added.get_future().wait();
        return worker.status().error;
    };

    std::mt19937 rng(20261210);
    int linkChanges = 0;
    const std::uint8_t duplicatorJobs[] = {1, 2, 3};
    const std::uint8_t eraserJobs[] = {5, 6};
    auto drive = [&](bool changeLinks) {
        for (int i = 0; i < kMachines; ++i) {
            sim::SimMachine& m = *machines[static_cast<std::size_t>(i)];
            if (m.jobCode() == 0 && rng() % 4 == 0) {
                const bool dup = m.config().kind == '3';
                m.startJob(dup ? duplicatorJobs[rng() % 3] : eraserJobs[rng() % 2]);
            } else if (m.stage() == kStageEnd) {
                if (rng() % 3 == 0)
                    m.nextRun();
                else
                    m.finishJob();
            }
            if (changeLinks && rng() % 12 == 0) {
                const std::string& p = paths[static_cast<std::size_t>(i)];
                if (screen.backend.plugged(p))
                    screen.backend.unplug(p);
                else
                    screen.backend.plug(p);
                ++linkChanges;
            }
        }
    };

    // Simulated hours, machines and links changing every few seconds; now and then a machine
    // goes away in the middle of a command or sends a runt ahead of an answer.
    // The heap beyond the machines' own logs at each figure: it must stay flat.
    std::size_t perRecordHeap = sizeof(LogRecord);
    {
        auto probe = std::make_unique<LogRecord>(kDuplicatorKind);
        perRecordHeap = ::malloc_usable_size(probe.get()) + 2 * sizeof(void*);
    }
    std::vector<long> heapBeyondLogs;
    std::array<std::uint64_t, sim::kFaultKindCount> byKind{};
    const auto figures = [&](const char* when) {
        std::uint64_t commands = 0, faults = 0, rejected = 0, records = 0;
        byKind.fill(0);
        for (sim::SimMachine* m : machines) {
            commands += m->counters().commands;
            faults += m->counters().faults;
            rejected += m->counters().rejected;
            records += m->logQty();
            for (int k = 0; k < sim::kFaultKindCount; ++k)
                byKind[static_cast<std::size_t>(k)] +=
                    m->counters().faultsByKind[static_cast<std::size_t>(k)];
        }
        std::uint64_t resends = 0;
        for (int c = 0; c < MachineHub::kControllerCount; ++c)
            resends += hub.controller(c).engine().channel().resends();
        // The simulated machines keep their whole logs in this process too.
        const long resident = statusKiB("VmRSS:");
        const long peak = statusKiB("VmHWM:");
        const long heap = heapKiB();
        // Each record the machines hold is a heap block of its own (a deque node of one
        // record) plus its pointer in the deque's map.
        const long logs = static_cast<long>(records * perRecordHeap / 1024);
        heapBeyondLogs.push_back(heap - logs);
        std::string kinds;
        for (int k = 0; k < sim::kFaultKindCount; ++k)
            kinds += (k ? " " : "") + std::to_string(byKind[static_cast<std::size_t>(k)]);
        std::printf(
            "%s: %llu records on the machines, %llu commands, %llu faults (by kind %s), %llu "
            "malformed, %llu commands sent again, %d link changes, resident %ld KiB, peak "
            "%ld KiB, heap %ld KiB (%ld KiB beyond the machines' own logs)\n",
            when, static_cast<unsigned long long>(records),
            static_cast<unsigned long long>(commands), static_cast<unsigned long long>(faults),
            kinds.c_str(), static_cast<unsigned long long>(rejected),
            static_cast<unsigned long long>(resends), linkChanges, resident, peak, heap,
            heap - logs);
        std::fflush(stdout);
    };
    figures("start");
    for (int second = 0; second < 3600 * hours; second += 5) {
        drive(true);
        if (rareFaultsToo && rng() % 200 == 0) {
            sim::SimMachine& m = *machines[rng() % kMachines];
            m.injectFault(sim::kAnyCommand, rng() % 2 == 0 ? sim::FaultKind::UnplugMidCommand
                                                           : sim::FaultKind::RuntAnswer);
        }
        screen.run(5000);
        ASSERT_EQ(catchUp(), "");
        if (second == 3600 * hours / 2) {
            figures("middle");
            // Outside hands cut a database short: its records are copied again, and the
            // index follows.
            const auto cut = MachineController::logDatabaseFile(dir.root() / "DATABASE",
                                                                machines[4]->config().machineId);
            const auto end = logDatabaseEnd(cut);
            ASSERT_TRUE(end && end->records > 2);
            std::filesystem::resize_file(cut,
                                         logdb::kHeaderSize + end->records / 2 * kLogRecordSize);
        }
    }
    // Then all of them stay, finish their jobs and hand over their logs.
    for (const std::string& p : paths)
        screen.backend.plug(p);
    for (int second = 0; second < 600; second += 5) {
        for (sim::SimMachine* m : machines)
            if (m->stage() == kStageEnd) m->finishJob();
        screen.run(5000);
        ASSERT_EQ(catchUp(), "");
    }
    figures("end");
    EXPECT_GT(linkChanges, 400 * hours);
    // Every kind of fault asked for was met, more than once.
    for (int k = 0; k < sim::kFaultKindCount; ++k) {
        const bool wanted =
            (faultKinds >> k & 1u) != 0 ||
            (rareFaultsToo && (k == static_cast<int>(sim::FaultKind::UnplugMidCommand) ||
                               k == static_cast<int>(sim::FaultKind::RuntAnswer)));
        if (wanted) {
            EXPECT_GT(byKind[static_cast<std::size_t>(k)], 1u) << "fault kind " << k;
        }
    }
    // Memory stays flat: beyond the machines' own logs, the heap of the second half of the
    // run grows by no more than 1 MiB (the start is measured before the work begins).
    if (kHeapCounted) {
        EXPECT_LT(heapBeyondLogs[2] - heapBeyondLogs[1], 1024);
    }
    EXPECT_EQ(screen.stalls, 0);  // no serve that could not make progress
    EXPECT_EQ(hub.openSlotCount(), kMachines);

    for (int i = 0; i < kMachines; ++i) {
        sim::SimMachine& m = *machines[static_cast<std::size_t>(i)];
        const std::string id = m.config().machineId;
        const LogFile db = read_LogFile(
            MachineController::logDatabaseFile(dir.root() / "DATABASE", id), m.config().kind);
        ASSERT_EQ(db.result, DatabaseResult::Pass) << id;
        ASSERT_EQ(db.count(), m.logQty()) << id;
        EXPECT_GT(m.logQty(), static_cast<std::uint32_t>(5 * i)) << id << ": jobs ran";
        for (std::uint32_t k = 0; k < m.logQty(); ++k) {
            const LogRecord* want = m.logRecord(m.logStartNo() + k);
            ASSERT_NE(want, nullptr);
            ASSERT_EQ(db.records[k].indexNo(), want->indexNo()) << id << " record " << k;
            ASSERT_EQ(db.records[k].bytes(), want->bytes()) << id << " record " << k;
        }
    }

    // The index holds one row per stored record, as written while the machines ran; checked
    // against the databases, it stays so.
    DriveIndex index;
    ASSERT_TRUE(index.open(indexPath, DriveIndex::Mode::Use));
    for (sim::SimMachine* m : machines) {
        const std::string id = m->config().machineId;
        const auto path = MachineController::logDatabaseFile(dir.root() / "DATABASE", id);
        EXPECT_TRUE(testing::indexEqualsDatabase(index, path, id, m->config().kind));
    }
    ASSERT_TRUE(index.synchronize(indexedMachines(hub.registry(), dir.root() / "DATABASE")));
    for (sim::SimMachine* m : machines) {
        const std::string id = m->config().machineId;
        const auto path = MachineController::logDatabaseFile(dir.root() / "DATABASE", id);
        EXPECT_TRUE(testing::indexEqualsDatabase(index, path, id, m->config().kind));
    }

    hub.close();
    std::map<std::string, int> listed;
    for (int r = 0; r < hub.registry().count(); ++r)
        if (hub.registry().inUse(r)) ++listed[hub.registry().record(r).machineId()];
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kMachines));
    for (const auto& [id, times] : listed)
        EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(hub.table().rowCount(), kMachines);
    hub.closeAllSlots();
    EXPECT_EQ(screen.backend.liveHandles(), 0);
}

}  // namespace
}  // namespace mx40d
