// The floor as the controllers feed it: each machine's card (job, stage, time, counts, cells),
// the notices of a job's end and of a failed port, and where the cards go on a screen.
#include "shell/Floor.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/Names.h"
#include "protocol/WireLayout.h"
#include "support/Fixtures.h"
#include "support/RecordingView.h"

using namespace mx40d;
using namespace mx40d::testing;

namespace {

struct NullRequests : MachineRequests {
    void requestJob(JobRequest) override {}
    void setNickname(const std::string&) override {}
};

struct Port {
    std::uint8_t state = kPortWrite;
    std::uint8_t failed = 0;
    std::uint8_t present = 1;
    std::uint64_t done = 0;
    std::uint32_t speedSectors = 0;  // in a second
    std::string serial = "S1";
};

// A "D" block for ports `first`..: each port's status and drive, 1,000,000 sectors of 512
// bytes to copy.
std::vector<std::uint8_t> block(const std::vector<Port>& ports) {
    std::vector<std::uint8_t> bytes;
    for (const Port& p : ports) {
        DeviceStatus s;
        s.setPortState(p.state);
        s.setFailed(p.failed);
        s.setPresent(p.present);
        s.setCopyDone(p.done);
        s.setCopyTotal(1000000);
        s.setSpeedTime(1000000);
        s.setSpeedSectors(p.speedSectors);
        DeviceInfo d;
        d.setSectorCount(1000000);
        d.setSectorSize(512);
        d.setModel("ST500");
        d.setSerialNo(p.serial);
        bytes.insert(bytes.end(), s.data(), s.data() + DeviceStatus::kSize);
        bytes.insert(bytes.end(), d.data(), d.data() + DeviceInfo::kSize);
    }
    return bytes;
}

class FloorFeed : public ::testing::Test {
  protected:
    FloorFeed() {
        slot.setView(&view);
        info.setDeviceType(kDuplicatorKind);
        info.setMachineId("DUP-7");
        info.setNickName("Bay 7");
        info.setMaxDeviceQty(4);
    }
    void online() { slot.buildPanel(info, requests, "db", "dir"); }
    void status(int job, int stage) {
        std::array<std::uint8_t, kMachineStatusSize> s{};
        s[wire::status::kJobCode] = static_cast<std::uint8_t>(job);
        s[wire::status::kStage] = static_cast<std::uint8_t>(stage);
        slot.setMachineStatus(s);
    }
    void feed(int job, const std::vector<Port>& ports, int first = 0) {
        const std::vector<std::uint8_t> b = block(ports);
        slot.applyDeviceBlock(job, {0, first, static_cast<int>(ports.size()), b.data()});
    }
    FloorCard card() {
        const std::vector<FloorCard> cards = floor.cards();
        EXPECT_EQ(cards.size(), 1u);
        return cards.empty() ? FloorCard{} : cards[0];
    }

    FakeClock clock{LocalTime{2026, 12, 13, 9, 0, 0, 0}};
    Floor floor{clock};
    FloorSlot& slot = floor.slot(3);
    RecordingView view;
    NullRequests requests;
    MachineInfo info;
};

}  // namespace

