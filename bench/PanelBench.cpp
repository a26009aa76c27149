// The machine panel of a machine whose log database holds 1,000,000 records: time to build
// and show it, and the memory it takes beyond the database's own size (the process's resident
// set before and after). Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchDatabase.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "store/LogDatabase.h"

namespace {

struct NoRequests : mx40d::MachineRequests {
    void requestJob(mx40d::JobRequest) override {}
    void setNickname(const std::string&) override {}
};

void BM_PanelOfAMillionRecords(benchmark::State& state) {
    const auto db = mx40d::bench::benchDatabase(1000000);
    const double dbMiB = static_cast<double>(std::filesystem::file_size(db)) / (1 << 20);
    mx40d::MachineInfo info;
    info.setDeviceType(mx40d::kDuplicatorKind);
    info.setMachineId("BIG");
    info.setModelName("MX-4000");
    info.setMaxDeviceQty(20);
    info.setFeatureFlag(1, 1);
    info.set_support_LogRecord(1);
    NoRequests requests;
    double seconds = 0;
    double extraMiB = 0;
    double built = 0;
    for (auto _ : state) {
        QWidget sheet;
        sheet.setLayout(new QVBoxLayout);
        sheet.resize(1300, 800);
        const long before = mx40d::bench::residentKiB();
        const auto t0 = std::chrono::steady_clock::now();
        mx40d::PortTable ports;
        ports.setup(info.maxDeviceQty());
        auto panel = std::make_unique<mx40d::ui::MachinePanel>(&sheet, nullptr, ports);
        panel->buildPanel(info, requests, db, db.parent_path());
        const auto tb = std::chrono::steady_clock::now();
        built = std::chrono::duration<double>(tb - t0).count();
        sheet.show();
        QApplication::processEvents();
        const auto t1 = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(t1 - t0).count();
        // The rows are read as they are shown: what the panel costs is what the process grew by.
        extraMiB = static_cast<double>(mx40d::bench::residentKiB() - before) / 1024.0;
        benchmark::DoNotOptimize(panel->logModel()->rowCount());
    }
    state.counters["shown_s"] = seconds;
    state.counters["built_s"] = built;
    state.counters["db_MiB"] = dbMiB;
    state.counters["resident_growth_MiB"] = extraMiB;
}
BENCHMARK(BM_PanelOfAMillionRecords)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
