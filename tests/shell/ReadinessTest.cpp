// A machine outside the monitor's process, on a socket: once it catches up on its log, each
// answer is taken when its descriptor becomes readable, not when a timer comes round.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "hid/MachineIds.h"
#include "hid/SocketHid.h"
#include "shell/HeadlessWindow.h"
#include "shell/MachineHub.h"
#include "sim/SimHotplugSource.h"
#include "sim/SimSocketServer.h"
#include "support/Fixtures.h"
#include "support/SimScreen.h"

namespace mx40d {
namespace {

TEST(Readiness, ASocketMachinesAnswersAreTakenAsTheyArrive) {
    testing::TempFolder dir;
    std::filesystem::create_directories(dir.root() / "DATABASE");
    std::filesystem::create_directories(dir.root() / "DEBUG_SESSION");
    SocketHidBackend backend;
    std::string error;
    const std::string path = (dir.root() / "m.sock").string();
    ASSERT_TRUE(backend.listen(path, usb::kProductDuplicator, error)) << error;

    // The machine in real time on a thread of its own, as mx40d-sim --serve runs it.
    constexpr int kRecords = 300;
    SystemClock real;
    sim::SimSocketServer machines(real);
    sim::SimMachineConfig c = testing::simMachine("SOCK-1");
    c.prefilledRecords = kRecords;
    ASSERT_TRUE(machines.connect(path, c, error)) << error;
    std::atomic<bool> stop{false};
    std::thread serving([&] {
        while (!stop)
            machines.serve(5);
    });

    // The monitor's hub brought up by the headless loop's timers; a blocking wait lets real
    // time pass for the machine.
    FakeClock clock;
    HeadlessWindow loop(clock, backend);
    MachineHub hub(clock, loop, backend, dir.root() / "DATABASE", dir.root() / "DEBUG_SESSION");
    loop.hub = &hub;
    loop.serveAnswersAtOnce = false;
    loop.onPump = [] { usleep(1000); };
    ASSERT_TRUE(loop.startUp());
    MachineController* ctl = nullptr;
    for (int i = 0; i < 5000 && (ctl == nullptr || !ctl->catchingUp()); ++i) {
        loop.tick();
        usleep(1000);
        for (int k = 0; k < MachineHub::kControllerCount && ctl == nullptr; ++k)
            if (hub.controller(k).active() && hub.controller(k).panelBuilt())
                ctl = &hub.controller(k);
    }
    ASSERT_NE(ctl, nullptr);
    ASSERT_TRUE(ctl->catchingUp());
    const auto stored = [&] { return std::max(0, ctl->machineInfo().lastStoredLogNo()); };

    // From here the window's part: while an answer is on its way, wait on the link's
    // descriptor alone; the timers run only while none is awaited.
    const int before = stored();
    int takenAtReadiness = 0;
    int timerDueWhileWaiting = 0;
    int timerTurnsWhileAwaiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stored() < kRecords && std::chrono::steady_clock::now() < deadline) {
        const std::vector<MachineHub::Watch> watches = hub.watches();
        ASSERT_EQ(watches.size(), 1u);
        const HidTransport* link = hub.slotLink(watches[0].slot);
        ASSERT_NE(link, nullptr);
        const std::optional<std::int64_t> due = hub.nextServiceDueMs();
        const bool onItsWay = link->awaitingResponse() && link->empty() && !link->reportsHeld();
        if (onItsWay) {
            // No timer is due for it: only its descriptor says when it is there.
            if (due) ++timerDueWhileWaiting;
            pollfd p{watches[0].fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no answer came";
            const int had = stored();
            if (hub.descriptorReadable(watches[0].slot)) {
                takenAtReadiness += stored() - had;
            } else {
                ++timerTurnsWhileAwaiting;
            }
        } else if (due && *due <= clock.nowMs()) {
            hub.serveArrived();  // its answer is in, or a step is owed
        } else {
            clock.advance(10);  // the window's 10 ms timers
            hub.onTimer1();
            hub.onTimer2();
        }
    }
    stop = true;
    serving.join();
    EXPECT_EQ(stored(), kRecords);
    EXPECT_EQ(timerDueWhileWaiting, 0);
    EXPECT_EQ(timerTurnsWhileAwaiting, 0);
    // Every record from here came in as its answer arrived.
    EXPECT_EQ(takenAtReadiness, kRecords - before);
    EXPECT_GT(kRecords - before, kRecords / 2);
    hub.close();
    hub.closeAllSlots();
}

// Machines on sockets come and go without being asked at every tick: the hot-plug
// descriptor becomes readable when one connects or its connection ends, never for its reports,
// and what it sent before it went is still handed over.
TEST(Readiness, SocketMachinesComeAndGoByTheirDescriptor) {
    testing::TempFolder dir;
    SocketHidBackend sockets;
    std::string error;
    const std::string path = (dir.root() / "m.sock").string();
    ASSERT_TRUE(sockets.listen(path, usb::kProductDuplicator, error)) << error;
    sim::SimHotplugSource asked;  // a source without a descriptor beside it
    CompositeHidBackend all;
    all.add(&sockets, &sockets);
    all.add(nullptr, &asked);
    const int fd = all.fileDescriptor();
    ASSERT_GE(fd, 0);
    const auto readable = [fd](int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    };
    using Events = std::vector<std::pair<HotplugEvent::Kind, std::string>>;
    const auto take = [](auto&& poll) {
        Events got;
        poll([&got](const HotplugEvent& e) { got.emplace_back(e.kind, e.path); });
        return got;
    };
    const auto pollAll = [&] { return take([&](auto sink) { all.poll(sink); }); };
    const auto pollTick = [&] { return take([&](auto sink) { all.pollUnwatched(sink); }); };

    EXPECT_FALSE(readable(0));
    const int machine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(machine, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(readable(2000));
    // The tick asks only the source without a descriptor.
    asked.push(HotplugEvent::Kind::Arrival, "sim:1");
    EXPECT_EQ(pollTick(), (Events{{HotplugEvent::Kind::Arrival, "sim:1"}}));
    const std::string name = "socket:" + path + "#1";
    EXPECT_EQ(pollAll(), (Events{{HotplugEvent::Kind::Arrival, name}}));
    EXPECT_FALSE(readable(0));

    std::unique_ptr<HidDevice> device = sockets.open(name);
    ASSERT_NE(device, nullptr);
    constexpr int kReportSize = HidDevice::kReportSize;
    std::uint8_t reports[5][kReportSize];
    for (int i = 0; i < 5; ++i)
        std::memset(reports[i], 0x10 + i, kReportSize);
    ASSERT_EQ(::send(machine, reports[0], 3 * kReportSize, 0), 3 * kReportSize);
    // Reports are the device's to tell of, not the hot-plug descriptor's.
    pollfd own{device->readableDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&own, 1, 2000), 1);
    EXPECT_FALSE(readable(20));
    std::uint8_t got[kReportSize];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device->readReport(got));
        EXPECT_EQ(got[0], 0x10 + i);
        EXPECT_EQ(device->reportsHeld(), i < 2);
    }
    EXPECT_FALSE(device->readReport(got));
    // A report read alone is known to be the last one there: its reader need not read again
    // to find nothing. Reports held from an earlier read are not known to be.
    ASSERT_EQ(::send(machine, reports[0], kReportSize, 0), kReportSize);
    ASSERT_EQ(::poll(&own, 1, 2000), 1);
    ASSERT_TRUE(device->readReport(got));
    EXPECT_TRUE(device->lastReportRead());
    ASSERT_EQ(::send(machine, reports[0], 2 * kReportSize, 0), 2 * kReportSize);
    ASSERT_EQ(::poll(&own, 1, 2000), 1);
    ASSERT_TRUE(device->readReport(got));
    EXPECT_FALSE(device->lastReportRead());
    ASSERT_TRUE(device->readReport(got));
    EXPECT_FALSE(device->lastReportRead());
    EXPECT_FALSE(device->readReport(got));