// A copy through its stages: the card names the job and stage, counts the time, the ports at
// work, their speeds, and then the results the rows show; a failed port is told once, and
// the job's end with the results of all its runs.
TEST_F(FloorFeed, ACopyThroughItsStages) {
    EXPECT_TRUE(floor.cards().empty());
    online();
    FloorCard c = card();
    EXPECT_EQ(c.slot, 3);
    EXPECT_EQ(c.name, "Bay 7");
    EXPECT_EQ(c.machineId, "DUP-7");
    EXPECT_EQ(c.job, jobName(kJobIdle));
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.elapsed, "");
    ASSERT_EQ(c.cells.size(), 4u);
    EXPECT_EQ(c.cells[0].tone, PortGlance::Tone::Empty);
    EXPECT_EQ(view.calls.front(), "buildPanel db");  // handed on to the page

    status(kJobCopy, kStageDetect);
    clock.advance(65000);
    c = card();
    EXPECT_TRUE(c.running);
    EXPECT_EQ(c.stage, "Detecting drives");
    EXPECT_EQ(c.elapsed, "0:01:05");

    status(kJobCopy, kStageCopy);
    slot.clearPortTable();
    feed(kJobCopy, {{kPortRead, 0, 1, 250000, 409600},
                    {kPortWrite, 0, 1, 250000, 204800},
                    {kPortWrite, 0, 1, 250000, 204800},
                    {kPortReady, 0, 0}});
    c = card();
    EXPECT_EQ(c.stage, "Copying");
    EXPECT_EQ(c.working, 3);
    EXPECT_EQ(c.speed, "400.0 MB/s");
    EXPECT_EQ(c.cells[0].tone, PortGlance::Tone::Working);
    EXPECT_EQ(c.cells[0].progress, 25);
    EXPECT_EQ(c.cells[0].speed, "200.0");
    EXPECT_EQ(c.cells[3].tone, PortGlance::Tone::Present);
    EXPECT_EQ(c.cells[3].progress, -1);
    EXPECT_NE(c.cells[1].tip.find("WRITE"), std::string::npos) << c.cells[1].tip;
    EXPECT_NE(c.cells[1].tip.find("25.00%"), std::string::npos) << c.cells[1].tip;
    EXPECT_TRUE(floor.takeNotices().empty());

    // Port 3 fails: told once, however often its row comes again.
    feed(kJobCopy, {{kPortDone, 0}, {kPortDone, 0}, {kPortDone, 1, 1, 0, 0, "BAD-1"}});
    feed(kJobCopy, {{kPortDone, 0}, {kPortDone, 0}, {kPortDone, 1, 1, 0, 0, "BAD-1"}});
    std::vector<FloorNotice> told = floor.takeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, FloorNotice::Kind::PortFailed);
    EXPECT_EQ(told[0].slot, 3);
    EXPECT_EQ(told[0].title, "Bay 7 (DUP-7): port 03 failed");
    EXPECT_EQ(told[0].body, jobName(kJobCopy) + " ST500 BAD-1");
    c = card();
    EXPECT_EQ(c.passed, 2);
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(c.working, 0);
    EXPECT_EQ(c.speed, "");
    EXPECT_EQ(c.cells[2].tone, PortGlance::Tone::Failed);

    // The run is over: the card says what it waits for.
    status(kJobCopy, kStageEnd);
    c = card();
    EXPECT_TRUE(c.waiting);
    EXPECT_EQ(c.stage, "Waiting for Finish or Next RUN");

    // "Next RUN": the table starts afresh; the second run passes on three ports, the same
    // drive failing again is told again.
    slot.clearPortTable();
    status(kJobCopy, kStageCopy);
    EXPECT_EQ(card().passed, 0);
    feed(kJobCopy,
         {{kPortDone, 0}, {kPortDone, 0}, {kPortDone, 1, 1, 0, 0, "BAD-1"}, {kPortDone, 0}});
    EXPECT_EQ(floor.takeNotices().size(), 1u);
    // The job ends (code 0): its runs' results together; the clearing after it counts nothing.
    status(kJobIdle, 0);
    slot.clearPortTable();
    told = floor.takeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, FloorNotice::Kind::JobEnded);
    EXPECT_EQ(told[0].title, "Bay 7 (DUP-7): " + jobName(kJobCopy) + " ended");
    EXPECT_EQ(told[0].body, "5 passed, 2 failed");
    c = card();
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.stage, "");

    // A job that changes into another is no end; the new job's end counts only its own.
    status(kJobGetId, kStageCopy);
    feed(kJobGetId, {{kPortDone, 0}});
    status(kJobCopy, kStageCopy);
    slot.clearPortTable();
    status(kJobIdle, 0);
    told = floor.takeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].body, "0 passed, 0 failed");

    // STOP: every port fails in one answer, told in one notice.
    status(kJobCopy, kStageCopy);
    feed(kJobCopy, {{kPortDone, 1}, {kPortDone, 1}, {kPortDone, 1}, {kPortDone, 1}});
    told = floor.takeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "Bay 7 (DUP-7): ports 01, 02, 03, 04 failed");
    EXPECT_EQ(told[0].body, jobName(kJobCopy));
}

