// The monitor's programs as real processes: a second start, a machine on a socket, and a log
// database that another program changes while the demo shows it. Every wait is for something
// the process brings about (bounded, so a hung process fails the test); each demo is ended by
// the signal a session's end sends, and closes as the operator would close it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "base/MachineFiles.h"
#include "store/MachineRegistry.h"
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

// A demo of the test's own: its temporary folder (where the single-instance socket lives) is
// the test's, so the tests run beside a monitor or demo the same user runs. Started in the
// background with its output in `out`; its process number.
class Demo {
  public:
    Demo(const fs::path& root, const std::string& options) : tmp_(root / "tmp"), out_(root) {
        out_ /= "demo-" + std::to_string(++count_) + ".txt";
        const std::string pid =
            runCommand(commandLine(root, options) + " >" + out_.string() + " 2>&1 & echo $!");
        pid_ = std::atoi(pid.c_str());
    }
    // The command that starts a demo in `root`'s temporary folder.
    static std::string commandLine(const fs::path& root, const std::string& options) {
        fs::create_directories(root / "tmp");
        return "QT_QPA_PLATFORM=offscreen TMPDIR=" + (root / "tmp").string() + " " +
               MX40D_DEMO_TOOL + " " + options;
    }
    // Ends it as a session's end would, and waits for it to close.
    ::testing::AssertionResult terminate() {
        if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0)
            return ::testing::AssertionFailure() << "no demo to end";
        if (!waitFor([&] { return output().find("databases in") != std::string::npos; }, 60))
            return ::testing::AssertionFailure() << "did not close: " << output();
        return ::testing::AssertionSuccess();
    }
    std::string output() const { return readFile(out_); }
    fs::path socket() const { return tmp_ / ("mx40d-demo-" + std::to_string(::getuid())); }

  private:
    static inline int count_ = 0;
    fs::path tmp_;
    fs::path out_;
    int pid_ = 0;
};

}  // namespace

TEST(Processes, ASecondStartEndsAtOnceAndBringsTheFirstForward) {
    TempFolder dir;
    Demo first(dir.root(), "--machines 0 --quit-after 300 --folder " + (dir.root() / "a").string());
    ASSERT_TRUE(waitFor([&] { return fs::exists(first.socket()); }, 30)) << first.output();
    int code = -1;
    const std::string second =
        runCommand(Demo::commandLine(dir.root(), "--machines 0 --quit-after 300 --folder " +
                                                     (dir.root() / "b").string()) +
                       " 2>&1",
                   nullptr, &code);
    EXPECT_EQ(code, 0) << second;
    EXPECT_NE(second.find("already running"), std::string::npos) << second;
    EXPECT_FALSE(fs::exists(dir.root() / "b" / "DATABASE"));  // no window, no monitor
    ASSERT_TRUE(waitFor(
        [&] {
            return first.output().find("a second start asked this window to come forward") !=
                   std::string::npos;
        },
        30))
        << first.output();
    EXPECT_TRUE(first.terminate());
}

TEST(Processes, AScriptedMachineOnASocketIsServed) {
    TempFolder dir;
    const fs::path socket = dir.root() / "machine.sock";
    const fs::path db = dir.root() / "w" / "DATABASE" / "SOCK-0001.MX40D.LOGDATA";
    Demo demo(dir.root(), "--machines 0 --quit-after 300 --machine-socket " + socket.string() +
                              " --folder " + (dir.root() / "w").string());
    // The machine runs until the demo closes its socket.
    runCommand(std::string("python3 ") + MX40D_SOCKET_MACHINE + " " + socket.string() +
               " 300 >/dev/null 2>&1 & echo $!");
    ASSERT_TRUE(waitFor(
        [&] {
            std::error_code ec;
            return fs::file_size(db, ec) == 512u + 3u * 256u;
        },
        60))
        << demo.output();
    ASSERT_TRUE(demo.terminate());
    const std::string text = demo.output();
    EXPECT_NE(text.find("mx40d-demo: pages: Socket bay"), std::string::npos) << text;
    MachineRegistry registry;
    ASSERT_EQ(registry.open(dir.root() / "w" / "DATABASE" / "ORVANE_MX40D.DB7"),
              DatabaseResult::Pass);
    EXPECT_EQ(registry.record(0).machineId(), "SOCK-0001");
    EXPECT_EQ(registry.record(0).modelName(), "SOCKET-RIG");
    EXPECT_EQ(registry.record(0).lastStoredLogNo(), 3);
}

// Another program cuts the log database of the machine whose panel is shown, then grows it:
// the demo keeps running, copies the machine's records again, opens the grown file again,
// and closes as asked.
TEST(Processes, ADatabaseCutShortAndGrownUnderTheDemo) {
    TempFolder dir;
    const fs::path work = dir.root() / "w";
    const fs::path db = work / "DATABASE" / "DUP-0001.MX40D.LOGDATA";
    Demo demo(dir.root(), "--machines 1 --records 300 --quit-after 300 --folder " + work.string());
    const auto records = [&] {
        std::error_code ec;
        const auto size = fs::file_size(db, ec);
        return ec || size < 512 ? 0 : static_cast<int>((size - 512) / 256);
    };
    const auto debugText = [&] {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(work / "DEBUG_SESSION", ec))
            all += readFile(e.path());
        return all;
    };
    ASSERT_TRUE(waitFor([&] { return records() == 300; }, 60)) << demo.output();
    fs::resize_file(db, 512 + 10 * 256);
    ASSERT_TRUE(waitFor([&] { return records() == 300; }, 60)) << records();
    // Grown by another program: three of its own records again, and half of one.
    {
        const std::string bytes = readFile(db);
        std::ofstream grow(db, std::ios::binary | std::ios::app);
        grow << bytes.substr(bytes.size() - 3 * 256) << std::string(100, 'x');
    }
    ASSERT_TRUE(waitFor(
        [&] {
            return debugText().find("log database holds 303 records where 300 were stored") !=
                   std::string::npos;
        },
        60))
        << debugText();
    ASSERT_TRUE(demo.terminate());
    EXPECT_NE(demo.output().find("mx40d-demo: pages: Copy bay 1"), std::string::npos)
        << demo.output();
    EXPECT_NE(debugText().find("log database holds 10 records where 300 were stored"),
              std::string::npos);
    const std::vector<std::uint8_t> bytes = readBytes(db);
    ASSERT_EQ(bytes.size(), 512u + 303 * 256 + 100);
    for (std::uint32_t n = 1; n <= 300; ++n)
        EXPECT_EQ(readBe32(bytes.data() + 512 + (n - 1) * 256), n) << n;
}
