// Machines catching up on their logs are served as their answers come in, between the 10 ms
// timers, each in turn; every other machine, and every machine in a job or whose records
// cannot be stored, stays at the timers' pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/MachineHub.h"
#include "store/LogDatabase.h"
#include "support/HubFixture.h"
#include "support/SimRig.h"
#include "support/SimScreen.h"

namespace mx40d {
namespace {

using testing::DiskFullAfter;
using testing::simMachine;
using testing::SimRig;
using testing::SimScreen;

class AnswersAtOnce : public testing::HubFixture<SimScreen> {
  protected:
    AnswersAtOnce() { screen.hub = &hub; }

    sim::SimMachine& add(const std::string& id, int records, const std::string& path) {
        sim::SimMachineConfig c = simMachine(id);
        c.prefilledRecords = records;
        c.driveSectors = 400000ull * 20;  // a job of twenty seconds
        return screen.backend.addMachine(path, c);
    }
    MachineController* controllerOf(const std::string& id) {
        for (int i = 0; i < MachineHub::kControllerCount; ++i) {
            MachineController& c = hub.controller(i);
            if (c.active() && c.machineInfo().machineId() == id) return &c;
        }
        return nullptr;
    }
    // Records stored so far (the first record is number 1).
    int stored(const std::string& id) {
        MachineController* c = controllerOf(id);
        return c == nullptr ? 0 : std::max(0, c->machineInfo().lastStoredLogNo());
    }
    bool polling(const std::string& id) {
        MachineController* c = controllerOf(id);
        return c != nullptr && c->panelBuilt() && c->engine().phase() == MachineProtocol::kPolling;
    }
    std::vector<std::uint32_t> databaseOf(const std::string& id) {
        return SimRig::storedNumbers(
            MachineController::logDatabaseFile(dir.root() / "DATABASE", id));
    }
    static std::vector<std::uint32_t> oneTo(int n) {
        std::vector<std::uint32_t> v;
        for (int i = 1; i <= n; ++i)
            v.push_back(static_cast<std::uint32_t>(i));
        return v;
    }
};

TEST_F(AnswersAtOnce, MachinesCatchingUpGoAtTheLinksPaceEachInTurnAndIdleOnesAtTheTimers) {
    constexpr int kRecords = 300;
    sim::SimMachine& a = add("CATCH-A", kRecords, "sim:a");
    add("CATCH-B", kRecords, "sim:b");
    sim::SimMachine& idle = add("IDLE-C", 0, "sim:c");
    screen.startUp();
    for (int i = 0; i < 500 && !(polling("CATCH-A") && polling("CATCH-B") && polling("IDLE-C"));
         ++i)
        screen.tick();
    ASSERT_TRUE(polling("CATCH-A") && polling("CATCH-B") && polling("IDLE-C"));
    EXPECT_FALSE(controllerOf("IDLE-C")->catchingUp());

    // The timers alone take two ticks a record (the command, then its answer); served as
    // they come in, both logs are home in fewer ticks than one log has records, and neither
    // machine runs ahead of the other.
    const long ticksBefore = screen.pumps;
    int widestGap = 0;
    while (stored("CATCH-A") < kRecords || stored("CATCH-B") < kRecords) {
        screen.tick();
        widestGap = std::max(widestGap, std::abs(stored("CATCH-A") - stored("CATCH-B")));
        ASSERT_LT(screen.pumps - ticksBefore, 2 * kRecords) << "not served at once";
    }
    EXPECT_LT(screen.pumps - ticksBefore, kRecords);
    EXPECT_GT(screen.serves, 0);
    EXPECT_LE(widestGap, 2);
    EXPECT_EQ(databaseOf("CATCH-A"), oneTo(kRecords));
    EXPECT_EQ(databaseOf("CATCH-B"), oneTo(kRecords));

    // Home, nobody is served between the timers, and a caught-up machine is polled as often
    // as one that never had a record.
    EXPECT_FALSE(hub.nextServiceDueMs().has_value());
    const auto commandsA = a.counters().commands, commandsIdle = idle.counters().commands;
    const long serves = screen.serves;
    screen.run(1000);
    EXPECT_EQ(screen.serves, serves);
    const auto overA = a.counters().commands - commandsA;
    const auto overIdle = idle.counters().commands - commandsIdle;
    EXPECT_LE(overA, 50u);  // a status poll takes two steps of the 10 ms timer
    EXPECT_LE(overA, overIdle + 1);
    EXPECT_GE(overA + 1, overIdle);
    EXPECT_EQ(screen.stalls, 0);
}

TEST_F(AnswersAtOnce, NotDuringAJobNorWhileRecordsCannotBeStored) {
    constexpr int kRecords = 200;
    sim::SimMachine& m = add("CATCH-D", kRecords, "sim:d");
    screen.startUp();
    while (stored("CATCH-D") < 40)
        screen.tick();

    // The disk fills up two records on: the batch ends, the machine leaves catching up and
    // no later record is asked for while nothing can be stored.
    const auto db = MachineController::logDatabaseFile(dir.root() / "DATABASE", "CATCH-D");
    {
        DiskFullAfter full(std::filesystem::file_size(db) + 2 * kLogRecordSize);
        // The box turns the event loop: timers and serves come again while it is up, and
        // must neither step nor send from inside the serve that showed it.
        screen.onMessage = [&] {
            for (int i = 0; i < 30; ++i)
                screen.tick();
        };
        const int before = stored("CATCH-D");
        const auto requests = m.counters().logRecordsSent;
        screen.run(2000);
        EXPECT_EQ(stored("CATCH-D"), before + 2);
        EXPECT_FALSE(controllerOf("CATCH-D")->catchingUp());
        EXPECT_FALSE(hub.nextServiceDueMs().has_value());
        // The third record is asked for again at each log check, at the timers' pace.
        EXPECT_LE(m.counters().logRecordsSent - requests, 2u + 2000 / 40);
    }
    // Writing works again: the download resumes by itself, at the link's pace again. The
    // "DATABASE" box was shown inside a serve; the loop went on behind it.
    screen.run(200);
    EXPECT_TRUE(controllerOf("CATCH-D")->catchingUp());

    // A job starts: its own records come one per polling cycle, at the timers' pace.
    m.startJob(1);
    screen.run(100);
    for (int i = 0; i < 300; ++i) {
        screen.tick();
        ASSERT_FALSE(controllerOf("CATCH-D")->catchingUp()) << "tick " << i;
    }
    while (m.stage() != kStageEnd)
        screen.run(1000);
    m.finishJob();
    const auto last = static_cast<int>(m.logStartNo() + m.logQty() - 1);
    while (stored("CATCH-D") < last)
        screen.tick();
    EXPECT_EQ(databaseOf("CATCH-D"), oneTo(last));
    EXPECT_EQ(screen.messages.size(), 1u);  // the "DATABASE" box, once
    EXPECT_EQ(screen.stalls, 0);
}

// A record the machine will not serve ends the batch; the machine is asked for it again at
// the timers' pace, not as fast as it answers, until it is passed over; the records after it
// are then caught up at the link's pace again.
TEST_F(AnswersAtOnce, NotWhileTheMachineRefusesARecord) {
    sim::SimMachine& m = add("CATCH-E", 120, "sim:e");
    m.refuseLogRecord(50, true);
    screen.startUp();
    for (int i = 0; i < 3000 && stored("CATCH-E") < 49; ++i)
        screen.tick();
    ASSERT_EQ(stored("CATCH-E"), 49);
    const auto commands = m.counters().commands;
    int ticks = 0;
    bool caughtUp = false;
    for (; ticks < 3000 && !controllerOf("CATCH-E")->engine().passedOver(); ++ticks) {
        caughtUp = caughtUp || controllerOf("CATCH-E")->catchingUp();
        screen.tick();
    }
    ASSERT_EQ(controllerOf("CATCH-E")->engine().passedOver(), std::optional<std::uint32_t>(50));
    EXPECT_FALSE(caughtUp);
    EXPECT_LE(m.counters().commands - commands, static_cast<std::uint64_t>(ticks / 2 + 1));
    for (int i = 0; i < 3000 && stored("CATCH-E") < 120; ++i)
        screen.tick();
    m.refuseLogRecord(50, false);
    screen.run(1000);
    std::vector<std::uint32_t> expected = oneTo(120);
    expected.erase(expected.begin() + 49);
    EXPECT_EQ(databaseOf("CATCH-E"), expected);
    EXPECT_EQ(screen.stalls, 0);
}

// A real device cannot tell when its next report comes: a machine catching up on one is
// polled every millisecond between the timers.
class Untold final : public HidBackend {
  public:
    explicit Untold(HidBackend& inner) : inner_(inner) {}
    std::vector<HidInterfaceInfo> enumerate() override { return inner_.enumerate(); }
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        struct Device final : HidDevice {
            std::unique_ptr<HidDevice> d;
            bool attributes(std::uint16_t& v, std::uint16_t& p) override {
                return d->attributes(v, p);
            }
            bool readReport(std::uint8_t* r) override { return d->readReport(r); }
            bool writeReport(const std::uint8_t* r) override { return d->writeReport(r); }
        };
        auto inner = inner_.open(path);
        if (!inner) return nullptr;
        auto d = std::make_unique<Device>();
        d->d = std::move(inner);
        return d;
    }

