/*
 * Exercises MachineHub through HubFixture on a FakeScreen, in two groups. In the first, scanning
 * and hotplug arrivals fill HID slots, each opened link is identified, and links of served kinds
 * are bound to a controller. Removals, foreign devices, over-long names and the ten-slot limit are
 * checked through handle counts and slot counts. In the second, MachineTableEvents seeds the
 * registry file, loads it into the machine table, and feeds OnLine, OffLine and LogRecordAdded
 * events to check rows, registry records and when the file is written. The fake clock and onPump
 * hooks let a test act in the middle of an identification wait.
 */
#include "shell/MachineHub.h"

#include <gtest/gtest.h>

#include "support/FakeMachines.h"
#include "support/HubFixture.h"

namespace mx40d {
namespace {

using testing::FakeScreen;
using testing::identifyAnswer;
using testing::machine;
using testing::readBytes;
using testing::TempFolder;

class MachineHubTest : public testing::HubFixture<FakeScreen> {
  protected:
    // The backend forgets the device first, so the link really is gone when the removal arrives.
    // reported lets a test send the name in another spelling, such as upper case.
    void unplug(const std::string& path, const std::string& reported = "") {
        screen.backend.remove(path);
        hub.onHotplug({HotplugEvent::Kind::Removal, reported.empty() ? path : reported});
    }
    void arrive(const std::string& path) { hub.onHotplug({HotplugEvent::Kind::Arrival, path}); }
};

// Product 0x2001 takes slot 0 even though it is plugged second, on a higher path.
TEST_F(MachineHubTest, ScanTakesTheFirstProductFirst) {
    auto& second = screen.plug("/dev/hidraw0", 0x2002);
    auto& first = screen.plug("/dev/hidraw1", 0x2001);
    ASSERT_TRUE(hub.loadRegistry());
    hub.registerAndScan();
    EXPECT_EQ(slotPath(0), "/dev/hidraw1");
    EXPECT_EQ(slotPath(1), "/dev/hidraw0");
    EXPECT_EQ(hub.hidSlotCount(), 2);
    EXPECT_EQ(hub.openSlotCount(), 2);
    for (int slot : {0, 1}) {
        EXPECT_TRUE(hub.slotActive(slot));
        EXPECT_TRUE(hub.controller(slot).active());
        EXPECT_EQ(hub.controller(slot).usbSlot(), slot);
    }
    // The raw 'R' report goes out, unanswered, before the identification command.
    for (const auto* m : {&first, &second}) {
        // Byte 1 of the first write is 'R' and of the second is 'C'. Each machine receives exactly
        // one identification command.
        ASSERT_GE(m->ep->written.size(), 2u);
        EXPECT_EQ(m->ep->written[0][1], 'R');
        EXPECT_EQ(m->ep->written[1][1], 'C');
        EXPECT_EQ(m->identifyCommands, 1);
    }
}

TEST_F(MachineHubTest, EmptiedSlotIsReusedAndTheHighWaterMarkStays) {
    auto& gone = screen.plug("\\\\?\\hid#vid_2509&pid_2001#7&a1", 0x2001);
    screen.plug("\\\\?\\hid#vid_2509&pid_2002#7&b2", 0x2002);
    hub.registerAndScan();
    ASSERT_EQ(hub.hidSlotCount(), 2);

    // This name differs from the open link only in its last part, so nothing is closed.
    unplug("\\\\?\\hid#vid_2509&pid_2001#7&zz");  // no such link
    EXPECT_EQ(hub.openSlotCount(), 2);
    // The removal is reported in upper case yet still closes slot 0, and only slot 0.
    unplug("\\\\?\\hid#vid_2509&pid_2001#7&a1", "\\\\?\\HID#VID_2509&PID_2001#7&A1");
    EXPECT_EQ(hub.slotLink(0), nullptr);
    EXPECT_FALSE(hub.slotActive(0));
    EXPECT_FALSE(hub.controller(0).active());
    EXPECT_TRUE(hub.controller(1).active());
    EXPECT_EQ(gone.ep->liveHandles, 0);
    EXPECT_EQ(hub.openSlotCount(), 1);

    // The new arrival refills slot 0, the lowest empty one. hidSlotCount stays at 2, the most
    // slots ever used, while openSlotCount returns to 2.
    screen.plug("/dev/hidraw7", 0x2002);
    arrive("/dev/hidraw7");
    EXPECT_EQ(slotPath(0), "/dev/hidraw7");
    EXPECT_TRUE(hub.slotActive(0));
    EXPECT_EQ(hub.controller(0).usbSlot(), 0);
    EXPECT_EQ(hub.hidSlotCount(), 2);
    EXPECT_EQ(hub.openSlotCount(), 2);

    // A path differing only in letter case counts as the interface already open.
    arrive("/dev/HIDRAW7");  // the same interface again: already served
    EXPECT_EQ(hub.openSlotCount(), 2);
}

TEST_F(MachineHubTest, ForeignDevicesAreOpenedRejectedAndReleased) {
    // One device has an unserved product and the other an unserved vendor. Each is opened, never
    // written to, and closed again, leaving no slot used.
    auto& foreign = screen.backend.add("/dev/hidraw3", 0x2509, 0x2003);
    auto& other = screen.backend.add("/dev/hidraw4", 0x1234, 0x2001);
    arrive("/dev/hidraw3");
    arrive("/dev/hidraw4");
    arrive("/dev/hidraw9");  // vanished before it could be opened
    for (const auto* ep : {&foreign, &other}) {
        EXPECT_GT(ep->opens, 0);
        EXPECT_EQ(ep->liveHandles, 0);
        EXPECT_TRUE(ep->written.empty());
    }
    EXPECT_EQ(hub.slotLink(0), nullptr);
    EXPECT_EQ(hub.hidSlotCount(), 0);
    EXPECT_EQ(hub.openSlotCount(), 0);
}

TEST_F(MachineHubTest, OverLongInterfaceNamesAreCut) {
    // Longer than a link keeps (255) but within what a notification carries (400).
    const std::string longPath = "/dev/" + std::string(300, 'x');
    auto& m = screen.plug(longPath, 0x2001);
    arrive(longPath);
    // The slot keeps only the first 255 characters, yet the removal below with the full name still
    // empties it.
    EXPECT_EQ(slotPath(0), longPath.substr(0, 255));
    EXPECT_TRUE(hub.slotActive(0));
    unplug(longPath);
    EXPECT_EQ(hub.slotLink(0), nullptr);
    EXPECT_EQ(m.ep->liveHandles, 0);

    // Far too long: cut to 400 characters, matching nothing.
    const std::string huge = "/dev/" + std::string(100000, 'y');
    // The device is plugged under the 400-character cut, so the arrival can open it. The slot
    // again holds the 255-character cut, and a removal with the uncut name clears it.
    screen.plug(huge.substr(0, 400), 0x2001);
    arrive(huge);
    EXPECT_EQ(slotPath(0), huge.substr(0, 255));
    hub.onHotplug({HotplugEvent::Kind::Removal, huge});
    EXPECT_EQ(hub.slotLink(0), nullptr);
}

TEST_F(MachineHubTest, IdentificationBindsServedKindsOnly) {
    struct Case {
        std::uint8_t kind;
        bool bound;
    } cases[] = {{'3', true}, {'5', true}, {'4', false}, {'1', false}};
    int slot = 0;
    int bound = 0;
    for (const Case& c : cases) {
        const std::string path = "/dev/hidraw" + std::to_string(slot);
        screen.plug(path, 0x2001, identifyAnswer(c.kind));
        arrive(path);
        EXPECT_EQ(slotPath(slot), path);  // the link stays open either way
        EXPECT_EQ(hub.slotActive(slot), c.bound) << c.kind;
        if (c.bound) {
            // Controllers go to bound machines only, in order, so controller index and slot index
            // agree here only because the bound kinds come first.
            EXPECT_EQ(hub.controller(bound).usbSlot(), slot);
            ++bound;
        }
        EXPECT_EQ(activeControllers(), bound) << c.kind;
        ++slot;
    }
}

TEST_F(MachineHubTest, SilentMachineBlocksForTenSecondsThenStaysUnused) {
    screen.plug("/dev/hidraw0", 0x2001, {});
    arrive("/dev/hidraw0");
    // The arrival blocks through the whole identification wait, and the fake clock ends at 10,010
    // ms.
    EXPECT_EQ(screen.clock.nowMs(), 10010);
    EXPECT_FALSE(hub.slotActive(0));
    // The unbound link stays in its slot and still counts as open.
    EXPECT_NE(hub.slotLink(0), nullptr);
    EXPECT_EQ(activeControllers(), 0);
    EXPECT_EQ(hub.openSlotCount(), 1);
}

TEST_F(MachineHubTest, TheEleventhMachineIsIgnored) {
    for (int i = 0; i < 11; ++i) {
        screen.plug("/dev/hidraw" + std::to_string(i), 0x2001);
        arrive("/dev/hidraw" + std::to_string(i));
    }
    EXPECT_EQ(hub.openSlotCount(), 10);
    EXPECT_EQ(hub.hidSlotCount(), 10);
    EXPECT_EQ(activeControllers(), 10);
    // Ten slots is the limit, so the eleventh device is never even opened.
    EXPECT_EQ(screen.machines[10]->ep->opens, 0);

    hub.closeAllSlots();
    for (auto& m : screen.machines)
        EXPECT_EQ(m->ep->liveHandles, 0);
}

TEST_F(MachineHubTest, UnpluggingDuringItsOwnIdentificationFreesTheSlot) {
    auto& m = screen.plug("/dev/hidraw0", 0x2001, {});
    // The removal comes from inside the fifth pump of the identification wait. The wait ends on
    // that pump, and the freed slot 0 and controller 0 go to the next arrival.
    screen.onPump = [&] {
        if (screen.pumps == 5) unplug("/dev/hidraw0");
    };
    arrive("/dev/hidraw0");
    screen.onPump = nullptr;
    EXPECT_EQ(screen.pumps, 5);  // the wait ended at once
    EXPECT_EQ(hub.slotLink(0), nullptr);
    EXPECT_EQ(m.ep->liveHandles, 0);
    EXPECT_EQ(hub.openSlotCount(), 0);
    EXPECT_EQ(activeControllers(), 0);

    screen.plug("/dev/hidraw1", 0x2001);
    arrive("/dev/hidraw1");
    EXPECT_EQ(slotPath(0), "/dev/hidraw1");
    EXPECT_EQ(hub.controller(0).usbSlot(), 0);
}

TEST_F(MachineHubTest, AnArrivalDuringAnIdentificationTakesTheNextSlotAndController) {
    screen.plug("/dev/hidraw0", 0x2001, {});
    // This arrival is handled inside the first machine's wait. It takes slot 1 and controller 1
    // and binds, while the silent first machine stays unbound in slot 0.
    screen.onPump = [&] {
        if (screen.pumps == 3) {
            screen.plug("/dev/hidraw1", 0x2002);
            arrive("/dev/hidraw1");
        }
    };
    arrive("/dev/hidraw0");
    screen.onPump = nullptr;
    EXPECT_EQ(slotPath(0), "/dev/hidraw0");
    EXPECT_FALSE(hub.slotActive(0));
    EXPECT_EQ(slotPath(1), "/dev/hidraw1");
    EXPECT_TRUE(hub.slotActive(1));
    EXPECT_FALSE(hub.controller(0).active());
    EXPECT_TRUE(hub.controller(1).active());
    EXPECT_EQ(hub.controller(1).usbSlot(), 1);
    EXPECT_EQ(hub.hidSlotCount(), 2);
    EXPECT_EQ(hub.openSlotCount(), 2);
}

TEST_F(MachineHubTest, NothingIsBoundOnceTheWindowCloses) {
    ASSERT_TRUE(hub.loadRegistry());
    screen.plug("/dev/hidraw0", 0x2001);
    screen.onPump = [&] {
        // Closing at the first pump happens while the answer is still on its way. After that no
        // controller binds, and a later arrival gets no slot.
        if (screen.pumps == 1) hub.close();  // the answer is on its way
    };
    arrive("/dev/hidraw0");
    screen.onPump = nullptr;
    EXPECT_EQ(screen.machines[0]->identifyCommands, 1);
    EXPECT_EQ(activeControllers(), 0);
    EXPECT_FALSE(hub.slotActive(0));
    screen.plug("/dev/hidraw1", 0x2001);
    arrive("/dev/hidraw1");
    EXPECT_EQ(hub.slotLink(1), nullptr);
}

// ---- registry and machine table ----

class MachineTableEvents : public MachineHubTest {
  protected:
    std::filesystem::path registryFile() { return dir.root() / "DATABASE" / "ORVANE_MX40D.DB7"; }
    // Creates a fresh registry holding machines SN0, SN1 and so on, with models Model0, Model1 and
    // so on, in record order.
    void seedRegistry(int machines) {
        MachineRegistry reg;
        ASSERT_EQ(reg.create(registryFile()), DatabaseResult::Pass);
        for (int i = 0; i < machines; ++i) {
            MachineInfo m = machine("SN" + std::to_string(i), "Model" + std::to_string(i));
            int index = 0;
            ASSERT_TRUE(reg.add(m, index));
        }
    }
    // Controller `c` received machine information.
    void online(int c, const MachineInfo& info) {
        // OnLine is built from the controller's own info, so that info is set first.
        hub.controller(c).machineInfo() = info;
        hub.onMachineEvent(c, window_event::OnLine{4, hub.controller(c).machineInfo()});
    }
    const std::string& cell(int column, int gridRow) { return hub.table().cell(column, gridRow); }
};

TEST_F(MachineTableEvents, LoadingFillsOneRowPerRecord) {
    seedRegistry(3);
    ASSERT_TRUE(hub.loadRegistry());
    EXPECT_EQ(hub.table().rowCount(), 3);
    // Grid row 0 is the header, so record i shows in grid row i+1. Column 1 holds the model and
    // column 3 the line status.
    EXPECT_EQ(cell(1, 0), "Machine");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cell(1, i + 1), "Model" + std::to_string(i));
        EXPECT_EQ(cell(3, i + 1), "OFF Line");
        // Loading also hands record i's machine information to controller i.
        EXPECT_EQ(hub.controller(i).machineInfo().machineId(), "SN" + std::to_string(i));
    }
}