    // Reports written are held until the turn's writes go out together, whole and in order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(device->writeReport(reports[i]));
    pollfd far{machine, POLLIN, 0};
    EXPECT_EQ(::poll(&far, 1, 20), 0);
    device->flushWrites();
    std::uint8_t sent[3 * kReportSize];
    std::size_t have = 0;
    while (have < sizeof sent && ::poll(&far, 1, 2000) == 1) {
        const ssize_t n = ::recv(machine, sent + have, sizeof sent - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(have, sizeof sent);
    EXPECT_EQ(std::memcmp(sent, reports[0], sizeof sent), 0);

    // Two more reports, then the machine goes: its end is told, and the two still arrive.
    ASSERT_EQ(::send(machine, reports[3], 2 * kReportSize, 0), 2 * kReportSize);
    ::close(machine);
    ASSERT_TRUE(readable(2000));
    EXPECT_EQ(pollAll(), (Events{{HotplugEvent::Kind::Removal, name}}));
    EXPECT_FALSE(readable(0));
    for (int i = 3; i < 5; ++i) {
        ASSERT_TRUE(device->readReport(got));
        EXPECT_EQ(got[0], 0x10 + i);
    }
    EXPECT_FALSE(device->readReport(got));
    EXPECT_EQ(device->readableDescriptor(), -1);
    EXPECT_FALSE(device->writeReport(reports[0]));  // nothing is held for a machine gone
    EXPECT_TRUE(pollAll().empty());
    EXPECT_TRUE(sockets.enumerate().empty());

    // A connection this side gives up (the far end reads no more) is told of as a removal
    // too, though the far end never closed it.
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(readable(2000));
    const std::string second = "socket:" + path + "#2";
    EXPECT_EQ(pollAll(), (Events{{HotplugEvent::Kind::Arrival, second}}));
    std::unique_ptr<HidDevice> gone = sockets.open(second);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(::shutdown(other, SHUT_RD), 0);
    ASSERT_TRUE(gone->writeReport(reports[0]));
    gone->flushWrites();
    EXPECT_FALSE(gone->writeReport(reports[0]));
    ASSERT_TRUE(readable(2000));
    EXPECT_EQ(pollAll(), (Events{{HotplugEvent::Kind::Removal, second}}));
    ::close(other);
}

}  // namespace
}  // namespace mx40d
