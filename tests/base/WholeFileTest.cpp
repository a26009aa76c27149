// Files written whole or not at all, and the small files in which windows keep their place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/WholeFile.h"
#include "base/WindowBounds.h"
#include "support/Fixtures.h"

using namespace mx40d;
using namespace mx40d::testing;

TEST(WholeFile, ANewFileAppearsOnlyWhenComplete) {
    TempFolder dir;
    const auto path = dir.root() / "out.txt";
    WholeFileWriter w(path);
    ASSERT_TRUE(w.open());
    w.write("first part, ");
    w.stream() << std::string((1u << 20) + 600000, 'x');  // past the writer's own buffer
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(w.temporaryPath()));
    ASSERT_EQ(w.commit(), WholeFileWriter::Result::Done);
    EXPECT_EQ(readFile(path), "first part, " + std::string((1u << 20) + 600000, 'x'));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.txt"});
}

// Files of every size, written in small and large pieces with flushes between them, hold the
// bytes written, and the stream tells how many it took: a file that fills its buffer exactly,
// one that ends on a buffer's edge, one written while it is made, sent to the disk and dropped
// from the cache as it grows. Every byte tells its place, so a buffer lost, written twice or
// out of order shows.
TEST(WholeFile, EveryFileHoldsWhatWasWrittenAndTellsItsPosition) {
    constexpr std::size_t kMiB = 1u << 20;
    const struct Case {
        const char* what;
        std::vector<std::size_t> pieces;  // a 0 is a flush
    } cases[] = {
        {"one buffer exactly, in two pieces", {kMiB - 13, 13}},
        {"a buffer and one byte", {kMiB, 1}},
        {"flushed on a buffer's edge", {kMiB / 2, 0, kMiB / 2, 0, kMiB, 0}},
        {"seventeen MiB in mixed pieces",
         {13, 700001, 0, 3 * kMiB, 13, 0, 9 * kMiB, 123457, 0, 4 * kMiB, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const auto path = dir.root() / "file.bin";
        std::string want;
        WholeFileWriter w(path);
        ASSERT_TRUE(w.open());
        for (const std::size_t piece : c.pieces) {
            if (piece == 0) {
                EXPECT_TRUE(w.stream().flush());
                continue;
            }
            std::string bytes(piece, '\0');
            for (std::size_t i = 0; i < piece; ++i)
                bytes[i] = static_cast<char>((want.size() + i) * 131 / 7 % 251);
            w.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            want += bytes;
            EXPECT_EQ(static_cast<std::size_t>(w.stream().tellp()), want.size());
        }
        ASSERT_EQ(w.commit(), WholeFileWriter::Result::Done);
        EXPECT_TRUE(readFile(path) == want);
        EXPECT_EQ(dir.files(), std::vector<std::string>{"file.bin"});
    }
}

TEST(WholeFile, AFailureLeavesTheOldFileAndNoTemporary) {
    TempFolder dir;
    const auto path = dir.root() / "out.txt";
    writeFile(path, "the old report");
    {
        // The disk fills up part-way through.
        DiskFullAfter full(100000);
        WholeFileWriter w(path);
        ASSERT_TRUE(w.open());
        w.write(std::string(300000, 'n'));
        EXPECT_EQ(w.commit(), WholeFileWriter::Result::WriteFail);
        EXPECT_FALSE(writeWholeFile(path, std::string(200000, 'm')));
    }
    {
        // The same for a large file, written while it is made: the stream fails once the
        // disk is full, and so does the commit.
        DiskFullAfter full(3u << 20);
        WholeFileWriter w(path);
        ASSERT_TRUE(w.open());
        const std::string piece(64 * 1024, 'l');
        for (int i = 0; i < 320 && w.stream(); ++i)
            w.stream() << piece;
        EXPECT_FALSE(w.stream());
        EXPECT_EQ(w.commit(), WholeFileWriter::Result::WriteFail);
    }
    {
        // Abandoned without a commit, small and large (its writing still going on).
        WholeFileWriter w(path);
        ASSERT_TRUE(w.open());
        w.write("never committed");
        WholeFileWriter large(dir.root() / "large.txt");
        ASSERT_TRUE(large.open());
        large.write(std::string(5u << 20, 'a'));
    }
    EXPECT_EQ(readFile(path), "the old report");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.txt"});

    // A folder that does not exist, a name that is a folder, a writer never opened.
    EXPECT_FALSE(WholeFileWriter(dir.root() / "missing" / "x.txt").open());
    dir.make("taken");
    WholeFileWriter onFolder(dir.root() / "taken");
    ASSERT_TRUE(onFolder.open());
    EXPECT_EQ(onFolder.commit(), WholeFileWriter::Result::CantCreate);
    EXPECT_EQ(WholeFileWriter(path).commit(), WholeFileWriter::Result::CantCreate);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.txt"});
}

// A name that is a symbolic link (into another program's inbox, say) is written through: the
// file it leads to gets the new bytes, the link stays a link. A file keeps its mode (and, for
// root, its owner); one whose mode forbids writing is refused, also to root; a loop of links
// is refused. Nothing is left beside either file.
TEST(WholeFile, ASaveWritesThroughLinksAndKeepsTheFilesMode) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const fs::path inbox = dir.make("inbox");
    const fs::path reports = dir.make("reports");
    struct Case {
        const char* what;
        fs::path name;    // the name the operator chose
        fs::path target;  // the file it stands for
        const char* before;
    };
    fs::create_symlink("../inbox/inbox.xml", reports / "link.xml");
    fs::create_symlink(inbox / "new.xml", reports / "dangling.xml");
    fs::create_symlink("link.xml", reports / "chain.xml");
    writeFile(inbox / "inbox.xml", "the old inbox");
    const Case cases[] = {
        {"a relative link to a file in another folder", reports / "link.xml", inbox / "inbox.xml",
         "the old inbox"},
        {"a link to a file not made yet", reports / "dangling.xml", inbox / "new.xml", nullptr},
        {"a link to a link", reports / "chain.xml", inbox / "inbox.xml", "written before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before != nullptr) {
            EXPECT_EQ(readFile(c.target), c.before);
        }
        ASSERT_TRUE(writeWholeFile(c.name, c.what));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.name)));
        EXPECT_EQ(readFile(c.name), c.what);
        EXPECT_EQ(readFile(c.target), c.what);
        writeFile(c.target, "written before");
    }
    EXPECT_EQ(TempFolder::filesIn(inbox), (std::vector<std::string>{"inbox.xml", "new.xml"}));

    // The mode a file had stays; a file made read-only (for everyone) is not written.
    const fs::path kept = reports / "kept.txt";
    for (const fs::perms mode : {fs::perms(0640), fs::perms(0600), fs::perms(0664)}) {
        writeFile(kept, "old");
        fs::permissions(kept, mode);
        ASSERT_TRUE(writeWholeFile(kept, "new"));
        EXPECT_EQ(fs::status(kept).permissions(), mode);
        EXPECT_EQ(readFile(kept), "new");
    }
    // A file of this process's own whose owner may not write it (the group may): refused, to
    // root too.
    writeFile(kept, "old");
    fs::permissions(kept, fs::perms(0460));
    EXPECT_FALSE(writeWholeFile(kept, "new"));
    EXPECT_EQ(readFile(kept), "old");
    fs::permissions(kept, fs::perms(0640));
    if (::geteuid() == 0) {
        // Root saving over another user's file leaves it theirs.
        ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(writeWholeFile(kept, "newer"));
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    const fs::path readOnly = reports / "read-only.txt";
    writeFile(readOnly, "keep me");
    fs::permissions(readOnly, fs::perms(0444));
    EXPECT_FALSE(writeWholeFile(readOnly, "overwritten"));
    fs::create_symlink("read-only.txt", reports / "to-read-only.txt");
    EXPECT_FALSE(writeWholeFile(reports / "to-read-only.txt", "overwritten"));
    EXPECT_EQ(readFile(readOnly), "keep me");
    // Made read-only while the save was being written: not replaced either.
    writeFile(kept, "old");
    WholeFileWriter late(kept);
    ASSERT_TRUE(late.open());
    late.write("late");
    fs::permissions(kept, fs::perms(0444));
    EXPECT_EQ(late.commit(), WholeFileWriter::Result::CantCreate);
    EXPECT_EQ(readFile(kept), "old");

    fs::create_symlink("loop-b", reports / "loop-a");
    fs::create_symlink("loop-a", reports / "loop-b");
    EXPECT_FALSE(resolveLinks(reports / "loop-a"));
    EXPECT_FALSE(writeWholeFile(reports / "loop-a", "never"));
    fs::remove(reports / "loop-a");
    fs::remove(reports / "loop-b");
    // No temporary left anywhere (the links count as the files they lead to).
    EXPECT_EQ(TempFolder::filesIn(reports),
              (std::vector<std::string>{"chain.xml", "dangling.xml", "kept.txt", "link.xml",
                                        "read-only.txt", "to-read-only.txt"}));
}