TEST_F(MachineTableEvents, RegistryOpenFailuresStopTheStart) {
    // With no file, loading creates a 32,760-byte registry without showing a message.
    ASSERT_TRUE(hub.loadRegistry());  // missing: created silently
    EXPECT_EQ(readBytes(registryFile()).size(), 32760u);
    EXPECT_TRUE(screen.messages.empty());

    auto bytes = readBytes(registryFile());
    // A stored byte is altered. Loading then fails with DATABASE_WRONG_VERSION and leaves the file
    // exactly as it was.
    bytes[110] = '3';
    testing::writeBytes(registryFile(), bytes);
    MachineHub second{screen.clock, screen, screen.backend, dir.root() / "DATABASE",
                      dir.root() / "DEBUG_SESSION"};
    EXPECT_FALSE(second.loadRegistry());
    ASSERT_EQ(screen.messages.size(), 1u);
    EXPECT_EQ(screen.messages[0].first, "Message");
    EXPECT_EQ(screen.messages[0].second, "DATABASE_WRONG_VERSION");
    second.close();
    EXPECT_EQ(readBytes(registryFile()), bytes);  // left as it was
}

TEST_F(MachineTableEvents, KnownMachinesGetTheirRowNewOnesTheNextRecord) {
    seedRegistry(2);
    ASSERT_TRUE(hub.loadRegistry());
    const auto fileBefore = readBytes(registryFile());

    MachineInfo known = machine("SN1", "Model1");
    known.setNickName("Bay 2");
    known.setMaxDeviceQty(40);
    // SN1 matches record 1, so controller 5 gets table row 1, shown at grid row 2. Its nick name
    // and quantity change the registry in memory only.
    online(5, known);
    EXPECT_EQ(hub.controller(5).tableRow(), 1);
    EXPECT_EQ(hub.table().rowCount(), 2);
    EXPECT_EQ(cell(3, 2), "ON Line");
    EXPECT_EQ(cell(2, 2), "40");
    EXPECT_EQ(hub.registry().record(1).nickName(), "Bay 2");
    EXPECT_EQ(readBytes(registryFile()), fileBefore);  // reaches the file at close

    MachineInfo fresh = machine("SN-NEW", "Fresh");
    // The new machine becomes record 2 and is saved at once. The controller's stored log number
    // comes back as 0, not 33.
    fresh.setLastStoredLogNo(33);
    online(6, fresh);
    EXPECT_EQ(hub.controller(6).tableRow(), 2);
    EXPECT_EQ(hub.table().rowCount(), 3);
    // The number column shows the one-based row, padded to three characters.
    EXPECT_EQ(cell(0, 3), "  3");
    EXPECT_EQ(cell(1, 3), "Fresh");
    EXPECT_EQ(cell(3, 3), "ON Line");
    EXPECT_EQ(hub.controller(6).machineInfo().lastStoredLogNo(), 0);
    MachineRegistry onDisk;
    ASSERT_EQ(onDisk.open(registryFile()), DatabaseResult::Pass);  // saved at once
    EXPECT_EQ(onDisk.record(2).machineId(), "SN-NEW");
    EXPECT_EQ(onDisk.record(1).nickName(), "Bay 2");  // the add wrote the update too
}

