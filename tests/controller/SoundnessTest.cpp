// A machine that refuses, repeats and interrupts: the controller and its engine on a simulated
// machine, each scenario on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/MachineFiles.h"
#include "store/MachineRegistry.h"
#include "support/SimRig.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

using Names = std::vector<std::string>;

sim::SimMachineConfig duplicator(int records) {
    sim::SimMachineConfig c;
    c.kind = kDuplicatorKind;
    c.ports = 8;
    c.portsPerBoard = 4;
    c.machineId = "SIM-0042";
    c.nickname = "Line 3";
    c.prefilledRecords = records;
    c.driveSectors = 200000000;  // a copy that runs for minutes
    return c;
}

class Soundness : public ::testing::Test {
  protected:
    std::filesystem::path db() const { return logDir / "SIM-0042.MX40D.LOGDATA"; }
    static int count(const Names& names, const std::string& n) {
        return static_cast<int>(std::count(names.begin(), names.end(), n));
    }

    TempFolder folder;
    std::filesystem::path debugDir = folder.make("DEBUG_SESSION");
    std::filesystem::path logDir = folder.make("DATABASE");
};

}  // namespace

// The machine refuses record 2 for a minute while a job runs: the cycle never stalls, STOP
// still goes out, and record 2 is passed over after kPassOverAfter log checks that found it
// refused, so the records after it are stored, once and in order; record 2 is not fetched
// again in this connection even once the machine serves it.
TEST_F(Soundness, ARefusedRecordNeverStallsTheCycle) {
    SimRig rig(duplicator(5));
    rig.machine->refuseLogRecord(2, true);
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 1; }));
    ASSERT_TRUE(rig.machine->startJob(kJobCopy));

    const std::size_t from = rig.sent.size();
    rig.runFor(30000);
    Names names = rig.names(from);
    // Status polls at their pace (a cycle of poll, device reads and one record takes a few
    // tens of milliseconds); record 2 asked for at kPassOverAfter checks, then passed over.
    EXPECT_GT(count(names, "B"), 100);
    EXPECT_EQ(count(names, "L2"), MachineProtocol::kPassOverAfter);
    EXPECT_EQ(count(names, "L3"), 1);
    EXPECT_EQ(SimRig::storedNumbers(db()), (std::vector<std::uint32_t>{1, 3, 4, 5}));

    // STOP pressed meanwhile is sent.
    const std::size_t stopFrom = rig.sent.size();
    rig.controller.engine().requestJob(JobRequest::Stop);
    rig.runFor(30000);
    EXPECT_EQ(count(rig.names(stopFrom), "RC"), 1);
    EXPECT_EQ(rig.machine->stage(), kStageEnd);

    rig.machine->refuseLogRecord(2, false);
    const std::size_t later = rig.sent.size();
    ASSERT_TRUE(rig.runUntil([&] {
        return static_cast<std::uint32_t>(rig.controller.machineInfo().lastStoredLogNo()) ==
               rig.machine->logStartNo() + rig.machine->logQty() - 1;
    }));
    rig.runFor(2000);
    EXPECT_EQ(count(rig.names(later), "L2"), 0);
    std::vector<std::uint32_t> expected{1};
    for (std::uint32_t n = 3; n < rig.machine->logStartNo() + rig.machine->logQty(); ++n)
        expected.push_back(n);
    EXPECT_EQ(SimRig::storedNumbers(db()), expected);
    const std::string debug = readFile(rig.controller.debugFilePath());
    EXPECT_NE(debug.find("[LOG No.2 not served]"), std::string::npos);
    EXPECT_NE(debug.find("LOG No.2 refused at 5 log checks in a row: passed over, not stored"),
              std::string::npos);
}