TEST(WholeFile, ASaveRemovesWhatKilledSavesOfTheSameNameLeft) {
    TempFolder dir;
    const auto path = dir.root() / "out.txt";
    // pid_max is the largest pid the system gives, so a pid above it belongs to nobody.
    const long gone = std::stol(readFile("/proc/sys/kernel/pid_max")) + 1;
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> leftovers = {
        "out.txt." + std::to_string(gone) + "-3.part",    // a killed save: removed
        "out.txt." + self + "-999.part",                  // this process's own: kept
        "other.txt." + std::to_string(gone) + "-1.part",  // another name: kept
        "out.txt.notes.part",                             // not a temporary's name: kept
    };
    // Left an hour ago; one left just now may be a save that has not locked it yet.
    const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& name : leftovers) {
        writeFile(dir.root() / name, "torn");
        std::filesystem::last_write_time(dir.root() / name, anHourAgo);
    }
    const std::string fresh = "out.txt." + std::to_string(gone) + "-5.part";
    writeFile(dir.root() / fresh, "just made");
    // A live save in another pid space: its pid means nothing here, but it holds its lock.
    const std::string locked = "out.txt." + std::to_string(gone) + "-4.part";
    writeFile(dir.root() / locked, "being written");
    std::filesystem::last_write_time(dir.root() / locked, anHourAgo);
    const int held = ::open((dir.root() / locked).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(writeWholeFile(path, "new"));
    ::close(held);
    std::vector<std::string> kept = {"other.txt." + std::to_string(gone) + "-1.part",
                                     "out.txt",
                                     "out.txt." + self + "-999.part",
                                     "out.txt.notes.part",
                                     locked,
                                     fresh};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.files(), kept);
}

