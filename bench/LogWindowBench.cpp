// The log report window over a log database of 1,000,000 records: the time from "Generate
// Report" to the report drawn in the window, the memory that takes (the resident set's growth
// and its peak against the report's own size), and the time to scroll to its middle and its
// end and to find a text near its end and one that stands nowhere. Runs on the offscreen
// platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QScrollBar>

#include <chrono>
#include <cstdlib>

#include "BenchDatabase.h"
#include "base/Clock.h"
#include "protocol/MachineInfo.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "reports/ui/ReportView.h"

using namespace mx40d;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LogWindowOfAMillionRecords(benchmark::State& state) {
    const auto db = bench::benchDatabase(1000000);
    MachineInfo info;
    info.setDeviceType(kDuplicatorKind);
    info.set_support_LogRecord(1);
    info.setMachineId("BENCH");
    info.setModelName("MX40D-20");
    info.setMaxDeviceQty(20);
    FakeClock clock;
    for (auto _ : state) {
        ui::TForm_HDD_LogData window(info, "Log Report", db, db.parent_path(), clock);
        window.DateTimePicker_start->setDate(QDate(2020, 1, 1));
        window.DateTimePicker_end->setDate(QDate(2030, 12, 31));
        window.show();
        QApplication::processEvents();
        ui::ReportView* view = window.textArea();

        const long before = bench::residentKiB();
        bench::resetPeakResident();
        auto t0 = std::chrono::steady_clock::now();
        window.Button_generateReportClick();
        view->viewport()->repaint();
        const double shown = since(t0);
        const double reportMiB =
            static_cast<double>(window.session().text().text().size()) / (1 << 20);
        const double grownMiB = static_cast<double>(bench::residentKiB() - before) / 1024;
        const double peakMiB = static_cast<double>(bench::peakResidentKiB() - before) / 1024;

        t0 = std::chrono::steady_clock::now();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        view->viewport()->repaint();
        const double middle = since(t0);
        t0 = std::chrono::steady_clock::now();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->viewport()->repaint();
        const double end = since(t0);

        // Found near the end (the last record's serial number), from the top.
        view->scrollToLine(0);
        window.findText->setText(QStringLiteral("wd-wcc6y1999990"));
        t0 = std::chrono::steady_clock::now();
        const bool found = window.findNext();
        view->viewport()->repaint();
        const double findNear = since(t0);
        // Standing nowhere: the whole report is searched.
        window.findText->setText(QStringLiteral("no such drive"));
        t0 = std::chrono::steady_clock::now();
        const bool missing = !window.findNext();
        const double findNone = since(t0);
        if (!found || !missing) state.SkipWithError("find did not find what it should");

        state.counters["lines"] = static_cast<double>(window.session().text().lineCount());
        state.counters["report_MiB"] = reportMiB;
        state.counters["shown_s"] = shown;
        state.counters["resident_growth_MiB"] = grownMiB;
        state.counters["resident_peak_MiB"] = peakMiB;
        state.counters["scroll_middle_ms"] = middle * 1000;
        state.counters["scroll_end_ms"] = end * 1000;
        state.counters["find_near_end_ms"] = findNear * 1000;
        state.counters["find_nowhere_ms"] = findNone * 1000;
        window.done(0);
    }
}
BENCHMARK(BM_LogWindowOfAMillionRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
