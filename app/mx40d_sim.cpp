// Runs the monitor's core headless against simulated machines, on simulated time: machines
// are found and identified, read out, polled, run jobs from their front panels, and their
// job logs are copied into the log databases, exactly as the window's timers would drive it.
// Leaves DATABASE/ (registry and log databases) and DEBUG_SESSION/ in the given folder, ready
// for mx40d-report.
//
// With --serve it is only the machines' side: simulated machines in this process, each
// connected to a monitor's --machine-socket and served in real time at the link's pace, so
// that the monitor's own cost can be measured apart from the machines'.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Clock.h"
#include "base/Text.h"
#include "base/WholeFile.h"
#include "hid/MachineIds.h"
#include "shell/HeadlessWindow.h"
#include "shell/MachineHub.h"
#include "shell/MonitorCore.h"
#include "sim/SimHidBackend.h"
#include "sim/SimSocketServer.h"

using namespace mx40d;

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: mx40d-sim [--folder DIR] [--minutes N] [--records N] [--download-only]\n"
        "                 [--registry-churn]\n"
        "       mx40d-sim --serve SOCKET [--machines N] [--records N] [--seconds N]\n"
        "                 [--stats FILE]\n"
        "  --records N       records each machine holds at the start (default 24 and 16)\n"
        "  --download-only   no jobs: ends once every record of both machines is stored\n"
        "  --registry-churn  with --download-only: the registry's last record is renamed\n"
        "                    \"GEN <n>\" (n counting on) and the registry saved every\n"
        "                    100 simulated ms, so saves are cut by a kill in crash tests\n"
        "  --serve SOCKET    N machines (default 10, at most 100) connect to the monitor\n"
        "                    listening at SOCKET and are served in real time until it goes,\n"
        "                    the seconds are up (--seconds) or SIGTERM\n"
        "  --stats FILE      with --serve: every second FILE holds the commands taken, the\n"
        "                    answers sent and the log records sent, all machines together\n");
    return 1;
}

volatile std::sig_atomic_t stopServing = 0;