// A record the machine has lost: passed over once it was refused at kPassOverAfter log checks
// in a row, the operator told once on the page, the records after it stored in order; one
// refused twice and then served is stored as usual. A monitor started again before a later
// record is stored asks for it again and passes it over the same way; once a later record is
// stored, the gap lies behind the download for good.
TEST_F(Soundness, ARecordTheMachineKeepsRefusingIsPassedOver) {
    struct Case {
        const char* name;
        const char* folder;
        int refusals;  // -1: for ever
        std::vector<std::uint32_t> stored;
    };
    std::vector<std::uint32_t> all, gap;
    for (std::uint32_t n = 1; n <= 20; ++n) {
        all.push_back(n);
        if (n != 5) gap.push_back(n);
    }
    const Case cases[] = {
        {"refused for ever", "-ever", -1, gap},
        {"refused twice, then served", "-twice", 2, all},
        {"refused up to the last check before the pass", "-almost",
         MachineProtocol::kPassOverAfter - 1, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder(c.folder);
        const auto logs = folder.make("DATABASE");
        SimRig rig(duplicator(20));
        rig.machine->refuseLogRecord(5, true);
        ASSERT_TRUE(rig.plugIn(folder.make("DEBUG_SESSION"), logs));
        ASSERT_TRUE(rig.online());
        const auto asked = [&] { return count(rig.names(), "L5"); };
        if (c.refusals >= 0) {
            ASSERT_TRUE(rig.runUntil([&] { return asked() >= c.refusals; }));
            rig.runFor(10);  // the answer of the last one
            rig.machine->refuseLogRecord(5, false);
        }
        ASSERT_TRUE(rig.runUntil(
            [&] { return rig.controller.machineInfo().lastStoredLogNo() == 20; }, 60000));
        rig.runFor(5000);
        const auto db = logs / "SIM-0042.MX40D.LOGDATA";
        EXPECT_EQ(SimRig::storedNumbers(db), c.stored);
        if (c.refusals < 0) {
            EXPECT_EQ(asked(), MachineProtocol::kPassOverAfter);
            EXPECT_EQ(rig.view.logNotices,
                      (Names{"Record 0000006 (LOG No.5) not served by the machine: passed over"}));
        } else {
            EXPECT_TRUE(rig.view.logNotices.empty());
        }
    }

    // Passed over, then the monitor starts again before any later record came: asked again,
    // passed over again. Once a later record is stored, record 5 is never asked for again.
    {
        SimRig first(duplicator(5));
        first.machine->refuseLogRecord(5, true);
        ASSERT_TRUE(first.plugIn(debugDir, logDir));
        first.runFor(10000);
        EXPECT_EQ(count(first.names(), "L5"), MachineProtocol::kPassOverAfter);
        EXPECT_EQ(SimRig::storedNumbers(db()), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    }
    {
        SimRig again(duplicator(5));
        again.machine->refuseLogRecord(5, true);
        ASSERT_TRUE(again.plugIn(debugDir, logDir));
        again.runFor(10000);
        EXPECT_EQ(count(again.names(), "L5"), MachineProtocol::kPassOverAfter);
        EXPECT_EQ(again.view.logNotices.size(), 1u);
        LogRecord r(kDuplicatorKind);
        r.setPortNo(1);
        again.machine->appendLogRecord(r);
        ASSERT_TRUE(
            again.runUntil([&] { return again.controller.machineInfo().lastStoredLogNo() == 6; }));
    }
    SimRig later(duplicator(6));
    ASSERT_TRUE(later.plugIn(debugDir, logDir));
    later.runFor(10000);
    EXPECT_EQ(count(later.names(), "L5"), 0);
    EXPECT_EQ(SimRig::storedNumbers(db()), (std::vector<std::uint32_t>{1, 2, 3, 4, 6}));
}

// Another program changes the log database under the monitor while the machine is served:
// the controller finds it within a second (or before the next record it stores), opens it
// again as at connect and copies again what the machine still holds, in order, after the
// file's last record. A database it cannot open stays as it is and is told once; the machine
// keeps its records until the file can be used again.
TEST_F(Soundness, ALogDatabaseChangedByAnotherProgramIsOpenedAgain) {
    namespace fs = std::filesystem;
    const auto cutTo = [](const fs::path& db, std::size_t records) {
        fs::resize_file(db, logdb::kHeaderSize + records * kLogRecordSize);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& db)> change;
    };
    const Case cases[] = {
        {"cut to ten records", [&](const fs::path& db) { cutTo(db, 10); }},
        {"cut to its header", [&](const fs::path& db) { cutTo(db, 0); }},
        {"cut inside a record",
         [&](const fs::path& db) {
             fs::resize_file(db, logdb::kHeaderSize + 40 * kLogRecordSize + 100);
         }},
        {"removed", [](const fs::path& db) { fs::remove(db); }},
        {"an older copy put in its place",
         [&](const fs::path& db) {
             const fs::path old = db.string() + ".old";
             fs::copy_file(db, old);
             cutTo(old, 30);
             fs::rename(old, db);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder(std::string("-") + std::to_string(&c - cases));
        const auto logs = folder.make("DATABASE");
        const auto db = logs / "SIM-0042.MX40D.LOGDATA";
        SimRig rig(duplicator(100));
        ASSERT_TRUE(rig.plugIn(folder.make("DEBUG_SESSION"), logs));
        ASSERT_TRUE(rig.runUntil(
            [&] { return rig.controller.machineInfo().lastStoredLogNo() == 100; }, 60000));
        ASSERT_TRUE(rig.databaseMatchesMachine(db));
        c.change(db);
        rig.runFor(10000);
        EXPECT_TRUE(rig.databaseMatchesMachine(db));
        EXPECT_EQ(rig.controller.machineInfo().lastStoredLogNo(), 100);
        EXPECT_EQ(std::count(rig.view.calls.begin(), rig.view.calls.end(), "logDatabaseChanged"),
                  1);
        EXPECT_TRUE(rig.notice.boxes.empty());
        EXPECT_NE(
            readFile(rig.controller.debugFilePath()).find("the download resumes after LOG No."),
            std::string::npos);
        // Records the machine makes from now on follow as before.
        LogRecord r(kDuplicatorKind);
        r.setPortNo(1);
        rig.machine->appendLogRecord(r);
        rig.runFor(2000);
        EXPECT_TRUE(rig.databaseMatchesMachine(db));
    }

    // Rewritten without a change of length: its last record is another one now. Opened again
    // as at connect: the download resumes after the record that is last now.
    {
        SimRig rig(duplicator(20));
        const auto db = this->db();
        fs::remove(db);
        ASSERT_TRUE(rig.plugIn(debugDir, logDir));
        ASSERT_TRUE(
            rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 20; }));
        {
            const std::string bytes = readFile(db);
            std::fstream out(db, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(bytes.size() - kLogRecordSize));
            out.write(bytes.data() + logdb::kHeaderSize + 14 * kLogRecordSize, kLogRecordSize);
        }
        rig.runFor(5000);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t n = 1; n <= 19; ++n)
            expected.push_back(n);
        for (std::uint32_t n = 15; n <= 20; ++n)
            expected.push_back(n);
        EXPECT_EQ(SimRig::storedNumbers(db), expected);
        EXPECT_NE(readFile(rig.controller.debugFilePath())
                      .find("log database of 20 records was rewritten: opened again, the download "
                            "resumes after LOG No.15"),
                  std::string::npos);
        fs::remove(db);
    }

    // Another program's file under the name: told once, nothing stored, nothing lost; once
    // the database is back the download goes on where it stood.
    SimRig rig(duplicator(20));
    const auto db = this->db();
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 20; }));
    const fs::path aside = logDir / "aside";
    fs::rename(db, aside);
    writeFile(db, std::string(2000, 'z'));
    for (int i = 0; i < 5; ++i) {
        LogRecord r(kDuplicatorKind);
        r.setPortNo(1);
        rig.machine->appendLogRecord(r);
    }
    rig.runFor(5000);
    EXPECT_EQ(readFile(db), std::string(2000, 'z'));
    ASSERT_EQ(rig.notice.boxes.size(), 1u);
    EXPECT_EQ(rig.notice.boxes[0],
              (std::pair<std::string, std::string>("DATABASE", "DATABASE_WRONG_TITLE")));
    EXPECT_EQ(rig.controller.machineInfo().lastStoredLogNo(), 20);
    fs::remove(db);
    fs::rename(aside, db);
    rig.runFor(3000);
    EXPECT_TRUE(rig.databaseMatchesMachine(db));
    EXPECT_EQ(rig.notice.boxes.size(), 1u);
}

