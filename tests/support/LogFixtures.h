#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/MachineInfo.h"
#include "store/LogDatabase.h"
#include "store/LogRecord.h"

// Log records and databases made for a test.
namespace mx40d::testing {

// A record of either layout: a duplicator's copy job (job 1) or an eraser's job 5, port
// `port` of job group `group`, started at `date`.
inline LogRecord logRecord(std::uint8_t kind, std::uint8_t group, std::uint16_t port, LogDate date,
                           std::uint8_t result = 0) {
    LogRecord r(kind);
    r.setIndexNo(static_cast<std::uint32_t>(group) * 100 + port);
    r.setJobGroupNo(group);
    r.setJobCode(kind == kDuplicatorKind ? 1 : 5);
    r.setPortNo(port);
    r.setDate(date);
    r.setResult(result);
    r.setSectorSize(512);
    r.setCapacity(976773168);
    r.setModel("SIMDISK HD500G");
    r.setVersion("1.0");
    r.setSerialNo("SN" + std::to_string(group * 100 + port));
    return r;
}

// A database holding exactly these records.
inline void writeLogDatabase(const std::filesystem::path& path,
                             const std::vector<LogRecord>& records) {
    ASSERT_TRUE(create_LogDatabase(path));
    for (const LogRecord& r : records)
        ASSERT_EQ(append_LogRecord(path, r.data(), kLogRecordSize), DatabaseResult::Pass);
}

// A machine that keeps a job log.
inline MachineInfo logMachine(const std::string& id, std::uint8_t kind) {
    MachineInfo info;
    info.setDeviceType(kind);
    info.set_support_LogRecord(1);
    info.setMachineId(id);
    info.setModelName(kind == kDuplicatorKind ? "MX-4000" : "ER-200");
    info.setVersion("v1.2.3");
    info.setMaxDeviceQty(8);
    return info;
}

}  // namespace mx40d::testing
