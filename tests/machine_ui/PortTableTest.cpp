// The machine panel's port grid as state, fed with device records as the machine sends them.
#include <gtest/gtest.h>

#include <vector>

#include "machine_ui/PortTable.h"
#include "protocol/Names.h"
#include "protocol/WireLayout.h"
#include "support/Fixtures.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// One port's drive as the tests describe it. The defaults give a present drive of 976773168
// sectors of 512 bytes, shown as 466GB. The speed is 204800 sectors of 512 bytes, 100 MiB, per
// 1000000 of speedTime, shown as 100.00.
struct Drive {
    std::uint8_t state = 3;
    bool present = true;
    std::uint64_t copyDone = 0, copyTotal = 0, eraseDone = 0, sectors = 976773168;
    std::uint32_t speedTime = 1000000, speedSectors = 204800;
    std::uint8_t eraseResult = 0, failed = 0, loop = 0, pattern = 0;
    std::uint16_t sectorSize = 512;
    std::string model = "ST500", version = "CC45", serial = "Z1";
};

// Serialises a drive as the machine sends it: the status part always, then the device information
// part when withInfo is set.
std::vector<std::uint8_t> entry(const Drive& d, bool withInfo = true) {
    DeviceStatus s;
    s.setPortState(d.state);
    s.setPresent(d.present ? 1 : 0);
    s.setCopyDone(d.copyDone);
    s.setCopyTotal(d.copyTotal);
    s.setEraseDone(d.eraseDone);
    s.setSpeedTime(d.speedTime);
    s.setSpeedSectors(d.speedSectors);
    s.setEraseResult(d.eraseResult);
    s.setFailed(d.failed);
    s.setEraseLoop(d.loop);
    s.setErasePattern(d.pattern);
    std::vector<std::uint8_t> out(s.data(), s.data() + DeviceStatus::kSize);
    if (withInfo) {
        DeviceInfo i;
        i.setSectorCount(d.sectors);
        i.setSectorSize(d.sectorSize);
        i.setModel(d.model);
        i.setVersion(d.version);
        i.setSerialNo(d.serial);
        out.insert(out.end(), i.data(), i.data() + DeviceInfo::kSize);
    }
    return out;
}

// Packs the drives into one block starting at zero-based port first, sets the job, then applies
// the block. The block's first field is 0 for entries with information and 1 for status-only
// entries.
void feed(PortTable& t, int job, int first, const std::vector<Drive>& drives, bool full = true) {
    std::vector<std::uint8_t> bytes;
    for (const Drive& d : drives) {
        const auto e = entry(d, full);
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    t.setJob(job);
    t.applyDeviceBlock(job, {full ? 0 : 1, first, static_cast<int>(drives.size()), bytes.data()});
}

// Port p is read from row p + 1. Column 0 holds the port number and is skipped, so the result runs
// from Status to Serial No.
std::vector<std::string> row(const PortTable& t, int port) {
    std::vector<std::string> out;
    for (int c = 1; c < PortTable::kColumns; ++c)
        out.push_back(t.cell(c, port + 1));
    return out;
}

}  // namespace

