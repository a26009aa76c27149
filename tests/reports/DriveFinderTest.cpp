// The Find Drive window as state: the search its controls make and how its hits read.
#include "reports/DriveFinder.h"

#include <gtest/gtest.h>

#include "protocol/Names.h"
#include "support/LogFixtures.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// The duplicator's name differs from its id, while the eraser's name equals its id. The choices
// show "name (id)" only in the first case, after the leading "All machines".
DriveFinder finderOfTwoMachines() {
    DriveFinder f;
    f.setMachines({{"LINE 1", logMachine("DUP-A", kDuplicatorKind), "DUP-A.MX40D.LOGDATA"},
                   {"ERA-B", logMachine("ERA-B", kEraserKind), "ERA-B.MX40D.LOGDATA"}});
    return f;
}

// 90061001 ms is 86400000 + 3600000 + 60000 + 1000 + 1. The extra millisecond shows as "1 day
// 01:01:02", so the seconds are rounded up.
DriveHit hitOf(const std::string& machine, const std::string& serial, int result = 0) {
    DriveHit h;
    h.machineId = machine;
    h.number = 41;
    h.at = driveindex::sortableDate(2026, 12, 10, 8, 5, 9);
    h.job = kJobCopy;
    h.port = 3;
    h.result = result;
    h.capacity = 976773168;
    h.sectorSize = 512;
    h.spentMs = 90061001;  // a day, an hour, a minute and a second, and a bit
    h.model = "SIMDISK HD500G";
    h.firmware = "1.0";
    h.serial = serial;
    return h;
}

}  // namespace

// The default choices give a search of the trimmed text anywhere in the serial, on every machine
// and from date 0, with no job kind and a limit of kShownHits.
TEST(DriveFinder, TheControlsMakeTheSearch) {
    const DriveFinder f = finderOfTwoMachines();
    EXPECT_EQ(f.machineChoices(),
              (std::vector<std::string>{"All machines", "LINE 1 (DUP-A)", "ERA-B"}));
    DriveFinder::Choices c;
    c.text = "  wd-1  ";
    DriveQuery q = f.query(c);
    EXPECT_EQ(q.text, "wd-1");
    EXPECT_EQ(q.field, DriveQuery::Field::Serial);
    EXPECT_EQ(q.match, DriveQuery::Match::Anywhere);
    EXPECT_EQ(q.machineId, "");
    EXPECT_EQ(q.from, 0);
    EXPECT_FALSE(q.jobKind);
    EXPECT_EQ(q.limit, DriveFinder::kShownHits);
    // The choices are combo indexes: field 2 is Any, match 2 is Exact, and machine 2 is ERA-B
    // because index 0 is "All machines". Job 5 is OVERWRITE and result 2 is Fail.
    c.field = 2;
    c.match = 2;
    c.machine = 2;
    c.from = CalendarDate{2026, 12, 1};
    c.to = CalendarDate{2026, 12, 10};
    c.job = 5;
    c.result = 2;
    q = f.query(c);
    EXPECT_EQ(q.field, DriveQuery::Field::Any);
    EXPECT_EQ(q.match, DriveQuery::Match::Exact);
    EXPECT_EQ(q.machineId, "ERA-B");
    // The from date becomes the start of its day (000000) and the to date the end of its day
    // (235959).
    EXPECT_EQ(q.from, 20261201000000);
    EXPECT_EQ(q.to, 20261210235959);
    EXPECT_EQ(q.jobKind, JobKind::Overwrite);
    EXPECT_EQ(q.result, DriveQuery::Result::Fail);
    EXPECT_EQ(DriveFinder::jobChoices()[5], "OVERWRITE");
}