// A record that left the machine's range while it was refused is passed over.
TEST_F(Soundness, ARefusedRecordThatLeavesTheRangeIsPassedOver) {
    sim::SimMachineConfig config = duplicator(5);
    config.logCapacity = 5;
    SimRig rig(config);
    rig.machine->refuseLogRecord(2, true);
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 1; }));
    rig.runFor(3000);
    // Two new records push 1 and 2 out of the machine's five.
    for (int i = 0; i < 2; ++i) {
        LogRecord r(kDuplicatorKind);
        r.setPortNo(1);
        rig.machine->appendLogRecord(r);
    }
    ASSERT_EQ(rig.machine->logStartNo(), 3u);
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 7; }));
    EXPECT_EQ(SimRig::storedNumbers(db()), (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7}));
}

namespace {
struct StartupFault {
    const char* name;
    sim::FaultKind kind;
    std::int64_t param;
};
class StartupFaults : public Soundness, public ::testing::WithParamInterface<StartupFault> {};
}  // namespace

// Every start-up command's answer is hit by the fault; event 1 still carries the machine's
// true information.
TEST_P(StartupFaults, EventOneCarriesTheMachinesTrueInformation) {
    const StartupFault& f = GetParam();
    sim::SimMachineConfig config = duplicator(3);
    config.machineId = "AB12";  // as long as the board summary answer
    config.ports = 60;
    config.portsPerBoard = 2;  // 30 boards: two "W" 3 requests
    SimRig rig(config);
    rig.machine->injectFault(kCmdMachineInfo, f.kind, f.param);
    for (const int sub : {kW_MachineId, kW_BoardSummary, kW_Boards, kW_Boards, kW_Nickname,
                          kW_LogSupport, kW_LogRange, kW_LogRangeDone})
        rig.machine->injectFault(kCmdMachineData, f.kind, f.param, sub);
    MachineInfo atEventOne;
    int boardsAtEventOne = 0;
    rig.events.hook = [&](int code) {
        if (code != MachineController::kOnLine) return;
        atEventOne = rig.controller.machineInfo();
        boardsAtEventOne = rig.controller.engine().boardCount();
    };
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    EXPECT_EQ(rig.machine->pendingFaults(), 0u);
    EXPECT_EQ(atEventOne.machineId(), "AB12");
    EXPECT_EQ(atEventOne.modelName(), "MX40D-SIM");
    EXPECT_EQ(atEventOne.maxDeviceQty(), 60);
    EXPECT_EQ(atEventOne.boardQty(), 30);
    EXPECT_EQ(atEventOne.portQty_per_board(), 2);
    EXPECT_EQ(atEventOne.portQty_per_Row(), 4);
    EXPECT_EQ(boardsAtEventOne, 30);
    EXPECT_EQ(atEventOne.nickName(), "Line 3");
    EXPECT_EQ(atEventOne.support_LogRecord(), 1);
    EXPECT_EQ(atEventOne.Machine_LOG_startNo(), 1);
    EXPECT_EQ(atEventOne.Machine_LOG_nextNewNo(), 3);
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 3; }));
    rig.runFor(20000);
    EXPECT_TRUE(rig.databaseMatchesMachine(logDir / "AB12.MX40D.LOGDATA"));
}

