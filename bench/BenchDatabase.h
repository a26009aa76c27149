#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/LogDatabase.h"
#include "store/LogRecord.h"

// The large log database the benchmarks read: duplicator records in copy jobs of 20 ports
// (a source and 19 targets) over five years, one in 97 failed. Written once per size and
// kept in the temporary folder for later runs.
namespace mx40d::bench {

inline std::filesystem::path benchDatabase(std::size_t records) {
    const auto dir = std::filesystem::temp_directory_path() / "mx40d-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("BENCH-" + std::to_string(records) + ".MX40D.LOGDATA");
    if (std::filesystem::exists(path) &&
        std::filesystem::file_size(path) == logdb::kHeaderSize + records * kLogRecordSize)
        return path;
    if (!create_LogDatabase(path)) std::abort();
    std::ofstream out(path, std::ios::binary | std::ios::app);
    constexpr int kPortsPerJob = 20;
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t job = i / kPortsPerJob;
        const auto port = static_cast<std::uint16_t>(i % kPortsPerJob + 1);
        LogRecord r(kDuplicatorKind);
        r.setIndexNo(static_cast<std::uint32_t>(i));
        r.setJobGroupNo(static_cast<std::uint8_t>(job));
        r.setJobCode(3);
        r.setPortNo(port);
        r.setSectorSize(512);
        r.setModel("WDC WD10EZEX-08WN4A0");
        r.setVersion("01.01A01");
        r.setSerialNo("WD-WCC6Y" + std::to_string(1000000 + i));
        r.setCapacity(1953525168);
        r.setJobCapacity(1953525168);
        r.setDataSize(234567890);
        r.setDate({static_cast<std::uint8_t>(21 + job % 5), static_cast<std::uint8_t>(1 + job % 12),
                   static_cast<std::uint8_t>(1 + job % 28), 10, 20, 30});
        r.setResult(i % 97 == 0 ? 7 : 0);
        r.setReadSpeed(300000);
        r.setWriteSpeed(280000);
        r.setSpendMiniSecond(static_cast<std::uint32_t>(3600000 + i % 1000));
        if (port == 1) {
            r.setCrc64Low(0x89ABCDEF);
            r.setCrc64High(0x01234567);
        }
        r.set_power_cycle(1200);
        r.set_power_on_hours(30000);
        out.write(reinterpret_cast<const char*>(r.data()), kLogRecordSize);
    }
    out.close();
    if (!out) std::abort();
    return path;
}

// The process's resident memory now and at its peak since resetPeakResident(), in KiB.
inline long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return 0;
}
inline long residentKiB() {
    return statusKiB("VmRSS:");
}
inline long peakResidentKiB() {
    return statusKiB("VmHWM:");
}
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace mx40d::bench