// An erase job's runs go on without the rows being cleared between them (Next RUN at the
// machine): each result a row comes to show counts once, in whichever run.
TEST_F(FloorFeed, ErasesCountEachRunsResults) {
    online();
    status(kJobFullErase, kStageCopy);
    const auto erase = [&](std::uint8_t result) {
        std::vector<std::uint8_t> b = block({{kPortErase}, {kPortErase}});
        for (int p = 0; p < 2; ++p)
            b[kDeviceEntrySize * static_cast<std::size_t>(p) + 44] = result;  // eraseResult
        slot.applyDeviceBlock(kJobFullErase, {0, 0, 2, b.data()});
    };
    erase(13);
    erase(15);  // both passed
    erase(15);
    status(kJobFullErase, kStageEnd);
    EXPECT_TRUE(card().waiting);
    status(kJobFullErase, kStageCopy);  // the next run
    erase(13);
    erase(16);  // both failed: one notice
    EXPECT_EQ(floor.takeNotices().size(), 1u);
    status(kJobIdle, 0);
    const std::vector<FloorNotice> told = floor.takeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].body, "2 passed, 2 failed");
}

// A machine gone off line leaves the floor; its running job is not told as ended, and the
// card comes back when it is on line again.
TEST_F(FloorFeed, AMachineOffLineLeavesTheFloor) {
    online();
    status(kJobFullErase, kStageCopy);
    EXPECT_EQ(card().stage, "Erasing");
    const std::uint64_t before = floor.revision();
    slot.closeSheet();
    EXPECT_NE(floor.revision(), before);
    EXPECT_TRUE(floor.cards().empty());
    EXPECT_FALSE(floor.anyJob());
    EXPECT_TRUE(floor.takeNotices().empty());
    online();
    EXPECT_FALSE(card().running);
}

// Records of any content: all 0xFF on forty ports and on 512, blocks past the last port. The
// cards hold one cell per port, numbers in range, and the layout keeps every cell in its card.
TEST_F(FloorFeed, AnyBytesOnFortyAndOnFiveHundredTwelvePorts) {
    for (const int ports : {40, 512}) {
        info.setMaxDeviceQty(ports);
        online();
        status(kJobCopy, kStageCopy);
        std::vector<std::uint8_t> ff(kDeviceEntrySize * static_cast<std::size_t>(ports), 0xFF);
        slot.applyDeviceBlock(kJobCopy, {0, 0, ports, ff.data()});
        slot.applyDeviceBlock(kJobCopy, {0, ports - 1, 2, ff.data()});  // past the end: dropped
        const FloorCard c = card();
        ASSERT_EQ(c.cells.size(), static_cast<std::size_t>(ports));
        for (const FloorCell& cell : c.cells) {
            EXPECT_GE(cell.progress, -1);
            EXPECT_LE(cell.progress, 100);
            EXPECT_LE(cell.tip.size(), 400u);
        }
        // A state no job names: the rows show it, and no result and no work.
        EXPECT_EQ(c.cells[0].tone, PortGlance::Tone::Present);
        EXPECT_EQ(c.passed + c.failed + c.working, 0);
        for (const int width : {240, 540, 760}) {
            const FloorGeometry g = layoutFloor({ports, 12}, width, 700);
            for (std::size_t k = 0; k < g.cards.size(); ++k) {
                const auto& b = g.cards[k].bounds;
                EXPECT_LE(b.x + b.w, width) << ports << " " << width;
                const int n = k == 0 ? ports : 12;
                for (const int p : {0, n - 1}) {
                    const FloorGeometry::Rect r = g.cell(k, p);
                    EXPECT_GE(r.x, b.x);
                    EXPECT_LE(r.x + r.w, b.x + b.w) << ports << " " << width << " " << p;
                    EXPECT_LE(r.y + r.h, b.y + b.h);
                    EXPECT_EQ(g.hit(r.x + r.w / 2, r.y + r.h / 2, {ports, 12}),
                              std::make_pair(static_cast<int>(k), p));
                }
            }
        }
        slot.closeSheet();
    }
}

