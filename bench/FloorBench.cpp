// The floor overview of ten machines of forty ports, every port at work: the time to compute
// the cards from the port tables, and to draw the overview (laid out for a 1920 x 1080 window's
// dock) into an image. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <vector>

#include "base/Clock.h"
#include "protocol/WireLayout.h"
#include "shell/Floor.h"
#include "shell/ui/FloorOverview.h"

namespace {

// A MachineRequests whose overrides do nothing: buildPanel needs one, and nothing here asks for a
// job or a nickname.
struct NoRequests : mx40d::MachineRequests {
    void requestJob(mx40d::JobRequest) override {}
    void setNickname(const std::string&) override {}
};

constexpr int kMachines = 10;
constexpr int kPorts = 40;

// Ten machines on line, each copying on forty ports; `tick` moves every port on.
struct BusyFloor {
    // The fake clock starts at a fixed local time, so each run sees the same clock.
    mx40d::FakeClock clock{mx40d::LocalTime{2026, 12, 13, 9, 0, 0, 0}};
    mx40d::Floor floor{clock};
    NoRequests requests;
    // One block of kPorts device entries, each kDeviceEntrySize bytes. tick rewrites it and hands
    // the same block to all ten machines.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(mx40d::kDeviceEntrySize * kPorts);

    BusyFloor() {
        for (int m = 0; m < kMachines; ++m) {
            mx40d::MachineInfo info;
            info.setDeviceType(mx40d::kDuplicatorKind);
            info.setMachineId("DUP-" + std::to_string(m));
            info.setNickName("Copy bay " + std::to_string(m));
            info.setMaxDeviceQty(kPorts);
            // Each slot gets its panel before its status is set, so the copy job and stage land on
            // a built panel.
            floor.slot(m).buildPanel(info, requests, "db", "dir");
            std::array<std::uint8_t, mx40d::kMachineStatusSize> s{};
            s[mx40d::wire::status::kJobCode] = mx40d::kJobCopy;
            s[mx40d::wire::status::kStage] = mx40d::kStageCopy;
            floor.slot(m).setMachineStatus(s);
        }
    }
    // Port 0 reads and every other port writes. Each port's done count is offset by its port
    // number, so no two ports match: with done 4000, port 3 shows 4003 of 62914560 sectors.
    void tick(std::uint64_t done) {
        for (int p = 0; p < kPorts; ++p) {
            mx40d::DeviceStatus s;
            s.setPortState(p == 0 ? mx40d::kPortRead : mx40d::kPortWrite);
            s.setPresent(1);
            s.setCopyDone(done + static_cast<std::uint64_t>(p));
            s.setCopyTotal(62914560);
            s.setSpeedTime(1000000);
            s.setSpeedSectors(400000 + static_cast<std::uint32_t>(p));
            mx40d::DeviceInfo d;
            d.setSectorCount(62914560);
            d.setSectorSize(512);
            d.setModel("SIMDISK HD500G");
            d.setSerialNo("S" + std::to_string(p));
            std::uint8_t* at = block.data() + mx40d::kDeviceEntrySize * static_cast<std::size_t>(p);
            // The port's status comes first in its entry, and its drive info follows right after.
            std::copy(s.data(), s.data() + mx40d::DeviceStatus::kSize, at);
            std::copy(d.data(), d.data() + mx40d::DeviceInfo::kSize,
                      at + mx40d::DeviceStatus::kSize);
        }
        for (int m = 0; m < kMachines; ++m)
            floor.slot(m).applyDeviceBlock(mx40d::kJobCopy, {0, 0, kPorts, block.data()});
    }
};

void BM_FloorCardsOfTenMachinesOfFortyPorts(benchmark::State& state) {
    BusyFloor f;
    std::uint64_t done = 0;
    for (auto _ : state) {
        // The tick runs inside the timed loop, so the time covers applying ten device blocks as
        // well as computing the cards.
        f.tick(done += 4000);
        benchmark::DoNotOptimize(f.floor.cards());
    }
}
BENCHMARK(BM_FloorCardsOfTenMachinesOfFortyPorts)->Unit(benchmark::kMicrosecond);

void BM_FloorRedrawOfTenMachinesOfFortyPorts(benchmark::State& state) {
    BusyFloor f;
    mx40d::ui::FloorView view;
    view.layoutFor(760, 960);
    // A first tick and set of cards come before the image is made, so the view has content when
    // its size is read.
    f.tick(4000);
    view.setCards(f.floor.cards());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::uint64_t done = 0;
    for (auto _ : state) {
        // Each iteration moves every port on, rebuilds the cards and draws them, so the time
        // covers all three.
        f.tick(done += 4000);
        view.setCards(f.floor.cards());
        view.render(&image);
    }
    state.counters["width"] = view.width();
    state.counters["height"] = view.height();
}
BENCHMARK(BM_FloorRedrawOfTenMachinesOfFortyPorts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen is used only when the caller set no platform. It must be in the environment before
    // QApplication is constructed.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