TEST(PortTable, RowsByJobAndState) {
    struct Case {
        const char* name;
        int job;
        Drive drive;
        std::vector<std::string> row;  // Status .. Serial No.
    };
    // copyDone is half of copyTotal, so progress shows 50.00%. 250069680 sectors of 512 bytes are
    // about 119.2 GiB, shown as 119GB.
    Drive copying;
    copying.state = 5;
    copying.copyDone = 250069680;  // half of the source
    copying.copyTotal = 500139360;
    Drive noTotal = copying;
    noTotal.copyTotal = 0;
    Drive turningOn;
    turningOn.state = 2;
    // 488386584 is half of the default 976773168 sectors, giving 50.00% and about 232.9 GiB, shown
    // as 233GB. Loop 2 appears as Loop3, and pattern 0x00 as Data(00).
    Drive erasing;
    erasing.state = 7;
    erasing.eraseDone = 488386584;
    erasing.eraseResult = 13;
    erasing.loop = 2;
    erasing.pattern = 0x00;
    // In these cases eraseResult 15 shows PASS and 16 shows FAIL, and neither shows a speed.
    Drive passed = erasing;
    passed.eraseResult = 15;
    Drive failedErase = erasing;
    failedErase.eraseResult = 16;
    Drive secure;
    secure.state = 8;
    Drive idOk;
    idOk.state = 1;
    Drive idFail = idOk;
    idFail.failed = 1;
    Drive copyDoneFail = idFail;
    // The default 976773168 sectors of 512 bytes are about 465.8 GiB.
    const std::string cap = "466GB";
    const Case cases[] = {
        {"copy progress and speed",
         kJobCopy,
         copying,
         {"WRITE", "50.00%(119GB)", " 100.00", cap, "ST500", "CC45", "Z1"}},
        {"copyTotal 0: speed, no progress",
         kJobCopy,
         noTotal,
         {"WRITE", "", " 100.00", cap, "ST500", "CC45", "Z1"}},
        {"turning on: an empty row", kJobCopy, turningOn, {"", "", "", "", "", "", ""}},
        {"7-pass erase, third pass over 00",
         kJobErase7Pass,
         erasing,
         {"Loop3,Data(00)", "50.00%(233GB)", " 100.00", cap, "ST500", "CC45", "Z1"}},
        {"erase passed: PASS, no speed",
         kJobErase7Pass,
         passed,
         {"ERASE", "PASS", "", cap, "ST500", "CC45", "Z1"}},
        {"erase failed",
         kJobFullErase,
         failedErase,
         {"ERASE", "FAIL", "", cap, "ST500", "CC45", "Z1"}},
        {"single-pass erase keeps the state name",
         kJobFullErase,
         erasing,
         {"ERASE", "50.00%(233GB)", " 100.00", cap, "ST500", "CC45", "Z1"}},
        {"security erase",
         kJobSecurityErase,
         secure,
         {"SECURITY ERASE", "erasing", "", cap, "ST500", "CC45", "Z1"}},
        {"get ID: no Status, PASS", kJobGetId, idOk, {"", "PASS", "", cap, "ST500", "CC45", "Z1"}},
        {"get ID: FAIL", kJobGetId, idFail, {"", "FAIL", "", cap, "ST500", "CC45", "Z1"}},
        {"copy done and failed",
         kJobCopy,
         copyDoneFail,
         {" ", "FAIL", "", cap, "ST500", "CC45", "Z1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortTable t;
        t.setup(8);
        feed(t, c.job, 0, {c.drive});
        EXPECT_EQ(row(t, 0), c.row);
        // The Progress cell's colour follows its text: Pass for PASS, Fail for FAIL, Normal
        // otherwise.
        const auto expected = c.row[1] == "PASS"   ? PortTable::Colour::Pass
                              : c.row[1] == "FAIL" ? PortTable::Colour::Fail
                                                   : PortTable::Colour::Normal;
        EXPECT_EQ(t.colour(PortTable::kProgress, 1), expected);
    }
}

TEST(PortTable, GetIdLeavesARowWithoutADriveAsItWas) {
    PortTable t;
    t.setup(8);
    Drive d;
    d.state = 4;
    d.copyTotal = 100;
    feed(t, kJobCopy, 3, {d});
    const auto before = row(t, 3);
    Drive absent;
    absent.present = false;
    absent.model = "OTHER";
    // A Get ID block for an absent drive leaves the row from the earlier copy block untouched,
    // even though the record carries another model.
    feed(t, kJobGetId, 3, {absent});
    EXPECT_EQ(row(t, 3), before);
}

TEST(PortTable, ErasePassesRepaintOnlyWhatChanged) {
    PortTable t;
    PortRowsSeen seen;
    t.setup(8);
    Drive d;
    d.state = 7;
    d.eraseResult = 13;
    d.eraseDone = 1000;
    feed(t, kJobFullErase, 0, {d});  // the result is new: the whole row
    feed(t, kJobFullErase, 0, {d});  // then the state is: the whole row again
    // Reading the changed rows here clears what the first two feeds marked.
    seen.changed(t);
    // Same result and state: only the status cells move on, the drive texts stay.
    d.eraseDone = 2000;
    d.model = "CHANGED";
    // The model cell keeps ST500 because a block with the same result and state refreshes the
    // status cells only.
    feed(t, kJobFullErase, 0, {d});
    EXPECT_EQ(t.cell(PortTable::kModel, 1), "ST500");
    EXPECT_EQ(seen.changed(t), std::vector<int>{1});
    // Result 15 with the state unchanged: the whole row, once; then nothing more.
    d.eraseResult = 15;
    // A new result rewrites the whole row, so the model now reads CHANGED; the same record fed
    // again marks no row.
    feed(t, kJobFullErase, 0, {d});
    EXPECT_EQ(t.cell(PortTable::kModel, 1), "CHANGED");
    EXPECT_EQ(t.cell(PortTable::kProgress, 1), "PASS");
    seen.changed(t);
    feed(t, kJobFullErase, 0, {d});
    EXPECT_TRUE(seen.changed(t).empty());
}

TEST(PortTable, BlocksAreIgnoredWholeWhenIdleOrPastTheLastPort) {
    PortTable t;
    t.setup(8);
    Drive d;
    d.state = 4;
    // Five entries from zero-based port 5 would reach port 9 of a table of 8, so the whole block
    // is dropped, not just its tail.
    feed(t, kJobCopy, 5, {d, d, d, d, d});  // ports 5 to 9 of 8
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(t.cell(PortTable::kStatus, p + 1), "") << p;
    // A block under the idle job changes nothing.
    feed(t, kJobIdle, 0, {d});
    EXPECT_EQ(t.cell(PortTable::kStatus, 1), "");
    // "E" records update the status part only.
    feed(t, kJobCopy, 0, {d});
    d.state = 6;
    // A status-only block moves the state to COMPARE on top of the row the full block built.
    feed(t, kJobCopy, 0, {d}, false);
    EXPECT_EQ(t.cell(PortTable::kStatus, 1), "COMPARE");
    // Clearing empties every text cell but keeps the port number.
    t.clearPortTable();
    EXPECT_EQ(row(t, 0), std::vector<std::string>(7, ""));
    EXPECT_EQ(t.cell(PortTable::kPort, 1), " 01");
}

TEST(PortTable, AnyDeviceRecordIsBounded) {
    // Texts without NUL, all 0xFF, sector size 0, counts at their maximum, 512 ports.
    PortTable t;
    // Five entries of all 0xFF starting at port 507 fill ports 508 to 512, exactly reaching the
    // last of 512.
    t.setup(512);
    std::vector<std::uint8_t> ff(kDeviceEntrySize * 5, 0xFF);
    t.setJob(kJobCopy);
    t.applyDeviceBlock(kJobCopy, {0, 507, 5, ff.data()});
    // A model with no NUL stops at the field size.
    EXPECT_EQ(t.cell(PortTable::kModel, 508).size(), DeviceInfo::kModelSize);
    Drive zero;
    zero.state = 7;
    zero.sectorSize = 0;
    zero.sectors = 0;
    feed(t, kJobErase7Pass, 0, {zero});
    // A sector size of 0 with 0 sectors leaves the capacity cell empty.
    EXPECT_EQ(t.cell(PortTable::kCapacity, 1), "");
    PortTable big;
    big.setup(100000);
    // Setting up more than 512 ports gives 512.
    EXPECT_EQ(big.ports(), 512);
}

TEST(PortTable, TestReportOfTheDrivesPresentIsValidXml) {
    PortTable t;
    t.setup(8);
    Drive d;
    d.state = 1;
    Drive odd = d;
    odd.model = "Disk & <Co>";
    odd.serial = "S\"1'";
    Drive absent;
    absent.present = false;
    // Ports 1, 3, 4 and 6 hold no drive and get no Record; port numbers in the report are 1-based.
    feed(t, kJobCopy, 0, {absent, d, absent, absent, odd, absent});
    const std::string x = t.testReport();
    // These 55 characters are the XML declaration and the opening TEST_REPORT tag, each ending in
    // CR LF.
    EXPECT_EQ(x.substr(0, 55), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TEST_REPORT>\r\n");
    EXPECT_NE(x.find("  <Record>\r\n    <PortNo>2</PortNo>\r\n    <Model>ST500</Model>\r\n    "
                     "<Version>CC45</Version>\r\n    <SerialNo>Z1</SerialNo>\r\n  </Record>\r\n"),
              std::string::npos)
        << x;
    // The ampersand and angle brackets in the model are escaped.
    EXPECT_NE(x.find("<PortNo>5</PortNo>\r\n    <Model>Disk &amp; &lt;Co&gt;</Model>"),
              std::string::npos);
    EXPECT_EQ(x.find("<PortNo>1</PortNo>"), std::string::npos);
    EXPECT_EQ(x.substr(x.size() - 16), "</TEST_REPORT>\r\n");
    TempFolder dir;
    const auto file = dir.root() / "report.xml";
    writeFile(file, "the old report");
    // Writing replaces the old file and leaves nothing else in the folder; a path inside a missing
    // folder returns false.
    ASSERT_TRUE(t.writeTestReport(file));
    EXPECT_EQ(readFile(file), x);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"report.xml"});  // no temporary left
    EXPECT_FALSE(t.writeTestReport(dir.root() / "missing" / "r.xml"));
    // Skipped where xmllint is not installed.
    if (haveTool("xmllint")) {
        bool ok = false;
        runCommand("xmllint --noout " + file.string() + " 2>&1", &ok);
        EXPECT_TRUE(ok);
    }
}

TEST(PanelLayout, ReadAndWrite) {
    TempFolder dir;
    const auto file = dir.root() / "M1.mx4d-2.par";
    // The file holds the ID, the panel height, the count of widths, each width, then the output
    // path, with each of the first lines ending in a blank.
    ASSERT_TRUE(
        writePanelLayout(file, "M1", 280, {10, 20, 30, 40, 50, 60, 70, 80}, "/data/out put.xml"));
    EXPECT_EQ(readFile(file),
              "M1 \n280 \n8 \n10 \n20 \n30 \n40 \n50 \n60 \n70 \n80 \n/data/out put.xml\n");
    struct Case {
        const char* name;
        std::string text;
        int height;
        int width0;
        std::string output;
    };
    const Case cases[] = {
        {"as written", readFile(file), 280, 10, "/data/out put.xml"},
        {"another machine", "M2 \n280 \n8 \n10 \n", 300, 50, ""},
        {"25 columns keep the defaults", "M1 \n280 \n25 \n10 \n20 \n", 280, 50, ""},
        {"empty last line", "M1 \n280 \n2 \n11 \n22 \n\n", 280, 11, ""},
        {"fewer widths than counted", "M1 \n280 \n8 \n11 \n", 280, 11, ""},
        {"CR LF and blanks", "M1 \r\n280 \r\n1 \r\n9 \r\n  /x.xml  \r\n", 280, 9, "/x.xml"},
        {"garbage", "M1\n\xff\xfe\n", 300, 50, ""},
        {"hostile numbers", "M1 \n-5 \n1 \n99999999 \n", 300, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        const PanelLayout l = readPanelLayout(file, "M1");
        EXPECT_EQ(l.panelHeight, c.height);
        EXPECT_EQ(l.columnWidths[0], c.width0);
        // Only the written file sets the last width; every other case keeps its default of 375.
        EXPECT_EQ(l.columnWidths[7], c.name == std::string("as written") ? 80 : 375);
        EXPECT_EQ(l.outputFile, c.output);
    }
    // A missing file gives the default height of 300.
    EXPECT_EQ(readPanelLayout(dir.root() / "none", "M1").panelHeight, 300);
}

// A drive the index knows with a failed job, or already erased, is marked in every row that
// shows it, once its history is in; the cells keep their texts; another drive in the port
// clears the mark and asks again.
TEST(PortTable, DrivesSeenBeforeAreMarked) {
    PortTable t;
    PortRowsSeen seen;
    t.setup(4);
    Drive a, b, c;
    a.serial = "wd-abc123";
    b.serial = "FRESH-1";
    // Keys are trimmed and lower-cased, so this serial and a's make one key, and history is asked
    // for two drives, not three.
    c.serial = "  WD-ABC123  ";  // the same drive by its key: blanks and case aside
    feed(t, kJobCopy, 0, {a, b, c});
    seen.changed(t);
    // Wanted keys are handed out once; a second take is empty until a new serial appears.
    EXPECT_EQ(t.takeHistoryWanted(), (std::vector<std::string>{"wd-abc123", "fresh-1"}));
    EXPECT_TRUE(t.takeHistoryWanted().empty());  // asked once

    DriveHit failed;
    failed.machineId = "DUP-7";
    failed.at = driveindex::sortableDate(2026, 12, 1, 9, 30, 5);
    failed.job = kJobCopy;
    failed.port = 3;
    failed.result = 0x21;
    DriveHit erased = failed;
    erased.machineId = "ERA-2";
    erased.at = driveindex::sortableDate(2026, 12, 2, 10, 0, 0);
    erased.job = 6;
    erased.port = 1;
    erased.result = 0;
    const std::vector<std::string> before = row(t, 0);
    // Both rows showing wd-abc123, ports 1 and 3, get marked. An empty history for fresh-1 marks
    // nothing, and the row texts stay as they were.
    t.setDriveHistory("wd-abc123", DriveHistory{failed, erased});
    t.setDriveHistory("fresh-1", DriveHistory{});
    EXPECT_EQ(seen.changed(t), (std::vector<int>{1, 3}));
    EXPECT_EQ(t.mark(1).kind, DriveMark::Kind::FailedBefore);
    // The tip lists the failure first, then the erase. Each entry gives its time, job name,
    // machine and port, and reads FAIL for result 0x21 and PASS for 0.
    EXPECT_EQ(t.mark(1).tip, "Failed before: 2026-12-01 09:30:05 " + jobName(kJobCopy) +
                                 " on DUP-7 port 3: FAIL\nErased before: 2026-12-02 10:00:00 " +
                                 jobName(6) + " on ERA-2 port 1: PASS");
    EXPECT_EQ(t.mark(3), t.mark(1));
    EXPECT_EQ(t.mark(2).kind, DriveMark::Kind::None);
    EXPECT_EQ(row(t, 0), before);

    // Only erased before: marked so. Another drive put in: unmarked, and asked for.
    t.setDriveHistory("fresh-1", DriveHistory{std::nullopt, erased});
    EXPECT_EQ(t.mark(2).kind, DriveMark::Kind::ErasedBefore);
    EXPECT_EQ(t.mark(2).tip,
              "Erased before: 2026-12-02 10:00:00 " + jobName(6) + " on ERA-2 port 1: PASS");
    b.serial = "OTHER";
    // A new serial in port 2 drops its mark and queues the new key.
    feed(t, kJobCopy, 1, {b});
    EXPECT_EQ(t.mark(2).kind, DriveMark::Kind::None);
    EXPECT_EQ(t.takeHistoryWanted(), (std::vector<std::string>{"other"}));
    // An answer for a drive no row shows any more changes nothing.
    seen.changed(t);
    // No row shows fresh-1 any more, so its answer marks no row.
    t.setDriveHistory("fresh-1", DriveHistory{failed, std::nullopt});
    EXPECT_TRUE(seen.changed(t).empty());
    // A live serial holds up to 24 characters; the index keys the first 20.
    Drive longSerial;
    // The serial has 24 characters; only the first 20, lower-cased, are asked for.
    longSerial.serial = "ABCDEFGHIJKLMNOPQRSTUVWX";
    feed(t, kJobCopy, 3, {longSerial});
    EXPECT_EQ(t.takeHistoryWanted(), (std::vector<std::string>{"abcdefghijklmnopqrst"}));
}

// What a tile or a cell of the floor shows of each port: its row's texts, the progress and
// speed as numbers, and the tone the colours follow; the counts of the results shown.
TEST(PortTable, EachPortAtAGlance) {
    PortTable t;
    t.setup(7);
    Drive reading;
    reading.state = kPortRead;
    reading.copyDone = 250000;
    reading.copyTotal = 1000000;  // the first port's total holds for every port
    Drive failed;
    failed.state = kPortDone;
    failed.failed = 1;
    Drive passed;
    passed.state = kPortDone;
    Drive ready;
    ready.state = kPortReady;
    Drive absent;
    absent.present = false;
    absent.model = absent.serial = absent.version = "";
    absent.sectorSize = 0;
    absent.state = 0;
    Drive turningOn;
    turningOn.state = kPortTurningOn;
    Drive erasing;  // a security erase shows no percentage and no speed
    erasing.state = kPortSecurityErase;
    // Seven ports hold, in order, reading, failed, passed, ready, absent, turning on and security
    // erase; glance takes a zero-based index.
    feed(t, kJobCopy, 0, {reading, failed, passed, ready, absent, turningOn, erasing});
    const PortGlance g = t.glance(0);
    EXPECT_EQ(g.tone, PortGlance::Tone::Working);
    EXPECT_EQ(g.state, "READ");
    // 250000 of 1000000 gives 25.0; the speed is the default 100.00, both as text and as a number.
    EXPECT_DOUBLE_EQ(g.progress, 25.0);
    EXPECT_EQ(g.speed, "100.00");
    EXPECT_DOUBLE_EQ(g.speedMBps, 100.0);
    EXPECT_EQ(g.model, "ST500");
    EXPECT_EQ(g.serial, "Z1");
    EXPECT_EQ(g.capacity, t.cell(PortTable::kCapacity, 1));
    EXPECT_EQ(g.result, "");
    // A progress of -1 marks a port that shows no percentage. The two done ports show 100 against
    // the first port's total, and index 7 is past the seventh port, so it glances as Empty.
    const struct {
        int port;
        PortGlance::Tone tone;
        const char* result;
        double progress;
    } cases[] = {
        {1, PortGlance::Tone::Failed, "FAIL", 100}, {2, PortGlance::Tone::Passed, "PASS", 100},
        {3, PortGlance::Tone::Present, "", -1},     {4, PortGlance::Tone::Empty, "", -1},
        {5, PortGlance::Tone::Empty, "", -1},       {6, PortGlance::Tone::Working, "", -1},
        {7, PortGlance::Tone::Empty, "", -1},  // past the last port
    };
    for (const auto& c : cases) {
        const PortGlance p = t.glance(c.port);
        EXPECT_EQ(p.tone, c.tone) << c.port;
        EXPECT_EQ(p.result, c.result) << c.port;
        EXPECT_DOUBLE_EQ(p.progress, c.progress) << c.port;
    }
    // These agree with the glances above: one Failed, one Passed, two Working, and the single
    // speed of 100.0.
    EXPECT_EQ(t.counts(), (PortTable::Counts{1, 1, 2, 100.0}));
    // A reader sees only what changed since it looked; a table set up again is all new.
    PortRowsSeen seen;
    // The first look reports eight rows, the seven ports plus row 0, and a second look reports
    // none.
    EXPECT_EQ(seen.changed(t).size(), 8u);
    EXPECT_TRUE(seen.changed(t).empty());
    reading.copyDone = 500000;
    feed(t, kJobCopy, 0, {reading});
    // Only the fed port's row, row 1, is reported.
    EXPECT_EQ(seen.changed(t), std::vector<int>{1});
    // Setting up again marks every row as new.
    t.setup(7);
    EXPECT_EQ(seen.changed(t).size(), 8u);
}