// The machine ID's answer carries no check value. One whose terminator was lost on the way
// (the last byte turned) is not taken for the ID: the machine is asked again, and its files
// and registry record keep its true name.
TEST_F(Soundness, AMachineIdWithoutItsTerminatorIsAskedForAgain) {
    sim::SimMachineConfig config = duplicator(3);
    config.machineId = "AB12";
    SimRig rig(config);
    rig.machine->injectFault(kCmdMachineData, sim::FaultKind::CorruptCheck, 0, kW_MachineId);
    std::string atEventOne;
    rig.events.hook = [&](int code) {
        if (code == MachineController::kOnLine)
            atEventOne = rig.controller.machineInfo().machineId();
    };
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    EXPECT_EQ(rig.machine->pendingFaults(), 0u);
    EXPECT_EQ(atEventOne, "AB12");
    EXPECT_GE(count(rig.names(), "W1"), 2);
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 3; }));
    EXPECT_TRUE(rig.databaseMatchesMachine(logDir / "AB12.MX40D.LOGDATA"));
}

INSTANTIATE_TEST_SUITE_P(
    Soundness, StartupFaults,
    ::testing::Values(StartupFault{"Duplicated", sim::FaultKind::DuplicateAnswer, 0},
                      StartupFault{"Late", sim::FaultKind::LateAnswer, 7000},
                      StartupFault{"WrongLength", sim::FaultKind::WrongLength, 0},
                      StartupFault{"Runt", sim::FaultKind::RuntAnswer, 0}),
    [](const ::testing::TestParamInfo<StartupFault>& info) {
        return std::string(info.param.name);
    });

