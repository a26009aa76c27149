// Reports over a large log database: 1,000,000 duplicator records in copy jobs of 20 ports
// (a source and 19 targets, BenchDatabase.h). Each run prints its time and the peak of heap memory
// it used on top of the records already in memory (peak_MiB), and its time over the time of
// reading the database (x_read). Every saved format runs twice:
// into a file (/0), saved as the monitor saves it (a temporary file flushed to disk and renamed
// over the old one), and into a stream that only counts (/1), the making alone.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "base/WholeFile.h"
#include "protocol/MachineInfo.h"
#include "reports/Export.h"
#include "reports/JsonExport.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportSave.h"
#include "reports/ReportStream.h"
#include "store/LogDatabase.h"

// Heap accounting: current and peak bytes in use.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};

void* track(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    long long now = gInUse += static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void untrack(void* p) {
    if (p != nullptr) gInUse -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    return track(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n) {
    return track(std::malloc(n == 0 ? 1 : n));
}
void operator delete(void* p) noexcept {
    untrack(p);
}
void operator delete[](void* p) noexcept {
    untrack(p);
}
void operator delete(void* p, std::size_t) noexcept {
    untrack(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    untrack(p);
}

using namespace mx40d;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecords = 1000000;
// Where the saved formats go: a file (argument 0), or nowhere (1), to tell the making from the
// writing.
bool gToFile = true;
const CalendarDate kFrom{2020, 1, 1}, kTo{2030, 12, 31};
const LocalTime kNow{2026, 12, 10, 9, 0, 0, 4};

fs::path benchDir() {
    return fs::temp_directory_path() / "mx40d-bench";
}
fs::path databasePath() {
    return bench::benchDatabase(kRecords);
}

MachineInfo machine() {
    MachineInfo info;
    info.setDeviceType('3');
    info.set_support_LogRecord(1);
    info.setMachineId("BENCH");
    info.setNickName("Bench line");
    info.setModelName("MX40D-20");
    info.setVersion("v1.0.0");
    info.setMaxDeviceQty(20);
    return info;
}

const std::vector<LogRecord>& records() {
    static const std::vector<LogRecord> all = [] {
        return read_LogFile(databasePath(), '3').records;
    }();
    return all;
}

// The time of the database's read, once it has run: each format tells its own time over it
// (x_read).
double gReadSeconds = 0;

// Runs one measured operation and reports its heap peak over the state before it, and its
// time over the read's.
template <class Op>
void measure(benchmark::State& state, Op op, bool isRead = false) {
    records();
    gToFile = state.range(0) == 0;
    // The saves of earlier runs are removed first, untimed: freeing a file of hundreds of MiB
    // is not part of making the next one.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(benchDir(), ec))
        if (entry.path().filename().string().rfind("out", 0) == 0) fs::remove(entry.path(), ec);
    ::sync();  // the whole system's dirty pages too: a bench may, an application would not
    // Each format is timed over the read: when the read's own benchmark was left out by a
    // filter, the read is timed first, here.
    if (!isRead && gReadSeconds == 0) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_LogFile(databasePath(), '3').records.size());
        gReadSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (auto _ : state) {
        const long long base = gInUse.load();
        gPeak = base;
        const auto start = std::chrono::steady_clock::now();
        std::size_t bytes = op();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (isRead) gReadSeconds = seconds;
        state.counters["x_read"] = seconds / gReadSeconds;
        state.counters["peak_MiB"] = static_cast<double>(gPeak.load() - base) / (1 << 20);
        state.counters["out_MiB"] = static_cast<double>(bytes) / (1 << 20);
    }
}

void BM_ReadDatabase(benchmark::State& state) {
    measure(
        state,
        [] {
            LogFile f = read_LogFile(databasePath(), '3');
            return f.records.size() * kLogRecordSize;
        },
        true);
}

// The report as the window holds it: the whole text in memory.
void BM_ScreenReportInMemory(benchmark::State& state) {
    measure(state, [] {
        Report r = generate_Report(records(), machine(), kFrom, kTo, ReportForm::Screen, kNow);
        return r.text.size();
    });
}

// Takes what it is given and counts it: the formats made without the cost of a file.
class CountingBuffer final : public std::streambuf {
  public:
    std::size_t count() const { return count_ + static_cast<std::size_t>(pptr() - pbase()); }

  protected:
    int_type overflow(int_type c) override {
        count_ += static_cast<std::size_t>(pptr() - pbase());
        setp(buf_, buf_ + sizeof buf_);
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        count_ += static_cast<std::size_t>(n);
        benchmark::DoNotOptimize(s);
        return n;
    }

  private:
    char buf_[4096];
    std::size_t count_ = 0;
};

// The saved formats, each written as it is made.
template <class Write>
std::size_t toFile(const char* name, Write write) {
    if (!gToFile) {
        CountingBuffer counter;
        std::ostream out(&counter);
        write(out);
        return counter.count();
    }
    WholeFileWriter file(benchDir() / name);
    if (!file.open()) std::abort();
    write(file.stream());
    const auto bytes = static_cast<std::size_t>(file.stream().tellp());
    if (file.commit() != WholeFileWriter::Result::Done) std::abort();
    return bytes;
}

std::size_t streamedReport(const char* name, ReportFormat format, ReportForm form) {
    return toFile(name, [&](std::ostream& out) {
        LogRecordList list(records());
        ReportStream report(list, machine(), kFrom, kTo, form, kNow);
        writeReport(out, report, format, kNow);
    });
}

void BM_Text(benchmark::State& state) {
    measure(state,
            [] { return streamedReport("out.txt", ReportFormat::Text, ReportForm::Screen); });
}

void BM_ProtectedText(benchmark::State& state) {
    measure(state, [] {
        return streamedReport("out-protected.txt", ReportFormat::Protected, ReportForm::Screen);
    });
}

void BM_Pdf(benchmark::State& state) {
    measure(state, [] { return streamedReport("out.pdf", ReportFormat::Pdf, ReportForm::Pdf); });
}

void BM_Csv(benchmark::State& state) {
    measure(state, [] {
        return toFile("out.csv",
                      [](std::ostream& out) { writeCsvExport(out, records(), kFrom, kTo); });
    });
}

void BM_Xml(benchmark::State& state) {
    measure(state, [] {
        return toFile("out.xml",
                      [](std::ostream& out) { writeXmlExport(out, records(), kFrom, kTo); });
    });
}

void BM_Json(benchmark::State& state) {
    measure(state, [] {
        return toFile("out.json", [](std::ostream& out) {
            writeJsonExport(out, machine(), records(), kFrom, kTo);
        });
    });
}

// The PDF straight from the database file, as mx40d-report makes it: no record held.
void BM_PdfFromTheDatabase(benchmark::State& state) {
    measure(state, [] {
        return toFile("out-db.pdf", [](std::ostream& out) {
            LogRecordReader reader;
            if (reader.open(databasePath(), '3') != DatabaseResult::Pass) std::abort();
            ReportStream report(reader, machine(), kFrom, kTo, ReportForm::Pdf, kNow);
            writeReport(out, report, ReportFormat::Pdf, kNow);
        });
    });
}

}  // namespace

BENCHMARK(BM_ReadDatabase)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenReportInMemory)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Text)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProtectedText)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Pdf)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Csv)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Xml)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfFromTheDatabase)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