  private:
    HidBackend& inner_;
};

TEST(AnswersAtOnceUntold, ADeviceThatCannotTellIsPolledEveryMillisecond) {
    testing::TempFolder dir;
    std::filesystem::create_directories(dir.root() / "DATABASE");
    std::filesystem::create_directories(dir.root() / "DEBUG_SESSION");
    SimScreen screen;
    sim::SimMachineConfig c = simMachine("UNTOLD-1");
    c.prefilledRecords = 100;
    screen.backend.addMachine("sim:u", c);
    Untold backend(screen.backend);
    MachineHub hub(screen.clock, screen, backend, dir.root() / "DATABASE",
                   dir.root() / "DEBUG_SESSION");
    screen.hub = &hub;
    screen.startUp();
    for (int i = 0; i < 1000 && !hub.controller(0).catchingUp(); ++i)
        screen.tick();
    ASSERT_TRUE(hub.controller(0).catchingUp());
    bool sawPoll = false;
    const long ticksBefore = screen.pumps;
    while (hub.controller(0).machineInfo().lastStoredLogNo() < 100) {
        screen.tick();
        ASSERT_LT(screen.pumps - ticksBefore, 1000);
        if (hub.controller(0).catchingUp() && hub.slotLink(0)->awaitingResponse() &&
            hub.slotLink(0)->empty()) {
            sawPoll = true;
            EXPECT_EQ(hub.nextServiceDueMs(), screen.clock.nowMs() + MachineHub::kAnswerPollMs);
        }
    }
    EXPECT_TRUE(sawPoll);
    EXPECT_LT(screen.pumps - ticksBefore, 100);
    hub.close();
    hub.closeAllSlots();
}

}  // namespace
}  // namespace mx40d