// A message box inside event 1 during which the machine goes away: nothing is built for the
// connection that ended, and the next connection of the controller is whole.
TEST_F(Soundness, DisconnectedInsideEventOne) {
    std::filesystem::create_directories(db());  // a folder where the database should be
    SimRig rig(duplicator(3));
    rig.notice.onBox = [&] { rig.pullOut(); };
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.runUntil([&] { return !rig.notice.boxes.empty(); }));
    EXPECT_EQ(rig.notice.boxes[0].first, "DATABASE");
    EXPECT_FALSE(rig.controller.active());
    EXPECT_FALSE(rig.view.sheetOpen);
    EXPECT_FALSE(rig.view.panelBuilt);
    EXPECT_FALSE(rig.controller.engine().pending(MachineProtocol::Request::Clock));

    std::filesystem::remove(db());
    rig.notice.onBox = nullptr;
    ASSERT_TRUE(rig.backend.plug(SimRig::kPath));
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    EXPECT_TRUE(rig.view.sheetOpen);
    EXPECT_TRUE(rig.view.panelBuilt);
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 3; }));
    EXPECT_TRUE(rig.databaseMatchesMachine(db()));
}

// The machine served before was running a job: the next machine's panel starts from its own
// status, idle, with the start buttons shown at once.
TEST_F(Soundness, TheStatusOfTheMachineBeforeIsForgottenAtConnect) {
    SimRig rig(duplicator(0));
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    ASSERT_TRUE(rig.machine->startJob(kJobCopy));
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.currentJob() == kJobCopy; }));
    rig.pullOut();
    ASSERT_TRUE(rig.machine->stopJob());
    rig.runFor(100);
    ASSERT_TRUE(rig.machine->finishJob());

    ASSERT_TRUE(rig.backend.plug(SimRig::kPath));
    const std::size_t from = rig.view.calls.size();
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.runUntil([&] { return rig.view.panelBuilt; }));
    EXPECT_EQ(rig.controller.statusBlock()[wire::status::kJobCode], 0);
    const Names calls = rig.view.jobCalls(from);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Names(calls.begin(), calls.begin() + 3),
              (Names{"clear", "showJob 0,-1", "setIdle 1"}));
    EXPECT_EQ(rig.view.buttons.shownButtons(),
              "Copy|Compare|Copy+Compare|Get ID|Setting|Generate Log Report");
}

// A message of three bytes ahead of the answer: the link is read on and the answer taken at
// once, not after a time-out and a repetition.
TEST_F(Soundness, AnAnswerBehindARuntIsTakenAtOnce) {
    SimRig rig(duplicator(0));
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    rig.runFor(1000);
    rig.machine->injectFault(kCmdStatus, sim::FaultKind::RuntAnswer);
    const std::size_t from = rig.sent.size();
    rig.runFor(300);
    EXPECT_EQ(rig.machine->pendingFaults(), 0u);
    const Names names = rig.names(from);
    EXPECT_GE(count(names, "B"), 2);  // the cycle went on
    const std::string debug = readFile(rig.controller.debugFilePath());
    EXPECT_EQ(debug.find("[Cmd Time Out]"), std::string::npos);
}

