// Certificates: a lot of 10,000 drives made from its records and signed, as PDF and as JSON
// (the whole of what the Certificates window does for a lot, short of writing the files), and
// one drive's certificate. The lot's pages are counted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/Jobs.h"
#include "reports/Certificate.h"
#include "reports/CertificateFiles.h"
#include "reports/StationKey.h"

using namespace mx40d;
namespace fs = std::filesystem;

namespace {

// Shared fixture holding the station key, the certificate context and one eraser machine with
// 10,000 records. The constructor aborts if the key cannot be loaded or made, since every
// benchmark here signs.
struct Station {
    Station() {
        folder = fs::temp_directory_path() / "mx40d-bench-certificates";
        // The folder is emptied first, so nothing left from an earlier run is in it when
        // loadOrMake runs.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (!key.loadOrMake(folder, "Acme Recycling", "Hall 3")) std::abort();
        context.station = {"Acme Recycling", "Hall 3", {"Ann", "Operator", "ann@acme"}, "", ""};
        context.duty.entries = {{20260101000000, {"Ann", "Operator", "ann@acme"}}};
        context.monitorVersion = "1.03.5";
        context.signer = key.subject();
        context.fingerprint = key.fingerprint();
        context.made = LocalTime{2026, 12, 13, 9, 0, 0, 0, 0};
        LotMachine m{{"ERA-1", kEraserKind, "Bench", "ER-200", "v1.2.3"}, {}};
        // Traced values: i=0 gives index 1, port 1, day 1, a quick erase and result 0x31 (0 % 37
        // == 0). i=1000 gives day 2. i=9999 gives port 12, day 10, second 39. So the records span
        // 1 to 10 December, 1,000 a day.
        for (int i = 0; i < 10000; ++i) {
            LogRecord r(kEraserKind);
            r.setIndexNo(static_cast<std::uint32_t>(i + 1));
            r.setJobGroupNo(static_cast<std::uint8_t>(i / 12));
            r.setJobCode(i % 10 == 0 ? kJobQuickErase : kJobDodEraseVerify);
            r.setPortNo(static_cast<std::uint16_t>(1 + i % 12));
            r.setDate({26, 12, static_cast<std::uint8_t>(1 + i / 1000), 10, 0,
                       static_cast<std::uint8_t>(i % 60)});
            r.setResult(i % 37 == 0 ? 0x31 : 0);
            r.setSectorSize(512);
            r.setCapacity(1953525168);
            r.setModel("WDC WD10EZEX-08WN4A0");
            r.setVersion("01.01A01");
            r.setSerialNo("WD-WCC6Y" + std::to_string(1000000 + i));
            m.records.push_back(r);
        }
        machines.push_back(std::move(m));
    }
    ~Station() { fs::remove_all(folder); }
    fs::path folder;
    StationKey key;
    CertificateContext context;
    std::vector<LotMachine> machines;
};

// The function-local static is built once, on the first call, which happens before either
// benchmark's timed loop. Both benchmarks share the same key and records.
Station& station() {
    static Station s;
    return s;
}

void BM_LotOf10000DrivesSigned(benchmark::State& state) {
    Station& s = station();
    std::size_t pages = 0, bytes = 0;
    for (auto _ : state) {
        // The range runs from 1 December to 31 December 2026, which covers every record's day.
        const Certificate lot =
            lotCertificate(s.machines, 20261201000000, 20261231235959, "ERA-1", s.context);
        std::string error;
        const std::optional<std::string> pdf = certificatePdf(lot, s.key, s.context.made, error);
        const std::optional<std::string> json = certificateJws(lot, s.key, error);
        if (!pdf || !json) std::abort();
        bytes = pdf->size() + json->size();
        // The trailing space in "/Type /Page " keeps "/Type /Pages" from being counted. The count
        // is reset each pass, so the counters show the last pass.
        pages = 0;
        for (std::size_t at = pdf->find("/Type /Page "); at != std::string::npos;
             at = pdf->find("/Type /Page ", at + 1))
            ++pages;
        // Keeps the signed output from being treated as unused, so the work inside the loop is
        // timed.
        benchmark::DoNotOptimize(bytes);
    }
    // MiB is the PDF and JSON bytes combined, divided by 1,048,576.
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_LotOf10000DrivesSigned)->Unit(benchmark::kMillisecond);

void BM_OneDriveCertificateSigned(benchmark::State& state) {
    Station& s = station();
    for (auto _ : state) {
        std::string why, error;
        const std::optional<Certificate> c =
            driveCertificate(s.machines[0].machine, s.machines[0].records, 1, s.context, why);
        if (!c || !certificatePdf(*c, s.key, s.context.made, error) ||
            !certificateJws(*c, s.key, error))
            std::abort();
    }
}
BENCHMARK(BM_OneDriveCertificateSigned)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