TEST(DriveFinder, HitsReadAsTheTableShowsThem) {
    DriveFinder f = finderOfTwoMachines();
    DriveSearchResult r;
    // The first serial holds a tab. The second hit comes from a machine not on the station and
    // carries result 0x21.
    r.hits = {hitOf("DUP-A", "WD\tX1"), hitOf("GONE-9", "WD-2", 0x21)};
    r.hits[1].sectorSize = 0;
    r.hits[1].sourceModel = "SRC MODEL";
    r.hits[1].sourceSerial = "SRC-1";
    r.total = 1234;
    f.setResult(r);
    const std::vector<std::string> row0 = {"2026-12-10 08:05:09",
                                           "LINE 1 (DUP-A)",
                                           "3",
                                           jobName(kJobCopy),
                                           "PASS",
                                           "SIMDISK HD500G",
                                           "1.0",
                                           "WD\tX1",
                                           sizeText(976773168, 512),
                                           "1 day 01:01:02"};
    for (int c = 0; c < DriveFinder::kColumns; ++c)
        EXPECT_EQ(f.cell(c, 0), row0[static_cast<std::size_t>(c)]) << c;
    // A machine that is not on the station is shown by its bare id.
    EXPECT_EQ(f.cell(DriveFinder::kMachine, 1), "GONE-9");  // no longer on the station
    // A hit of the site's archive names its station.
    DriveSearchResult site = r;
    site.hits[0].station = "BENCH-2";
    f.setResult(site);
    // A hit from the site's archive is prefixed with "station: ".
    EXPECT_EQ(f.cell(DriveFinder::kMachine, 0), "BENCH-2: LINE 1 (DUP-A)");
    f.setResult(r);
    EXPECT_EQ(f.cell(DriveFinder::kResult, 1), "FAIL");
    // A sector size of 0 gives "(NULL)" for the capacity.
    EXPECT_EQ(f.cell(DriveFinder::kCapacity, 1), "(NULL)");
    // Number 41 reads as record 42, zero-padded to seven digits, followed by the source drive's
    // model and serial.
    EXPECT_EQ(f.tip(1), "Record 0000042 (LOG No.41)\nSource: SRC MODEL  SRC-1");
    // The total counted (1234) is told apart from the hits actually held (2).
    EXPECT_EQ(f.countText(), "1234 records found, the newest 2 shown");
    // Copied lines: the heading, then each row; a tab inside a text does not split it.
    const std::string copied = f.copyText({0});
    EXPECT_EQ(copied.substr(0, copied.find('\n')),
              "Date Time\tMachine\tPort\tJob\tResult\tModel\tVersion\tSerial No.\tCapacity\tSpent");
    EXPECT_NE(copied.find("\tWD X1\t"), std::string::npos);
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 2);
    // The details give the result word along with its decimal code, 33 for 0x21.
    EXPECT_NE(f.details(1).find("Result    : FAIL (33)\n"), std::string::npos);

    struct Count {
        std::int64_t total;
        std::size_t shown;
        const char* text;
    };
    // Zero hits, one hit and several hits each read differently.
    for (const Count& c : {Count{0, 0, "No drive found"}, Count{1, 1, "1 record found"},
                           Count{2, 2, "2 records found"}}) {
        DriveSearchResult n;
        n.total = c.total;
        n.hits.resize(c.shown);
        f.setResult(n);
        EXPECT_EQ(f.countText(), c.text);
    }
    // A failed search shows its error after "Search FAIL: ".
    DriveSearchResult failed;
    failed.ok = false;
    failed.error = "the drive index is not open";
    f.setResult(failed);
    EXPECT_EQ(f.countText(), "Search FAIL: the drive index is not open");
    // With a catch-up running, the status shows its progress. Once finished with no error it is
    // empty, an error text is shown on its own, and an index that is not available says so,
    // followed by the reason.
    EXPECT_EQ(indexStatusText(true, true, 5, 10, ""),
              "Drive index: bringing in the log databases, 5 of 10 records");
    EXPECT_EQ(indexStatusText(true, false, 10, 10, ""), "");
    // A catch-up that failed after a good start is told all the same.
    EXPECT_EQ(indexStatusText(true, false, 10, 10, "the disk of the drive index has 3 MiB free"),
              "Drive index: the disk of the drive index has 3 MiB free");
    EXPECT_EQ(indexStatusText(false, false, 0, 0, "cannot be read"),
              "Drive index not available: cannot be read");
}