// An ID with a blank, parentheses and '#' names every file of the machine exactly, and the
// report tool finds its log by that ID in the DATABASE folder.
TEST_F(Soundness, AnIdThatIsASafeFileNameKeepsItThroughTheWholePath) {
    sim::SimMachineConfig config = duplicator(4);
    config.machineId = "MX40D 0012 (B) #1";
    SimRig rig(config);
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 4; }));
    const std::string id = config.machineId;
    EXPECT_EQ(rig.controller.logDatabasePath(), logDir / (id + ".MX40D.LOGDATA"));
    EXPECT_TRUE(std::filesystem::is_regular_file(logDir / (id + ".MX40D.LOGDATA")));
    EXPECT_TRUE(std::filesystem::is_regular_file(debugDir / (id + "(202612).txt")));
    EXPECT_EQ(machinefiles::panelLayout(logDir, id), logDir / (id + ".mx4d-2.par"));
    EXPECT_EQ(machinefiles::machineWindowLayout(logDir, id), logDir / (id + ".mx4d.par"));
    EXPECT_EQ(machinefiles::logWindowSettings(logDir, id), logDir / (id + ".mx4D.log.par"));

    // The tool, as an operator runs it on that folder (the machine in the registry the
    // monitor keeps there).
    MachineRegistry registry;
    ASSERT_EQ(registry.create(logDir / "ORVANE_MX40D.DB7"), DatabaseResult::Pass);
    int index = -1;
    MachineInfo info = rig.controller.machineInfo();
    ASSERT_TRUE(registry.add(info, index));
    int code = -1;
    const std::string out =
        runCommand(std::string(MX40D_REPORT_TOOL) + " --database " + logDir.string() +
                       " --machine-id '" + id + "' --from 2000-01-01 --to 2255-12-31 --format csv",
                   nullptr, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 4);  // the header and four rows
}

// A log database an earlier version named with the broader escaping ("%20" for a blank) is
// taken over under the new name, and the download goes on after its newest record.
TEST_F(Soundness, ALogDatabaseOfTheEarlierNameIsTakenOver) {
    sim::SimMachineConfig config = duplicator(5);
    config.machineId = "MX40D 0012";
    {
        SimRig first(config);
        ASSERT_TRUE(first.plugIn(debugDir, logDir));
        ASSERT_TRUE(first.online());
        first.machine->refuseLogRecord(3, true);
        ASSERT_TRUE(
            first.runUntil([&] { return first.controller.machineInfo().lastStoredLogNo() == 2; }));
    }
    std::filesystem::rename(logDir / "MX40D 0012.MX40D.LOGDATA",
                            logDir / "MX40D%200012.MX40D.LOGDATA");
    SimRig rig(config);
    ASSERT_TRUE(rig.plugIn(debugDir, logDir));
    ASSERT_TRUE(rig.online());
    ASSERT_TRUE(rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == 5; }));
    rig.runFor(2000);
    EXPECT_FALSE(std::filesystem::exists(logDir / "MX40D%200012.MX40D.LOGDATA"));
    EXPECT_TRUE(rig.databaseMatchesMachine(logDir / "MX40D 0012.MX40D.LOGDATA"));
}

// The disk fills up after the second record: the third is not counted as stored, the batch
// stops, the operator is told once however often the download tries again, and once the
// database can be written the download goes on by itself with no record skipped or repeated.
TEST_F(Soundness, AFailingAppendIsToldOnceAndTheDownloadResumesByItself) {
    SimRig rig(duplicator(6));
    const auto first = static_cast<std::int32_t>(rig.machine->logStartNo());
    {
        DiskFullAfter full(logdb::kHeaderSize + 2 * kLogRecordSize);
        ASSERT_TRUE(rig.plugIn(debugDir, logDir));
        ASSERT_TRUE(rig.online());
        rig.runFor(20000);  // many log checks, each trying the third record again
        EXPECT_EQ(rig.controller.machineInfo().lastStoredLogNo(), first + 1);
        EXPECT_EQ(SimRig::storedNumbers(db()).size(), 2u);
        EXPECT_GT(count(rig.names(), cformat("L%d", first + 2)), 2);
        // Nothing past the record that could not be stored is asked for.
        EXPECT_EQ(count(rig.names(), cformat("L%d", first + 3)), 0);
    }
    ASSERT_TRUE(
        rig.runUntil([&] { return rig.controller.machineInfo().lastStoredLogNo() == first + 5; }));
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(static_cast<std::uint32_t>(first + i));
    EXPECT_EQ(SimRig::storedNumbers(db()), expected);
    EXPECT_EQ(
        rig.notice.boxes,
        (std::vector<std::pair<std::string, std::string>>{{"DATABASE", "DATABASE_WRITE_FAIL"}}));
}
