// The monitor's programs as real processes: a second start and a machine on a socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/ByteOrder.h"
#include "shell/MachineRegistry.h"
#include "support/Fixtures.h"

using namespace mx40d;
using namespace mx40d::testing;
namespace fs = std::filesystem;

namespace {

// Waits (a bounded number of short polls) for a condition another process brings about.
bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The demo, with a runtime folder of the test's own: its single-instance socket lives there,
// so the tests run beside a monitor or demo the same user runs.
std::string demo(const fs::path& runtime) {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    return "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + runtime.string() + " " + MX40D_DEMO_TOOL;
}

// The first instance's listening socket in that folder.
fs::path instanceSocket(const fs::path& runtime) {
    return runtime / ("mx40d-demo-" + std::to_string(::getuid()));
}

}  // namespace

TEST(Processes, ASecondStartEndsAtOnceAndBringsTheFirstForward) {
    TempFolder dir;
    const fs::path run = dir.root() / "run";
    const fs::path out1 = dir.root() / "first.txt";
    ASSERT_EQ(std::system((demo(run) + " --machines 0 --quit-after 8 --folder " +
                           (dir.root() / "a").string() + " >" + out1.string() + " 2>&1 &")
                              .c_str()),
              0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(instanceSocket(run)); }, 15));
    int code = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string second = runCommand(demo(run) + " --machines 0 --quit-after 30 --folder " +
                                              (dir.root() / "b").string() + " 2>&1",
                                          nullptr, &code);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 0) << second;
    EXPECT_NE(second.find("already running"), std::string::npos) << second;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(dir.root() / "b" / "DATABASE"));  // no window, no monitor
    ASSERT_TRUE(
        waitFor([&] { return readFile(out1).find("databases in") != std::string::npos; }, 30));
    EXPECT_NE(readFile(out1).find("a second start asked this window to come forward"),
              std::string::npos)
        << readFile(out1);
}

// The demo's start-up alone takes five seconds (the logo); twelve leave room for the machine
// on a loaded computer.
TEST(Processes, AScriptedMachineOnASocketIsServed) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
    TempFolder dir;
    const fs::path socket = dir.root() / "machine.sock";
    const fs::path out = dir.root() / "demo.txt";
    ASSERT_EQ(
        std::system((demo(dir.root() / "run") + " --machines 0 --quit-after 12 --machine-socket " +
                     socket.string() + " --folder " + (dir.root() / "w").string() + " >" +
                     out.string() + " 2>&1 &")
                        .c_str()),
        0);
    int code = -1;
    const std::string machine = runCommand(
        std::string("python3 ") + MX40D_SOCKET_MACHINE + " " + socket.string() + " 20 2>&1",
        nullptr, &code);
    EXPECT_EQ(code, 0) << machine;
    ASSERT_TRUE(
        waitFor([&] { return readFile(out).find("databases in") != std::string::npos; }, 30));
    const std::string text = readFile(out);
    EXPECT_NE(text.find("mx40d-demo: pages: Socket bay"), std::string::npos) << text;
    MachineRegistry registry;
    ASSERT_EQ(registry.open(dir.root() / "w" / "DATABASE" / "ORVANE_MX40D.DB7"),
              DatabaseResult::Pass);
    EXPECT_EQ(registry.record(0).machineId(), "SOCK-0001");
    EXPECT_EQ(registry.record(0).modelName(), "SOCKET-RIG");
    EXPECT_EQ(fs::file_size(dir.root() / "w" / "DATABASE" / "SOCK-0001.MX40D.LOGDATA"),
              512u + 3u * 256u);
}

// Another program cuts the log database of the machine whose panel is shown, then grows it:
// the demo keeps running, lists what the file holds, copies the machine's records again and
// ends as asked.
TEST(Processes, ADatabaseCutShortAndGrownUnderTheDemo) {
    TempFolder dir;
    const fs::path out = dir.root() / "demo.txt";
    const fs::path db = dir.root() / "w" / "DATABASE" / "DUP-0001.MX40D.LOGDATA";
    ASSERT_EQ(std::system((demo(dir.root() / "run") +
                           " --machines 1 --records 300 --quit-after 25 --folder " +
                           (dir.root() / "w").string() + " --screenshot " +
                           (dir.root() / "shot.png").string() + " >" + out.string() + " 2>&1 &")
                              .c_str()),
              0);
    const auto records = [&] {
        std::error_code ec;
        const auto size = fs::file_size(db, ec);
        return ec || size < 512 ? 0 : static_cast<int>((size - 512) / 256);
    };
    ASSERT_TRUE(waitFor([&] { return records() == 300; }, 20)) << readFile(out);
    fs::resize_file(db, 512 + 10 * 256);
    ASSERT_TRUE(waitFor([&] { return records() == 300; }, 10)) << records();
    // Grown by another program: three of its own records again, and half of one.
    {
        const std::string bytes = readFile(db);
        std::ofstream grow(db, std::ios::binary | std::ios::app);
        grow << bytes.substr(bytes.size() - 3 * 256) << std::string(100, 'x');
    }
    ASSERT_TRUE(
        waitFor([&] { return readFile(out).find("databases in") != std::string::npos; }, 30));
    const std::string text = readFile(out);
    EXPECT_NE(text.find("mx40d-demo: pages: Copy bay 1"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(dir.root() / "shot.png"));
    const std::vector<std::uint8_t> bytes = readBytes(db);
    ASSERT_GE(bytes.size(), 512u + 303 * 256);
    for (std::uint32_t n = 1; n <= 300; ++n)
        EXPECT_EQ(readBe32(bytes.data() + 512 + (n - 1) * 256), n) << n;
}