TEST(FloorText, StagesAndTimes) {
    const struct {
        int job, stage;
        const char* text;
    } cases[] = {
        {kJobIdle, 2, ""},
        {kJobCopy, kStageDetect, "Detecting drives"},
        {kJobCopyCompare, kStageCopy, "Copying"},
        {kJobCopyCompare, kStageCompare, "Comparing"},
        {kJobCompare, kStageCopy, "Comparing"},
        {kJobErase7Pass, kStageCopy, "Erasing"},
        {kJobSecurityErase, kStageCopy, "Security erase"},
        {kJobGetId, kStageCopy, "Identifying drives"},
        {kJobScan, 0, "Scanning"},
        {kJobFullErase, kStageEnd, "Waiting for Finish or Next RUN"},
        {99, kStageCopy, "Running"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stageText(c.job, c.stage), c.text) << c.job << " " << c.stage;
    EXPECT_EQ(elapsedText(0), "0:00:00");
    EXPECT_EQ(elapsedText(-5), "0:00:00");
    EXPECT_EQ(elapsedText(3723999), "1:02:03");
    EXPECT_EQ(elapsedText(100LL * 3600 * 1000), "100:00:00");
}

// Where the cards go: ten machines of twelve ports fit the overview of a maximised window on
// a 1920 x 1080 screen with cells large enough for the speed; forty ports, a 1366 x 768 screen
// and the window's first-start size shrink the cells and scroll, never below the smallest.
TEST(FloorLayout, CardsWrapShrinkAndScroll) {
    const struct {
        int machines, ports, width, height;
        bool fits;
        bool speed;
    } cases[] = {
        {10, 12, 760, 960, true, true},   // 1920 x 1080, the overview two fifths wide
        {10, 12, 600, 960, true, true},   // 1920 x 1080, the overview beside a whole panel
        {10, 12, 540, 640, true, false},  // 1366 x 768
        {10, 40, 760, 960, true, false},  // forty ports: three columns of small cells
        {10, 40, 540, 640, false, false},
        {10, 12, 230, 260, false, false},  // the first-start window, 600 x 350
        {1, 8, 760, 960, true, true},
        {0, 0, 760, 960, true, false},
    };
    for (const auto& c : cases) {
        const std::vector<int> ports(static_cast<std::size_t>(c.machines), c.ports);
        const FloorGeometry g = layoutFloor(ports, c.width, c.height);
        ASSERT_EQ(g.cards.size(), ports.size());
        EXPECT_EQ(g.height <= c.height, c.fits) << c.machines << "x" << c.ports << " " << c.width;
        EXPECT_GE(g.cellHeight, 22);
        for (const auto& card : g.cards) {
            EXPECT_GE(card.cellWidth, 28) << c.width;
            EXPECT_GE(card.bounds.w, FloorGeometry::kMinCardWidth - 2 * FloorGeometry::kGap);
            EXPECT_LE(card.bounds.x + card.bounds.w, std::max(c.width, g.width));
            EXPECT_EQ(card.showsSpeed, c.speed) << c.machines << "x" << c.ports << " " << c.width;
        }
    }
}