TEST_F(MachineTableEvents, TheTwentyFirstMachineCannotBeAdded) {
    // Twenty records fill the registry. A 21st machine gets a message, no row, and no change in
    // memory or on disk.
    seedRegistry(20);
    ASSERT_TRUE(hub.loadRegistry());
    const auto fileBefore = readBytes(registryFile());
    online(0, machine("SN-21"));
    ASSERT_EQ(screen.messages.size(), 1u);
    EXPECT_EQ(screen.messages[0],
              (std::pair<std::string, std::string>{"Message", "Can't add machine !"}));
    EXPECT_EQ(hub.controller(0).tableRow(), -1);
    EXPECT_EQ(hub.table().rowCount(), 20);
    for (int r = 1; r <= 20; ++r)
        EXPECT_EQ(cell(3, r), "OFF Line");
    EXPECT_FALSE(hub.registry().changed());
    EXPECT_EQ(readBytes(registryFile()), fileBefore);
}

TEST_F(MachineTableEvents, OtherKindsOffLineAndLogCounts) {
    ASSERT_TRUE(hub.loadRegistry());
    // Kind '4' gets no row, so the LogRecordAdded and OffLine events that follow have nothing to
    // update.
    online(0, machine("SN-X", "X", '4'));
    EXPECT_EQ(hub.table().rowCount(), 0);
    EXPECT_EQ(hub.controller(0).tableRow(), -1);
    hub.onMachineEvent(
        0, window_event::LogRecordAdded{1632, hub.controller(0).machineInfo()});  // no row
    hub.onMachineEvent(0, window_event::OffLine{});

    MachineInfo m = machine("SN-L");
    // With stored number 9, start 5 and next 15 set below, the log cell reads 10/20.
    m.set_support_LogRecord(1);
    online(0, m);
    MachineInfo& info = hub.controller(0).machineInfo();
    info.setLastStoredLogNo(9);
    info.set_Machine_LOG_startNo(5);
    info.set_Machine_LOG_nextNewNo(15);
    hub.onMachineEvent(0, window_event::LogRecordAdded{1632, info});
    EXPECT_EQ(cell(4, 1), "10/20");
    hub.onMachineEvent(0, window_event::ClockSet{});  // not a table event
    // An event for controller 25 is sent among the others. The checks that follow show controller
    // 0's row unaffected.
    hub.onMachineEvent(25, window_event::OnLine{4, info});
    hub.onMachineEvent(0, window_event::OffLine{});
    EXPECT_EQ(cell(3, 1), "OFF Line");
    EXPECT_EQ(hub.controller(0).tableRow(), -1);
}

