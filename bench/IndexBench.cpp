// The drive index over ten machines of 1,000,000 records each (10 million records): the time to
// read the ten log databases beside the time to build the index from them, the index's size
// per record, searches by serial (exact, by its beginning, anywhere in it) with a warm cache,
// and the index's worker's time per record it adds after the machines stored it (the window's
// thread only notes which machine stored records).
//
// The databases are written once into the temporary folder and kept for later runs; each
// machine's serials are its own, made of letters and digits as drive makers print them.
// MX40D_INDEX_BENCH_RECORDS sets the records per machine (for a quick look).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/DriveIndex.h"
#include "base/MachineFiles.h"
#include "store/LogDatabase.h"
#include "store/LogRecord.h"

namespace fs = std::filesystem;
using namespace mx40d;

namespace {

constexpr int kMachines = 10;

std::size_t recordsPerMachine() {
    const char* n = std::getenv("MX40D_INDEX_BENCH_RECORDS");
    return n != nullptr ? static_cast<std::size_t>(std::atoll(n)) : 1000000;
}

fs::path benchFolder() {
    return fs::temp_directory_path() / "mx40d-bench" /
           ("index-" + std::to_string(recordsPerMachine()));
}

std::string machineId(int m) {
    return "BENCH-" + std::to_string(m);
}

// The serial of record `i` of machine `m`: twelve letters and digits, unique per machine and
// record, spread as a maker's serials are.
std::string serialOf(int m, std::size_t i) {
    static const char kAlphabet[] = "0123456789ABCDEFGHJKLMNPRSTVWXYZ";
    std::uint64_t x = (static_cast<std::uint64_t>(m) << 40) ^ (i * 0x9E3779B97F4A7C15ull);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    std::string s = "WD-";
    s += static_cast<char>('A' + m);
    for (int k = 0; k < 8; ++k, x >>= 5)
        s += kAlphabet[x & 31];
    // The record's place, so that no two records share a serial.
    s += std::to_string(i % 1000);
    return s;
}

const char* const kModels[] = {"WDC WD10EZEX-08WN4A0", "ST2000DM008-2FR102",
                               "TOSHIBA DT01ACA100",   "Samsung SSD 870 EVO 500GB",
                               "HGST HUS724040ALE640", "KINGSTON SA400S37240G"};

std::vector<IndexedMachine> benchMachines() {
    const fs::path dir = benchFolder();
    fs::create_directories(dir);
    const std::size_t records = recordsPerMachine();
    std::vector<IndexedMachine> machines;
    for (int m = 0; m < kMachines; ++m) {
        const std::uint8_t kind = m % 3 == 2 ? kEraserKind : kDuplicatorKind;
        const fs::path db = machinefiles::logDatabase(dir, machineId(m));
        machines.push_back({machineId(m), kind, db});
        if (fs::exists(db) && fs::file_size(db) == logdb::kHeaderSize + records * kLogRecordSize)
            continue;
        if (!create_LogDatabase(db)) std::abort();
        std::ofstream out(db, std::ios::binary | std::ios::app);
        constexpr int kPortsPerJob = 12;
        for (std::size_t i = 0; i < records; ++i) {
            const std::size_t job = i / kPortsPerJob;
            const auto port = static_cast<std::uint16_t>(i % kPortsPerJob + 1);
            LogRecord r(kind);
            r.setIndexNo(static_cast<std::uint32_t>(i));
            r.setJobGroupNo(static_cast<std::uint8_t>(job));
            r.setJobCode(kind == kEraserKind ? 6 : 1);
            r.setPortNo(port);
            r.setSectorSize(512);
            r.setModel(kModels[(i / 97 + static_cast<std::size_t>(m)) % std::size(kModels)]);
            r.setVersion("01.01A01");
            r.setSerialNo(serialOf(m, i));
            r.setCapacity(1953525168);
            r.setJobCapacity(1953525168);
            r.setDate({static_cast<std::uint8_t>(21 + job / 40000 % 6),
                       static_cast<std::uint8_t>(1 + job / 3000 % 12),
                       static_cast<std::uint8_t>(1 + job / 100 % 28),
                       static_cast<std::uint8_t>(job % 24), 20, 30});
            r.setResult(i % 97 == 0 ? 7 : 0);
            r.setSpendMiniSecond(static_cast<std::uint32_t>(3600000 + i % 1000));
            out.write(reinterpret_cast<const char*>(r.data()), kLogRecordSize);
        }
        out.close();
        if (!out) std::abort();
    }
    return machines;
}

fs::path indexPath() {
    return benchFolder() / driveindex::kFileName;
}

// Reading every record of the ten databases, as a build must.
void BM_ReadTheDatabases(benchmark::State& state) {
    const auto machines = benchMachines();
    std::uint64_t n = 0;
    for (auto _ : state) {
        n = 0;
        for (const IndexedMachine& m : machines) {
            LogRecordReader reader;
            if (reader.open(m.database, m.kind) != DatabaseResult::Pass) std::abort();
            while (const LogRecord* r = reader.next()) {
                benchmark::DoNotOptimize(r->data()[0]);
                ++n;
            }
        }
    }
    state.counters["records"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadTheDatabases)->Unit(benchmark::kSecond)->Iterations(1);

// The index built from nothing, as at the first start or after it was lost.
void BM_BuildTheIndex(benchmark::State& state) {
    const auto machines = benchMachines();
    for (auto _ : state) {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(indexPath().string() + suffix);
        DriveIndex index;
        if (!index.open(indexPath()) || !index.synchronize(machines)) std::abort();
    }
    DriveIndex index;
    if (!index.open(indexPath(), DriveIndex::Mode::Use)) std::abort();
    const auto rows = index.rowCount();
    index.close();
    std::uintmax_t bytes = fs::file_size(indexPath());
    std::error_code ec;
    if (const auto wal = fs::file_size(indexPath().string() + "-wal", ec); !ec) bytes += wal;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["bytes_per_record"] = static_cast<double>(bytes) / static_cast<double>(rows);
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_BuildTheIndex)->Unit(benchmark::kSecond)->Iterations(1);

// At a start with the index whole: every machine checked against its database.
void BM_CheckAtStart(benchmark::State& state) {
    const auto machines = benchMachines();
    DriveIndex index;
    if (!index.open(indexPath()) || !index.ready()) {
        state.SkipWithError("the index is not built");
        return;
    }
    for (auto _ : state)
        if (!index.synchronize(machines)) std::abort();
}
BENCHMARK(BM_CheckAtStart)->Unit(benchmark::kMillisecond);

void search(benchmark::State& state, DriveQuery::Match match, std::string text) {
    DriveIndex index;
    if (!index.open(indexPath(), DriveIndex::Mode::Use) || !index.ready()) {
        state.SkipWithError("the index is not built");
        return;
    }
    DriveQuery q;
    q.text = std::move(text);
    q.match = match;
    DriveSearchResult r = index.search(q);  // the cache warmed
    for (auto _ : state) {
        r = index.search(q);
        if (!r.ok) std::abort();
    }
    state.counters["hits"] = static_cast<double>(r.total);
}

void BM_SerialExact(benchmark::State& state) {
    search(state, DriveQuery::Match::Exact, serialOf(7, recordsPerMachine() / 3));
}
BENCHMARK(BM_SerialExact)->Unit(benchmark::kMillisecond);

void BM_SerialPrefix(benchmark::State& state) {
    search(state, DriveQuery::Match::Prefix, serialOf(7, recordsPerMachine() / 3).substr(0, 7));
}
BENCHMARK(BM_SerialPrefix)->Unit(benchmark::kMillisecond);

void BM_SerialAnywhere(benchmark::State& state) {
    search(state, DriveQuery::Match::Anywhere, serialOf(7, recordsPerMachine() / 3).substr(5, 5));
}
BENCHMARK(BM_SerialAnywhere)->Unit(benchmark::kMillisecond);

// The index's worker adding what a machine stored since the last catch-up, read back from its
// log database: the time per record of the catch-up alone (the window's thread only notes
// which machine stored), for the batches a quarter of a second gathers.
void BM_RecordsAddedAsTheyAreStored(benchmark::State& state) {
    const fs::path dir = benchFolder() / "live";
    fs::remove_all(dir);
    fs::create_directories(dir);
    DriveIndex index;
    if (!index.open(dir / driveindex::kFileName) || !index.synchronize({})) std::abort();
    const IndexedMachine live{"LIVE", kDuplicatorKind, machinefiles::logDatabase(dir, "LIVE")};
    LogRecord r(kDuplicatorKind);
    r.setModel("WDC WD10EZEX-08WN4A0");
    r.setJobCode(1);
    std::uint64_t place = 0;
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    double spent = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < batch; ++i, ++place) {
            r.setSerialNo(serialOf(1, place));
            r.setPortNo(static_cast<std::uint16_t>(1 + place % 12));
            r.setJobGroupNo(static_cast<std::uint8_t>(place / 12));
            if (append_LogRecord(live.database, r.data(), kLogRecordSize) != DatabaseResult::Pass)
                std::abort();
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!index.catchUp({live})) std::abort();
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(place));
    state.counters["us_per_record"] = spent * 1e6 / static_cast<double>(place);
    fs::remove_all(dir);
}
BENCHMARK(BM_RecordsAddedAsTheyAreStored)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
