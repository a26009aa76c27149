/*
 * Checks a drive index against the log database it mirrors and returns a gtest assertion result,
 * so a failure names the machine and either the counts or the first row that differs. It reads the
 * whole database with read_LogFile, takes the index's rows for one machine, and compares them
 * pairwise by position.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/DriveIndex.h"
#include "store/LogDatabase.h"

namespace mx40d::testing {

// Whether the drive index holds one row for each record of the machine's log database, in
// place order, each with the record's fields and bytes.
inline ::testing::AssertionResult indexEqualsDatabase(DriveIndex& index,
                                                      const std::filesystem::path& database,
                                                      const std::string& machineId,
                                                      std::uint8_t kind) {
    const LogFile file = read_LogFile(database, kind);
    const std::vector<DriveHit> rows = index.rowsOf(machineId);
    // Counts are compared first, so a missing or extra row is reported as a count mismatch rather
    // than as a field difference.
    if (rows.size() != file.records.size())
        return ::testing::AssertionFailure() << machineId << ": " << rows.size() << " rows for "
                                             << file.records.size() << " records";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LogRecord& r = file.records[i];
        const DriveHit& h = rows[i];
        // Row i must also sit at place i, so rows out of order fail even when their fields match.
        // The digest is recomputed from the record's bytes with the index's own digestOf, so bytes
        // outside the compared fields are checked as well.
        if (h.place != i || h.number != r.indexNo() || h.serial != r.serialNo() ||
            h.model != r.model() || h.firmware != r.version() || h.port != r.portNo() ||
            h.result != r.result() || h.job != r.jobCode() || h.capacity != r.capacity() ||
            h.digest != driveindex::digestOf(r.data()))
            return ::testing::AssertionFailure()
                   << machineId << ": row " << i << " is not the record";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mx40d::testing