TEST(WindowBounds, TheFileOfItsOwnMachineOnly) {
    TempFolder dir;
    const auto path = dir.root() / "M.par";
    struct Case {
        const char* name;
        const char* id;
        const char* file;  // nullptr: no file
        bool found;
        WindowBounds bounds;
    };
    const Case cases[] = {
        {"its own machine", "M-1", "M-1 \n10 20 700 400 \n", true, {10, 20, 700, 400}},
        {"lines ended by CR LF", "M-1", "M-1 \r\n10 20 700 400 \r\n", true, {10, 20, 700, 400}},
        {"another machine", "M-1", "M-2 \n10 20 700 400 \n", false, {}},
        {"same start, longer ID", "M-1", "M-12 \n10 20 700 400 \n", false, {}},
        {"case differs", "m-1", "M-1 \n10 20 700 400 \n", false, {}},
        {"an ID with a blank never matches", "MX 1", "MX 1 \n10 20 700 400 \n", false, {}},
        {"three numbers", "M-1", "M-1 \n10 20 700\n", false, {}},
        {"sizes no window has", "M-1", "M-1 \n1 2 2000000000 3\n", false, {}},
        {"negative size", "M-1", "M-1 \n1 2 -5 300\n", false, {}},
        {"empty", "M-1", "", false, {}},
        {"binary junk", "M-1", "\xff\xfe\x01\n\x02", false, {}},
        {"no file", "M-1", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.file != nullptr) writeFile(path, c.file);
        const auto b = readWindowBounds(path, c.id);
        ASSERT_EQ(b.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(*b, c.bounds);
        }
    }
    ASSERT_TRUE(writeWindowBounds(path, "M-1", {5, 6, 700, 500}));
    EXPECT_EQ(readFile(path), "M-1 \n5 6 700 500 \n");
    EXPECT_EQ(readWindowBounds(path, "M-1"), (WindowBounds{5, 6, 700, 500}));
    EXPECT_FALSE(writeWindowBounds(dir.root() / "missing" / "M.par", "M-1", {5, 6, 700, 500}));
}