TEST_F(MachineTableEvents, ClickOpensTheConnectedMachineOfTheRow) {
    ASSERT_TRUE(hub.loadRegistry());
    screen.plug("/dev/hidraw0", 0x2001);
    hub.registerAndScan();
    ASSERT_TRUE(hub.controller(0).active());
    MachineInfo m = machine("SN-C", "Model C");
    m.setNickName("Bench");
    online(0, m);
    online(1, machine("SN-D", "Model D"));  // has a row, but its controller is not connected

    struct Case {
        int column, row, controller;
        const char* caption;
    } cases[] = {{1, 0, -1, ""}, {2, 1, 0, "Bench(v1.2.3)"}, {1, 2, -1, ""}, {0, 9, -1, ""}};
    int clicks = 0;
    for (const Case& c : cases) {
        const auto r = hub.onTableClick(c.column, c.row);
        ++clicks;
        EXPECT_EQ(r.controllerIndex, c.controller) << c.row;
        EXPECT_EQ(r.caption, c.caption) << c.row;
        // The click text counts clicks from 1 and echoes the column and row.
        EXPECT_EQ(hub.clickText(), "[" + std::to_string(clicks) + "],Col=" +
                                       std::to_string(c.column) + ", Row=" + std::to_string(c.row));
    }
}

TEST_F(MachineTableEvents, ClosingStoresConnectedMachinesAndSaves) {
    ASSERT_TRUE(hub.loadRegistry());
    screen.plug("/dev/hidraw0", 0x2001);
    hub.registerAndScan();
    online(0, machine("SN-Z"));
    hub.controller(0).machineInfo().setNickName("Renamed");
    // Closing deactivates controllers, marks rows OFF Line and saves. The rename made after OnLine
    // reaches record 0, which is marked in use.
    hub.close();
    EXPECT_FALSE(hub.controller(0).active());
    EXPECT_EQ(cell(3, 1), "OFF Line");
    MachineRegistry onDisk;
    ASSERT_EQ(onDisk.open(registryFile()), DatabaseResult::Pass);
    EXPECT_EQ(onDisk.record(0).nickName(), "Renamed");
    EXPECT_TRUE(onDisk.inUse(0));
}

}  // namespace
}  // namespace mx40d
