// The log download rate through the whole stack, beside the link's own pace.
//
// BM_LogDownload: simulated machines behind HidTransport, the engine, the controllers, the
// log databases on disk, all run by the main window's loop on the fake clock (HeadlessWindow:
// the 10 ms receive pump and protocol step, and between them the machines catching up on
// their logs served as their answers come in, as the window's answer timer serves them).
// Counts records per simulated second from the end of the start-up to the last record on
// disk, per machine and in total.
//
// BM_RawLinkLoop: the simulator's raw link loop on the same link pace and clock: send 0x80,
// jump to each report's due time until the answer is whole, next record. Nothing is parsed
// or stored; this is the most the link allows a one-command-at-a-time download.
//
// Arguments: link pace in reports per ms, machines downloading at once, and for the download
// whether answers are served as they come in (1) or by the timers alone (0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/UserNotice.h"
#include "hid/HidTransport.h"
#include "hid/MachineIds.h"
#include "protocol/Commands.h"
#include "protocol/Frames.h"
#include "shell/HeadlessWindow.h"
#include "shell/MachineHub.h"
#include "sim/SimHidBackend.h"

using namespace mx40d;

namespace {

constexpr int kRecords = 2000;

sim::SimMachineConfig downloadConfig(int i, double reportsPerMs) {
    sim::SimMachineConfig c;
    c.machineId = "BENCH-" + std::to_string(i);
    c.prefilledRecords = kRecords;
    c.reportsPerMs = reportsPerMs;
    c.seed = static_cast<std::uint64_t>(i + 1);
    return c;
}

// The raw link loop over `records` records: records per simulated second.
double rawLinkLoop(double reportsPerMs, int records, benchmark::State* state = nullptr);

void BM_LogDownload(benchmark::State& state) {
    const double reportsPerMs = static_cast<double>(state.range(0));
    const int machines = static_cast<int>(state.range(1));
    const bool atOnce = state.range(2) != 0;
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("mx40d-bench-engine-" + std::to_string(::getpid()));
    double simMs = 0, firstHomeMs = 0;
    std::int64_t records = 0;
    long serves = 0, ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "DATABASE");
        std::filesystem::create_directories(root / "DEBUG_SESSION");
        FakeClock clock;
        sim::SimHidBackend backend(clock);
        std::vector<sim::SimMachine*> sims;
        for (int i = 0; i < machines; ++i)
            sims.push_back(&backend.addMachine("sim:bench" + std::to_string(i),
                                               downloadConfig(i, reportsPerMs)));
        HeadlessWindow loop(clock, backend.hotplug());
        MachineHub hub(clock, loop, backend, root / "DATABASE", root / "DEBUG_SESSION");
        loop.hub = &hub;
        loop.serveAnswersAtOnce = atOnce;
        if (!loop.startUp()) state.SkipWithError("the registry could not be made");
        // Every machine bound and polling, its log still untouched.
        const auto allPolling = [&] {
            int polling = 0;
            for (int c = 0; c < MachineHub::kControllerCount; ++c)
                polling += hub.controller(c).active() &&
                           hub.controller(c).engine().phase() == MachineProtocol::kPolling;
            return polling == machines;
        };
        while (!allPolling())
            loop.tick();
        const auto homeCount = [&] {
            int home = 0;
            for (int c = 0; c < MachineHub::kControllerCount; ++c)
                home += hub.controller(c).active() &&
                        hub.controller(c).machineInfo().lastStoredLogNo() == kRecords;
            return home;
        };
        const auto allHome = [&] { return homeCount() == machines; };
        const auto anyHome = [&] { return homeCount() > 0; };
        state.ResumeTiming();

        const std::int64_t from = clock.nowMs();
        const long servesBefore = loop.serves, ticksBefore = loop.pumps;
        // The first machine home, beside the last (the total): none waits behind another.
        std::int64_t firstHome = -1;
        while (!allHome()) {
            loop.tick();
            if (firstHome < 0 && anyHome()) firstHome = clock.nowMs() - from;
        }
        firstHomeMs += static_cast<double>(firstHome < 0 ? clock.nowMs() - from : firstHome);
        simMs += static_cast<double>(clock.nowMs() - from);
        records += static_cast<std::int64_t>(kRecords) * machines;
        serves += loop.serves - servesBefore;
        ticks += loop.pumps - ticksBefore;
        state.PauseTiming();
        hub.close();
        hub.closeAllSlots();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(records);
    const double total = simMs > 0 ? static_cast<double>(records) * 1000.0 / simMs : 0;
    // The total over the first machine's time: 1.0 when every machine ends together.
    state.counters["last_over_first_home"] = firstHomeMs > 0 ? simMs / firstHomeMs : 0;
    state.counters["records_per_sim_s"] = total;
    state.counters["per_machine"] = total / machines;
    state.counters["serves_per_tick"] = ticks > 0 ? static_cast<double>(serves) / ticks : 0;
    state.counters["share_of_raw_loop"] = total / machines / rawLinkLoop(reportsPerMs, 1000);
}

double rawLinkLoop(double reportsPerMs, int count, benchmark::State* state) {
    FakeClock clock;
    sim::SimHidBackend backend(clock);
    backend.addMachine("sim:raw", downloadConfig(0, reportsPerMs));
    HidTransport link(backend);
    link.openPath("sim:raw", usb::kVendorId, usb::kProductDuplicator);
    std::vector<std::uint8_t> buf(HidTransport::kAssemblySize);
    std::uint8_t frame[kMaxCommandFrame];
    std::uint32_t no = 1;
    std::int64_t records = 0;
    const std::int64_t simStart = clock.nowMs();
    const auto one = [&] {
        link.send(buildFrame(commands::logRecord(no), frame), frame);
        int length = 0;
        for (;;) {
            link.pollReceive();
            if (link.receive(length, buf.data())) break;
            const std::int64_t due = link.nextReportDueMs().value_or(clock.nowMs() + 1);
            clock.advance(std::max<std::int64_t>(1, due - clock.nowMs()));
        }
        benchmark::DoNotOptimize(buf.data());
        ++records;
        no = no % kRecords + 1;
    };
    if (state != nullptr) {
        for (auto _ : *state)
            one();
        state->SetItemsProcessed(records);
    } else {
        for (int i = 0; i < count; ++i)
            one();
    }
    const double simSeconds = static_cast<double>(clock.nowMs() - simStart) / 1000.0;
    return simSeconds > 0 ? static_cast<double>(records) / simSeconds : 0;
}

void BM_RawLinkLoop(benchmark::State& state) {
    const double reportsPerMs = static_cast<double>(state.range(0));
    state.counters["records_per_sim_s"] = rawLinkLoop(reportsPerMs, 0, &state);
    // The answer direction alone: five reports per record.
    state.counters["link_limit_records_per_s"] = reportsPerMs * 1000.0 / 5.0;
}

}  // namespace

BENCHMARK(BM_RawLinkLoop)->Arg(1)->Arg(4);
// The third argument 0: the timers alone, without serving answers as they come in.
BENCHMARK(BM_LogDownload)
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Args({1, 10, 1})
    ->Args({4, 10, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