// The machines' side only: `machines` duplicators of `records` records each, connected to the
// monitor at `socketPath`, served in real time.
int serve(const std::string& socketPath, long machines, long records, long seconds,
          const std::string& statsFile) {
    std::signal(SIGTERM, [](int) { stopServing = 1; });
    std::signal(SIGINT, [](int) { stopServing = 1; });
    SystemClock clock;
    sim::SimSocketServer server(clock);
    for (long i = 1; i <= machines; ++i) {
        sim::SimMachineConfig c;
        c.machineId = cformat("SRV-%04ld", i);
        c.nickname = cformat("Served bay %ld", i);
        c.ports = 12;
        c.portsPerBoard = 4;
        c.prefilledRecords = records >= 0 ? static_cast<int>(records) : 24;
        c.seed = static_cast<std::uint64_t>(i) * 7 + 1;
        std::string error;
        if (!server.connect(socketPath, c, error)) {
            std::fprintf(stderr, "mx40d-sim: cannot reach the monitor at %s: %s\n",
                         socketPath.c_str(), error.c_str());
            return 2;
        }
    }
    const std::int64_t end = seconds > 0 ? clock.nowMs() + seconds * 1000 : INT64_MAX;
    std::int64_t nextStats = 0;
    while (stopServing == 0 && clock.nowMs() < end) {
        if (server.serve(100) == 0) break;  // the monitor went
        if (!statsFile.empty() && clock.nowMs() >= nextStats) {
            nextStats = clock.nowMs() + 1000;
            const sim::SimCounters c = server.counters();
            writeWholeFile(statsFile,
                           cformat("%llu %llu %llu\n", static_cast<unsigned long long>(c.commands),
                                   static_cast<unsigned long long>(c.answers),
                                   static_cast<unsigned long long>(c.logRecordsSent)));
        }
    }
    const sim::SimCounters c = server.counters();
    std::printf("mx40d-sim: served %d machines: %llu commands, %llu log records\n",
                server.machines(), static_cast<unsigned long long>(c.commands),
                static_cast<unsigned long long>(c.logRecordsSent));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = ".";
    long minutes = 30;
    long records = -1;
    bool downloadOnly = false;
    bool registryChurn = false;
    std::string serveSocket;
    std::string statsFile;
    long machines = 10;
    long seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--download-only") {
            downloadOnly = true;
        } else if (arg == "--registry-churn") {
            registryChurn = true;
        } else if (arg == "--records" && i + 1 < argc) {
            char* end = nullptr;
            records = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || records < 0 || records > 1000000) return usage();
        } else if (arg == "--serve" && i + 1 < argc) {
            serveSocket = argv[++i];
        } else if (arg == "--stats" && i + 1 < argc) {
            statsFile = argv[++i];
        } else if (arg == "--machines" && i + 1 < argc) {
            char* end = nullptr;
            machines = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || machines < 1 || machines > 100) return usage();
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 0 || seconds > 7L * 24 * 3600) return usage();
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--minutes" && i + 1 < argc) {
            char* end = nullptr;
            minutes = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || minutes < 1 || minutes > 24 * 60) return usage();
        } else {
            return usage();
        }
    }
    if (registryChurn && !downloadOnly) return usage();
    if (!serveSocket.empty()) {
        if (downloadOnly) return usage();
        return serve(serveSocket, machines, records, seconds, statsFile);
    }
    if (!statsFile.empty()) return usage();
    std::error_code ec;
    std::filesystem::create_directories(folder / "DATABASE", ec);
    std::filesystem::create_directories(folder / "DEBUG_SESSION", ec);
    if (ec) {
        std::fprintf(stderr, "mx40d-sim: cannot create folders in %s: %s\n",
                     folder.string().c_str(), ec.message().c_str());
        return 2;
    }

    FakeClock clock;
    clock.setLocalTime(SystemClock().localTime());  // simulated time starts now
    sim::SimHidBackend backend(clock);
    HeadlessWindow loop(clock, backend.hotplug());
    // Message boxes are shown as lines.
    loop.onMessage = [&loop] {
        std::printf("[%s] %s\n", loop.messages.back().first.c_str(),
                    loop.messages.back().second.c_str());
    };
    sim::SimMachineConfig duplicator;
    duplicator.machineId = "DUP-0001";
    duplicator.nickname = "Copy bay 1";
    duplicator.ports = 12;
    duplicator.portsPerBoard = 4;
    duplicator.prefilledRecords = 24;
    duplicator.failureRate = 0.1;
    duplicator.driveSectors = 62914560;  // 30 GiB drives, so a copy takes a few minutes
    sim::SimMachineConfig eraser = duplicator;
    eraser.kind = kEraserKind;
    eraser.machineId = "ERA-0001";
    eraser.nickname = "Erase bay 1";
    eraser.ports = 8;
    eraser.prefilledRecords = 16;
    eraser.seed = 7;
    if (records >= 0)
        duplicator.prefilledRecords = eraser.prefilledRecords = static_cast<int>(records);
    sim::SimMachine& dup =
        backend.addMachine("/dev/hidraw-sim0", duplicator, usb::kProductDuplicator);
    sim::SimMachine& era = backend.addMachine("/dev/hidraw-sim1", eraser, usb::kProductEraser);

    // The main window's core, run by the headless loop as the window's timers run it.
    MonitorCore core(clock, loop, backend, backend.hotplug(), {folder, {}});
    MachineHub& hub = core.hub();
    loop.core = &core;
    if (!loop.startUp()) return 3;

    if (downloadOnly) {
        // Until both machines' logs are home (or the simulated minutes are up).
        const auto home = [&](sim::SimMachine& machine) {
            if (machine.logQty() == 0) return true;
            const auto last =
                static_cast<std::int32_t>(machine.logStartNo() + machine.logQty() - 1);
            for (int i = 0; i < MachineHub::kControllerCount; ++i) {
                const MachineController& c = hub.controller(i);
                // Only once its start-up has read its database: before, the record still holds
                // what the registry kept.
                if (c.active() && c.panelBuilt() &&
                    c.machineInfo().machineId() == machine.config().machineId)
                    return c.machineInfo().lastStoredLogNo() == last;
            }
            return false;
        };
        // The churned record goes on counting from what the registry holds.
        constexpr int kSpare = MachineRegistry::kRecordCount - 1;
        MachineInfo spare;
        spare.setMachineId("CHURN-19");
        long generation = 0;
        if (hub.registry().inUse(kSpare)) {
            const std::string name = hub.registry().record(kSpare).nickName();
            if (name.rfind("GEN ", 0) == 0) generation = std::atol(name.c_str() + 4);
        }
        for (long t = 0; t < minutes * 600 && !(home(dup) && home(era)); ++t) {
            loop.run(100);
            if (registryChurn) {
                spare.setNickName("GEN " + std::to_string(++generation));
                hub.registry().update(kSpare, spare);
                hub.registry().save();
            }
        }
        const bool done = home(dup) && home(era);
        core.close();
        core.destroy();
        std::printf("%s\n", done ? "every record stored" : "records still on the machines");
        return done ? 0 : 4;
    }
    // Every ten minutes each machine's operator starts a job at the front panel and ends it
    // when it is done.
    for (long m = 0; m < minutes; ++m) {
        if (m % 10 == 0) {
            dup.startJob(m % 20 == 0 ? 3 : 1);  // copy+compare, then copy
            era.startJob(m % 20 == 0 ? 6 : 5);  // full erase, then quick erase
        }
        loop.run(60 * 1000);
        for (sim::SimMachine* machine : {&dup, &era}) {
            if (machine->status().stage() == 4) machine->finishJob();
        }
    }
    loop.run(30 * 1000);  // the last records come home

    const MachineTable& table = hub.table();
    for (int row = 0; row <= table.rowCount(); ++row) {
        std::printf("%-4s %-24s %-10s %-16s %s\n", table.cell(0, row).c_str(),
                    table.cell(1, row).c_str(), table.cell(2, row).c_str(),
                    table.cell(3, row).c_str(), table.cell(4, row).c_str());
    }
    std::printf("%ld simulated minutes; log databases and registry in %s\n", minutes,
                (folder / "DATABASE").string().c_str());
    core.close();
    core.destroy();
    return 0;
}
