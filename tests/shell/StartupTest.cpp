// The main window's core: its start-up sequence, run by the headless loop as the window's
// timers run it, the default geometry and the work folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "protocol/Names.h"
#include "shell/HeadlessWindow.h"
#include "shell/MonitorCore.h"
#include "shell/StartupFiles.h"
#include "support/Fixtures.h"
#include "support/SimScreen.h"

using namespace mx40d;
using namespace mx40d::testing;

TEST(Startup, DefaultGeometryIsShrunkToTheScreenAndCentred) {
    struct Case {
        int sw, sh;
        shell::Geometry g;  // top, left, width, height
    };
    for (const Case& c :
         {Case{800, 600, {125, 100, 600, 350}}, Case{1920, 1080, {365, 660, 600, 350}},
          Case{500, 300, {0, 0, 500, 300}}, Case{601, 351, {0, 0, 600, 350}}}) {
        EXPECT_EQ(shell::defaultGeometry(c.sw, c.sh), c.g) << c.sw << "x" << c.sh;
    }
}

// The sequencer reaches step 20 on the 2nd tick and ends on the 5th without the logo, on the
// 21st and the 24th with it; the machines attached by then are found by the scan.
TEST(Startup, TheSequencerStepsWithAndWithoutTheLogo) {
    for (const bool logo : {false, true}) {
        SCOPED_TRACE(logo ? "logo" : "no logo");
        TempFolder dir(logo ? "-logo" : "");
        SimScreen screen;
        screen.backend.addMachine("sim:1", simMachine("S-1"));
        std::filesystem::path program;
        if (logo) {
            program = dir.root() / "program";
            writeFile(program, shell::makeTrailer("C", "W", "00700", "MX40D"));
        }
        MonitorCore core(screen.clock, screen, screen.backend, screen.backend.hotplug(),
                         {dir.root(), program});
        std::vector<int> steps;
        int tick = 0;
        int registryTick = 0;
        int endTick = 0;
        while (!core.startupDone() && tick < 40) {
            ++tick;
            const int before = core.startupStep();
            const MonitorCore::StartupTick t = core.timer3();
            if (before == 20) registryTick = tick;
            if (t.hideLogoAndStop) endTick = tick;
            EXPECT_EQ(t.showLogo, logo && tick == 1);
            EXPECT_EQ(t.showPages, !logo && tick == 1);
        }
        EXPECT_EQ(registryTick, logo ? 21 : 2);
        EXPECT_EQ(endTick, logo ? 24 : 5);
        EXPECT_TRUE(std::filesystem::exists(core.databaseFolder() / "ORVANE_MX40D.DB7"));
        EXPECT_EQ(core.hub().openSlotCount(), 1);  // found by the scan at step 22
    }
    setOemCode(shell::kDefaultOemCode);
}

// The work folder is made on the first start, for the user alone; one that cannot be made,
// written or used (another monitor works in it) is told in plain words before anything else
// happens, and the current folder stays as it was.
TEST(Startup, TheWorkFolderIsMadeAndCheckedBeforeUse) {
    TempFolder dir;
    const auto before = std::filesystem::current_path();
    const auto folder = dir.root() / "home" / ".local" / "share" / "mx40d";
    EXPECT_EQ(shell::useWorkFolder(folder), "");
    EXPECT_EQ(std::filesystem::current_path(), folder);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(TempFolder::filesIn(folder), std::vector<std::string>{".mx40d.lock"});
    std::filesystem::current_path(before);

    writeFile(dir.root() / "plain-file", "x");
    struct Case {
        const char* name;
        std::filesystem::path folder;
        const char* says;
    };
    const Case cases[] = {
        {"under a file", dir.root() / "plain-file" / "mx40d", "cannot create its work folder"},
        {"a folder nobody may write, not even the superuser", "/proc/self",
         "cannot write in its work folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = shell::useWorkFolder(c.folder);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    {
        DiskFullAfter full(1000);  // a home folder with no room left
        const std::string noRoom = shell::useWorkFolder(dir.root() / "full");
        EXPECT_NE(noRoom.find("cannot write in its work folder"), std::string::npos) << noRoom;
        EXPECT_TRUE(TempFolder::filesIn(dir.root() / "full").empty());  // no probe left
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
}

// A second monitor (another user's, say) may not work in a folder one already works in.
TEST(Startup, AWorkFolderInUseIsToldWithItsUser) {
    TempFolder dir;
    const auto before = std::filesystem::current_path();
    const auto folder = dir.make("shared");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The other monitor: holds the folder until it is told to go.
        const char ok = shell::useWorkFolder(folder).empty() ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    char ok = '0';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    const std::string said = shell::useWorkFolder(folder);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NE(said.find("another monitor works in it (user "), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(child)), std::string::npos) << said;
    EXPECT_EQ(shell::useWorkFolder(folder), "");  // free again once it is gone
    std::filesystem::current_path(before);
}
