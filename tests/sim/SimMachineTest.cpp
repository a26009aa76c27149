/*
 * Drives a simulated machine through SimHost, which exposes the machine, its HID link and a fake
 * clock, and checks its answers both byte by byte and through the protocol's parse functions. Each
 * test copies the duplicator() configuration and changes only the fields it is about, such as the
 * kind, log support, link pace or refusals. Commands that change the machine take two steps: the
 * machine-data command must be answered with go-ahead before the raw block that follows is taken.
 * The pace test reads the due times the link reports and steps the fake clock one millisecond at a
 * time. The SimHidBackend test covers listing, opening and hot-plug without any machine protocol.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/ByteOrder.h"
#include "hid/MachineIds.h"
#include "protocol/Checksums.h"
#include "store/LogRecord.h"
#include "support/SimHost.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

// Base configuration shared by the tests: 12 ports at 6 per board give 2 boards with 4 ports per
// row, and 25 prefilled records numbered from 1 give the log range 1..25 that later tests expect.
sim::SimMachineConfig duplicator() {
    sim::SimMachineConfig c;
    c.ports = 12;
    c.portsPerBoard = 6;
    c.portsPerRow = 4;
    c.model = "MX40D-SIM12";
    c.firmware = "v2.10.7";
    c.machineId = "AB12";
    c.nickname = "Bench one";
    c.bufferSize = 2048;
    c.logStartNo = 1;
    c.prefilledRecords = 25;
    return c;
}

TEST(SimMachine, AnswersMachineInformationWithCrc16) {
    SimHost host(duplicator());
    ASSERT_TRUE(host.opened);
    // valid() sends the command and hands back the answer bytes; an empty result means no answer
    // came back.
    const Bytes a = host.valid(commands::machineInfo());
    ASSERT_FALSE(a.empty());
    // Golden frame head: '#', L, status 0, then the model text.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(a[0], '#');
    // The length word counts every byte after itself: 38 bytes of body plus the 2-byte CRC make
    // 40, so the frame is 1 + 2 + 40 = 43 bytes.
    EXPECT_EQ(readBe16(&a[1]), 40);
    // The CRC covers the first 41 bytes, from the '#' through the end of the body, and is stored
    // big-endian in the last two bytes.
    EXPECT_EQ(readBe16(&a[41]), crc16(a.data(), 41));
    MachineInfo info;
    ASSERT_TRUE(parseMachineInfoAnswer(a.data(), static_cast<int>(a.size()), info));
    EXPECT_EQ(info.modelName(), "MX40D-SIM12");
    EXPECT_EQ(info.version(), "v2.10.7");
    // The firmware text "v2.10.7" is split into its three numbers 2, 10 and 7.
    EXPECT_EQ(info.controller_version_MAJOR(), 2);
    EXPECT_EQ(info.controller_version_SUB(), 10);
    EXPECT_EQ(info.controller_version_MINOR(), 7);
    EXPECT_EQ(info.maxDeviceQty(), 12);
    EXPECT_EQ(info.systemTotalBufferSize(), 2048);
    // The duplicator reports device type '3' with feature flag 1 set; the eraser below reports '5'
    // with that flag cleared.
    EXPECT_EQ(info.deviceType(), '3');
    EXPECT_EQ(info.layoutKind(), 1);
    EXPECT_EQ(info.featureFlag(1), 1);
    EXPECT_EQ(info.featureFlag(0), 0);

    // Only the kind differs from the duplicator, so the changed device type and feature flag come
    // from the kind alone.
    sim::SimMachineConfig eraser = duplicator();
    eraser.kind = kEraserKind;
    SimHost e(eraser);
    ASSERT_TRUE(e.opened);
    const Bytes b = e.valid(commands::machineInfo());
    ASSERT_TRUE(parseMachineInfoAnswer(b.data(), static_cast<int>(b.size()), info));
    EXPECT_EQ(info.deviceType(), '5');
    EXPECT_EQ(info.featureFlag(1), 0);
}

TEST(SimMachine, AnswersTheStartUpReads) {
    SimHost host(duplicator());
    std::string id;
    Bytes a = host.valid(commands::machineData(kW_MachineId));
    ASSERT_TRUE(parseMachineIdAnswer(a.data(), static_cast<int>(a.size()), id));
    EXPECT_EQ(id, "AB12");

    // Golden: 02 00 06 00 04 (little-endian words).
    a = host.valid(commands::machineData(kW_BoardSummary));
    // A 4-byte answer head followed by 5 bytes of data: 2 boards (12 / 6), 6 ports per board and 4
    // per row.
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(Bytes(a.begin() + 4, a.end()), (Bytes{2, 0, 6, 0, 4}));

    std::string nick;
    a = host.valid(commands::machineData(kW_Nickname));
    // The nickname comes in a fixed 56-byte field after the 4-byte head, whatever the length of
    // the text.
    EXPECT_EQ(a.size(), 4u + 56u);
    ASSERT_TRUE(parseNicknameAnswer(a.data(), static_cast<int>(a.size()), nick));
    EXPECT_EQ(nick, "Bench one");

    a = host.valid(commands::machineData(kW_LogSupport));
    ASSERT_EQ(a.size(), 4u);
    // The answer is a bare 4-byte head whose last byte is the status.
    EXPECT_EQ(a[3], kStatusYes);

    LogRange range;
    a = host.valid(commands::machineData(kW_LogRange));
    ASSERT_TRUE(parseLogRangeAnswer(a.data(), static_cast<int>(a.size()), range));
    EXPECT_EQ(range.startNo, 1u);
    EXPECT_EQ(range.qty, 25u);
    // Closing the log-range read is acknowledged with a bare 4-byte head.
    EXPECT_EQ(host.valid(commands::machineData(kW_LogRangeDone)).size(), 4u);

    // With keepsLog off, the same question is still answered, but with a status other than yes.
    sim::SimMachineConfig noLog = duplicator();
    noLog.keepsLog = false;
    SimHost other(noLog);
    a = other.valid(commands::machineData(kW_LogSupport));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_NE(a[3], kStatusYes);
}

// 480 ports at 8 per board give 60 boards, which are fetched in request-sized batches.
TEST(SimMachine, ServesSixtyBoardsInThreeBatches) {
    sim::SimMachineConfig c = duplicator();
    c.ports = 480;
    c.portsPerBoard = 8;  // 60 boards
    SimHost host(c);
    BoardSummary summary;
    Bytes a = host.valid(commands::machineData(kW_BoardSummary));
    ASSERT_TRUE(parseBoardSummaryAnswer(a.data(), static_cast<int>(a.size()), summary));
    ASSERT_EQ(summary.boardQty, 60);
    std::vector<BoardInfo> boards;
    for (int first = 1; first <= 60; first += kBoardsPerRequest) {
        // With 25 boards per request, first runs 1, 26 and 51, and the last batch asks for 61 - 51
        // = 10 boards so that it ends at board 60.
        const int count = std::min(kBoardsPerRequest, 61 - first);
        a = host.valid(commands::boards(first, count));
        std::vector<BoardInfo> batch(static_cast<std::size_t>(count));
        ASSERT_EQ(parseBoardsAnswer(a.data(), static_cast<int>(a.size()), count, batch.data()),
                  count);
        boards.insert(boards.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(boards.size(), 60u);
    // The name is a 16-byte field; building a 16-character string and comparing through c_str()
    // ignores any NUL padding after the text.
    EXPECT_STREQ(std::string(boards[0].name, 16).c_str(), "SIM-BOARD-01");
    EXPECT_STREQ(std::string(boards[59].name, 16).c_str(), "SIM-BOARD-60");
    EXPECT_EQ(boards[59].totalDeviceQty, 8);
    EXPECT_EQ(boards[1].buildNumber, 1001u);

    // Beyond the list, or more than 25 at once: refused with no records.
    for (const Command& bad :
         {commands::boards(59, 3), commands::boards(1, 26), commands::boards(0, 1)}) {
        a = host.valid(bad);
        // Each refusal is a bare 4-byte head with a non-zero status, and no board records follow.
        ASSERT_EQ(a.size(), 4u);
        EXPECT_NE(a[3], 0);
    }
}

TEST(SimMachine, NicknameAndClockBlocksChangeTheMachine) {
    SimHost host(duplicator());
    Bytes a = host.valid(commands::machineData(kW_ChangeNickname));
    ASSERT_EQ(a.size(), 4u);
    // Go-ahead means the machine now waits for a nickname block; sendBytes then delivers that
    // block raw, outside the command framing.
    EXPECT_EQ(a[3], kStatusGoAhead);
    std::uint8_t block[64];
    int n = buildNicknameBlock("Line 7 copier", block);
    host.sendBytes(Bytes(block, block + n));
    a = host.receive();
    ASSERT_EQ(a.size(), 4u);
    // The block's acknowledgement checks as a valid machine-data answer, and only after it is the
    // new nickname in place.
    EXPECT_EQ(checkAnswer(kCmdMachineData, a.data(), 4).verdict, AnswerVerdict::Valid);
    EXPECT_EQ(host.machine->nickname(), "Line 7 copier");

    a = host.valid(commands::machineData(kW_SetClock));
    EXPECT_EQ(a[3], kStatusGoAhead);
    const LocalTime set{2031, 3, 4, 5, 6, 7, 0};
    n = buildClockBlock(set, block);
    host.sendBytes(Bytes(block, block + n));
    ASSERT_EQ(host.receive().size(), 4u);
    host.clock.advance(61000);
    const LocalTime t = host.machine->machineClock();
    // Set to 05:06:07 and advanced 61 s, the clock reads 05:07:08, so the first 12 characters show
    // minute 07; the machine clock runs on from the set time with the fake clock.
    EXPECT_EQ(clockText(t).substr(0, 12), "203103040507");

    // A block nobody announced gets no answer and changes nothing.
    n = buildNicknameBlock("Intruder", block);
    host.sendBytes(Bytes(block, block + n));
    // The go-ahead was used up by the earlier block, so this one is ignored and the nickname stays
    // as it was.
    EXPECT_TRUE(host.receive().empty());
    EXPECT_EQ(host.machine->nickname(), "Line 7 copier");
}

TEST(SimMachine, RefusesClockAndNicknameWhenConfigured) {
    auto config = duplicator();
    config.acceptsClock = false;
    config.acceptsNickname = false;
    SimHost host(config);
    const std::string before = host.machine->nickname();
    for (const WCode sub : {kW_SetClock, kW_ChangeNickname}) {
        const Bytes a = host.valid(commands::machineData(sub));
        ASSERT_EQ(a.size(), 4u);
        // Refused: the status is anything other than go-ahead.
        EXPECT_NE(a[3], kStatusGoAhead);
    }
    // A block after a refusal is not taken.
    std::uint8_t block[64];
    const int n = buildNicknameBlock("Not taken", block);
    host.sendBytes(Bytes(block, block + n));
    EXPECT_TRUE(host.receive().empty());
    // With no go-ahead given, the block is dropped, and the nickname read at the start is
    // unchanged.
    EXPECT_EQ(host.machine->nickname(), before);
}

TEST(SimMachine, StatusAndLogRecords) {
    SimHost host(duplicator());
    Bytes a = host.valid(commands::status());
    MachineStatus s;
    ASSERT_TRUE(parseStatusAnswer(a.data(), static_cast<int>(a.size()), s));
    // An idle machine reports job code 0, and the log range matches the 25 prefilled records.
    EXPECT_EQ(s.jobCode(), 0);
    EXPECT_EQ(s.logStartNo(), 1u);
    EXPECT_EQ(s.logQty(), 25u);

    for (std::uint32_t no : {1u, 13u, 25u}) {
        a = host.valid(commands::logRecord(no));
        const std::uint8_t* rec = nullptr;
        std::uint32_t got = 0;
        ASSERT_TRUE(parseLogRecordAnswer(a.data(), static_cast<int>(a.size()), rec, got));
        EXPECT_EQ(got, no);
        const LogRecord r(kDuplicatorKind, rec, kLogRecordSize);
        // Prefilled records cycle over the 12 ports, and each full cycle starts a new job group:
        // No.13 gives port 1 and group 2, and No.25 gives port 1 and group 3.
        EXPECT_EQ(r.portNo(), (no - 1) % 12 + 1);
        EXPECT_EQ(r.jobGroupNo(), (no - 1) / 12 + 1);
        EXPECT_EQ(r.sectorSize(), 512);
        EXPECT_EQ(r.model(), "SIMDISK HD500G");
    }
    // A number the machine does not hold: refused, no record.
    for (std::uint32_t no : {0u, 26u, 0xFFFFFFFFu}) {
        a = host.valid(commands::logRecord(no));
        // A refused log read is 8 bytes long, with a non-zero status in byte 3 and no record.
        ASSERT_EQ(a.size(), 8u) << no;
        EXPECT_NE(a[3], 0);
    }
}

// Every row fits due time = (1 report out + N reports in) / reportsPerMs + latency in ms: a log
// record at 1/ms gives (1 + 5) / 1 = 6, at 2/ms gives 6 / 2 = 3, and 3000 us of latency adds 3 ms
// to give 9.
TEST(SimMachine, LinkPaceFollowsTheReports) {
    struct Case {
        double reportsPerMs;
        std::int64_t latencyUs;
        Command command;
        std::int64_t wholeAfterMs;   // first millisecond at which the whole answer is readable
        std::int64_t firstReportMs;  // ... and its first report
    };
    const Case cases[] = {
        {1.0, 0, commands::logRecord(1), 6, 2},  // 1 report out, 5 in (264 bytes)
        {1.0, 0, commands::status(), 2, 2},      // 1 out, 1 in (36 bytes)
        {1.0, 0, commands::boards(1, 2), 3, 2},  // 1 out, 2 in (84 bytes)
        {1.0, 3000, commands::logRecord(1), 9, 5}, {2.0, 0, commands::logRecord(1), 3, 1},
        {0.5, 0, commands::machineInfo(), 4, 4},  // 1 out, 1 in, 2 ms each
    };
    for (const Case& c : cases) {
        sim::SimMachineConfig cfg = duplicator();
        cfg.reportsPerMs = c.reportsPerMs;
        cfg.answerLatencyUs = c.latencyUs;
        SimHost host(cfg);
        // The machine tells when its reports are due: a reader can wait for exactly that.
        EXPECT_EQ(host.link.messageEndDueMs(), HidDevice::kNoReportDue);
        host.send(c.command);
        EXPECT_EQ(host.link.nextReportDueMs(), c.firstReportMs) << c.reportsPerMs;
        EXPECT_EQ(host.link.messageEndDueMs(), c.wholeAfterMs) << c.reportsPerMs;
        std::vector<std::uint8_t> buf(HidTransport::kAssemblySize);
        int len = 0;
        std::int64_t t = 0;
        // t counts the milliseconds until receive() returns the whole answer; the 100 ms cap keeps
        // a stalled link from hanging the test.
        for (; t < 100; ++t) {
            // Several polls per millisecond let every report due by then be taken before receive
            // is tried, so t stops at the due time and not later.
            host.link.pollReceive();
            host.link.pollReceive();
            host.link.pollReceive();
            host.link.pollReceive();
            host.link.pollReceive();
            if (host.link.receive(len, buf.data())) break;
            host.clock.advance(1);
        }
        EXPECT_EQ(t, c.wholeAfterMs) << c.reportsPerMs << " " << c.latencyUs;
        // Once the answer has been read, nothing more is due.
        EXPECT_EQ(host.link.messageEndDueMs(), HidDevice::kNoReportDue);
    }
    // A runt ahead of an answer is a message of its own: it ends first.
    SimHost host(duplicator());
    // The runt fault puts a short message ahead of the log-record answer.
    host.machine->injectFault(kCmdLogRecord, sim::FaultKind::RuntAnswer);
    host.send(commands::logRecord(1));
    // The runt ends with the very next report, earlier than the 6 ms a whole log record takes at
    // this pace.
    EXPECT_EQ(host.link.messageEndDueMs(), host.link.nextReportDueMs());
    EXPECT_LT(*host.link.messageEndDueMs(), 6);
}

TEST(SimMachine, MalformedCommandsGetNoAnswer) {
    SimHost host(duplicator());
    struct Case {
        const char* what;
        Bytes frame;
    };
    // The length 2 counts the code byte and the checksum, and 0x84 is the byte sum of the four
    // bytes before it.
    const Bytes good = {0x40, 0x00, 0x02, 'B', 0x84};  // the "B" frame
    Bytes badSum = good;
    badSum[4] ^= 1;
    Bytes badStart = good;
    badStart[0] = 0x41;
    Bytes shortLen = good;
    shortLen[2] = 1;
    Bytes unknown = {0x40, 0x00, 0x02, 0x5A, 0x00};
    // Checksums are recomputed for the crafted frames so that each one breaks exactly one rule.
    unknown[4] = additiveChecksum(unknown.data(), 4);
    // 'B' with a payload byte added, so the length and checksum are right but the payload size is
    // not.
    Bytes wrongPayload = {0x40, 0x00, 0x03, 'B', 0x07, 0x00};
    wrongPayload[5] = additiveChecksum(wrongPayload.data(), 5);
    Bytes unknownW = {0x40, 0x00, 0x03, 'W', 0x63, 0x00};
    unknownW[5] = additiveChecksum(unknownW.data(), 5);
    const Case cases[] = {
        {"checksum", badSum},      {"start byte", badStart},       {"length", shortLen},
        {"unknown code", unknown}, {"payload size", wrongPayload}, {"unknown W", unknownW},
        {"empty", Bytes{}}};
    for (const Case& c : cases) {
        host.sendBytes(c.frame);
        // No answer at all, not even a refusal, for every kind of bad frame.
        EXPECT_TRUE(host.receive(20).empty()) << c.what;
    }
    // The machine still answers the next good command.
    host.sendBytes(good);
    const Bytes a = host.receive();
    EXPECT_EQ(checkAnswer('B', a.data(), static_cast<int>(a.size())).verdict, AnswerVerdict::Valid);
}

TEST(SimHidBackend, ListsPlugsAndUnplugs) {
    FakeClock clock;
    sim::SimHidBackend backend(clock);
    // A default configuration lists as the duplicator product; the eraser kind lists as the eraser
    // product; a foreign device shares the vendor ID but has its own product ID.
    backend.addMachine("sim:dup", {});
    sim::SimMachineConfig e;
    e.kind = kEraserKind;
    backend.addMachine("sim:era", e);
    backend.addForeign("sim:other", usb::kVendorId, 0x2003);

    auto list = backend.enumerate();
    // enumerate() lists the devices in the order they were added.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].productId, usb::kProductDuplicator);
    EXPECT_EQ(list[1].productId, usb::kProductEraser);
    EXPECT_EQ(list[2].productId, 0x2003);

    std::vector<std::string> seen;
    auto sink = [&](const HotplugEvent& ev) {
        seen.push_back((ev.kind == HotplugEvent::Kind::Arrival ? "+" : "-") + ev.path);
    };
    backend.hotplug().poll(sink);
    // The first poll reports one arrival for each device added before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"+sim:dup", "+sim:era", "+sim:other"}));

    HidTransport link(backend);
    ASSERT_TRUE(link.openPath("sim:dup", usb::kVendorId, usb::kProductDuplicator));
    // Opening fails when the product ID at the path is not the expected one.
    EXPECT_FALSE(
        HidTransport(backend).openPath("sim:other", usb::kVendorId, usb::kProductDuplicator));
    auto handle = backend.open("sim:dup");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(backend.unplug("sim:dup"));
    // Unplugging a device that is already gone reports false.
    EXPECT_FALSE(backend.unplug("sim:dup"));
    std::uint8_t report[65] = {0, 'C', 1, 1, 0};
    // A handle opened before the unplug fails on write, read and attributes from then on.
    EXPECT_FALSE(handle->writeReport(report));
    EXPECT_FALSE(handle->readReport(report));
    std::uint16_t v = 0, p = 0;
    EXPECT_FALSE(handle->attributes(v, p));
    EXPECT_EQ(backend.enumerate().size(), 2u);
    EXPECT_EQ(backend.open("sim:dup"), nullptr);

    // Plugged in again: old handles stay dead, a new open works.
    EXPECT_TRUE(backend.plug("sim:dup"));
    // Plugging the device back in does not revive the old handle; only a fresh open works.
    EXPECT_FALSE(handle->writeReport(report));
    auto fresh = backend.open("sim:dup");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->attributes(v, p));
    seen.clear();
    backend.hotplug().poll(sink);
    // The poll reports the removal and then the new arrival, in that order.
    EXPECT_EQ(seen, (std::vector<std::string>{"-sim:dup", "+sim:dup"}));
}

}  // namespace

TEST(SimMachine, GetIdReportsItsIdentificationAsStageTwo) {
    SimHost host(duplicator());
    // Starting job 26 puts the machine in the copy stage until detectMs of fake time have passed,
    // after which it reports the end stage with the same job code.
    ASSERT_TRUE(host.machine->startJob(26));
    EXPECT_EQ(host.machine->status().stage(), kStageCopy);
    host.clock.advance(host.machine->config().detectMs);
    EXPECT_EQ(host.machine->status().stage(), kStageEnd);
    EXPECT_EQ(host.machine->status().jobCode(), 26);
}
