/*
 * Tests the log database file: a 512-byte header, with a 100-character title at the start and a
 * version text at offset 120, followed by 256-byte log records. They cover create, open, the whole
 * read, the plain append, the checked append behind a known end, and the block reader. The fixture
 * gives each test a fresh directory named after the test, the database path for machine "DUP-01",
 * and a MachineInfo of type '3' whose last stored log No. is preset to 12345, so a test can see
 * whether a call changed it. The rules shared across tests are that a trailing partial record is
 * ignored and overwritten, that a damaged header gives its own code and leaves the file untouched,
 * and that open and append rebuild a missing or half-made file while read does not.
 */
#include "store/LogDatabase.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "protocol/MachineInfo.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace mx40d::testing;

namespace mx40d {
namespace {

using Bytes = std::vector<std::uint8_t>;

class LogDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = freshTestDir(std::string("logdb-") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The file name is derived from the machine ID; the next test shows it as
        // "DUP-01.MX40D.LOGDATA".
        path_ = logdb::logFilePath(dir_, "DUP-01");
        info_.setDeviceType('3');
        // 12345 matches nothing the tests write, so any update to it by a call shows.
        info_.setLastStoredLogNo(12345);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static Bytes readAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void writeAll(const fs::path& p, const Bytes& b) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Builds a type-'3' record with the given index and port index % 7 + 1; index 40 gives port 6.
    static Bytes record(std::uint32_t index) {
        LogRecord r('3');
        r.setIndexNo(index);
        r.setPortNo(static_cast<std::uint16_t>(index % 7 + 1));
        return Bytes(r.bytes().begin(), r.bytes().end());
    }
    // The header, laid out from the file's table.
    static Bytes goldenHeader() {
        // The header is zero-filled apart from the 100-byte title at offset 0 and the 20-byte
        // blank-padded version text at offset 120.
        Bytes h(512, 0);
        std::string title = "Orvane Database for MX40D LOG";
        std::memcpy(h.data(), logdb::kTitle, 100);
        // Checks the shared title constant against the expected text, so the golden header does
        // not just copy whatever the constant holds.
        EXPECT_EQ(std::memcmp(h.data(), title.data(), title.size()), 0);
        std::memcpy(h.data() + 120, "2.01.10.03          ", 20);
        return h;
    }

    fs::path dir_, path_;
    MachineInfo info_;
};

TEST_F(LogDatabaseTest, CreateWritesTheExactHeader) {
    ASSERT_TRUE(create_LogDatabase(path_));
    EXPECT_EQ(path_.filename(), "DUP-01.MX40D.LOGDATA");
    Bytes file = readAll(path_);
    EXPECT_EQ(file, goldenHeader());
    // The title is exactly 100 printable characters, blank-padded.
    EXPECT_EQ(std::strlen(logdb::kTitle), 100u);
    // The text runs to index 28 and blanks fill the rest up to index 99, with no NUL inside the
    // 100 characters.
    EXPECT_EQ(logdb::kTitle[99], ' ');
    EXPECT_NE(logdb::kTitle[28], ' ');
}

TEST_F(LogDatabaseTest, ResultTexts) {
    const char* texts[] = {"PASS",
                           "DATABASE_NOT_EXIST",
                           "MEMORY_NOT_ENOUGH_FOR_DATABASE",
                           "DATABASE_CORRUPT",
                           "DATABASE_WRONG_TITLE",
                           "DATABASE_WRONG_VERSION",
                           "DATABASE_CREATE_FAIL",
                           "DATABASE_WRITE_FAIL"};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(get_DatabaseResultText(c), texts[c]);
    // Any code outside 0..7 gets a generic text naming its number.
    EXPECT_EQ(get_DatabaseResultText(8), "unknown error code (8)");
    EXPECT_EQ(get_DatabaseResultText(255), "unknown error code (255)");
    EXPECT_EQ(get_DatabaseResultText(DatabaseResult::Corrupt), "DATABASE_CORRUPT");
}

TEST_F(LogDatabaseTest, MissingFileIsCreatedByOpenButNotByRead) {
    // A missing file is reported by read and not created.
    EXPECT_EQ(read_LogFile(path_, '3').result, DatabaseResult::NotExist);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::Pass);
    // Open creates the file and sets the last stored No. to -1 because it holds no records.
    EXPECT_EQ(info_.lastStoredLogNo(), -1);
    EXPECT_EQ(readAll(path_), goldenHeader());
    LogFile f = read_LogFile(path_, '3');
    EXPECT_EQ(f.result, DatabaseResult::Pass);
    EXPECT_EQ(f.count(), 0u);
}

TEST_F(LogDatabaseTest, OpenFailsWithCreateFailWhenTheFolderIsMissing) {
    // A missing parent folder is not created, so the file cannot be made.
    EXPECT_EQ(open_LogDatabase(dir_ / "no" / "x.LOGDATA", info_), DatabaseResult::CreateFail);
}

TEST_F(LogDatabaseTest, MachineIdsNeverChooseAFolder) {
    for (const char* id : {"../up", "a/b", "/abs", "..", "c\\d"}) {
        fs::path p = logdb::logFilePath(dir_, id);
        // IDs holding separators or dots still give a file directly inside dir_, so a machine ID
        // cannot steer the path.
        EXPECT_EQ(p.parent_path(), dir_) << id;
        EXPECT_EQ(p.filename().string().find('/'), std::string::npos) << id;
    }
}

TEST_F(LogDatabaseTest, AnUnreadableDatabaseIsNeverReplaced) {
    // The superuser can read the file despite its mode, so the case cannot arise for it.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    Bytes r = record(3);
    ASSERT_EQ(append_LogRecord(path_, r.data(), r.size(), &info_), DatabaseResult::Pass);
    fs::permissions(path_, fs::perms::owner_write);
    // A file that exists but cannot be read is reported as CreateFail and is not recreated over.
    EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::CreateFail);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    // Still the header plus the one record appended before.
    EXPECT_EQ(fs::file_size(path_), 512u + 256u);
}

TEST_F(LogDatabaseTest, AppendedRecordsReadBackInOrder) {
    ASSERT_TRUE(create_LogDatabase(path_));
    for (std::uint32_t i = 40; i < 45; ++i) {
        Bytes r = record(i);
        ASSERT_EQ(append_LogRecord(path_, r.data(), r.size(), &info_), DatabaseResult::Pass);
        // Each append moves the last stored No. to the index of the record it wrote.
        EXPECT_EQ(info_.lastStoredLogNo(), static_cast<std::int32_t>(i));
        // On disk at return: the file already holds the record.
        EXPECT_EQ(fs::file_size(path_), 512u + 256u * (i - 39));
    }
    Bytes golden = goldenHeader();
    for (std::uint32_t i = 40; i < 45; ++i) {
        Bytes r = record(i);
        golden.insert(golden.end(), r.begin(), r.end());
    }
    EXPECT_EQ(readAll(path_), golden);
    LogFile f = read_LogFile(path_, '3');
    ASSERT_EQ(f.result, DatabaseResult::Pass);
    ASSERT_EQ(f.count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.records[i].indexNo(), 40 + i);
        EXPECT_EQ(f.records[i].portNo(), (40 + i) % 7 + 1);
    }
    info_.setLastStoredLogNo(0);
    // Open takes the last stored No. from the last record in the file, 44, and not from the value
    // it is given.
    EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::Pass);
    EXPECT_EQ(info_.lastStoredLogNo(), 44);
}

TEST_F(LogDatabaseTest, PartialRecordIsIgnoredAndReplacedByTheNextAppend) {
    // Zero, one and three whole records, each followed by the first 100 bytes of another record.
    for (std::size_t n : {0u, 1u, 3u}) {
        Bytes file = goldenHeader();
        for (std::uint32_t i = 0; i < n; ++i) {
            Bytes r = record(100 + i);
            file.insert(file.end(), r.begin(), r.end());
        }
        Bytes cut = record(999);
        file.insert(file.end(), cut.begin(), cut.begin() + 100);  // an append cut short
        writeAll(path_, file);

        EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::Pass);
        // The partial record does not count: n = 3 gives records 100..102 and a last No. of 102,
        // while n = 0 gives -1.
        EXPECT_EQ(info_.lastStoredLogNo(), n == 0 ? -1 : static_cast<int>(100 + n - 1));
        LogFile f = read_LogFile(path_, '3');
        EXPECT_EQ(f.result, DatabaseResult::Pass);
        EXPECT_EQ(f.count(), n);

        Bytes next = record(500);
        ASSERT_EQ(append_LogRecord(path_, next.data(), next.size(), &info_), DatabaseResult::Pass);
        // The new record is written over the partial one, so the size is a whole number of records
        // again.
        EXPECT_EQ(fs::file_size(path_), 512 + 256 * (n + 1));
        f = read_LogFile(path_, '3');
        ASSERT_EQ(f.count(), n + 1);
        EXPECT_EQ(f.records.back().indexNo(), 500u);
        EXPECT_EQ(Bytes(f.records.back().bytes().begin(), f.records.back().bytes().end()), next);
    }
}

TEST_F(LogDatabaseTest, DamagedHeadersGiveTheirCodesAndAreLeftAlone) {
    struct Case {
        const char* what;
        Bytes file;
        DatabaseResult open, read;
    };
    Bytes trailingBlank = goldenHeader();
    // Byte 99 is the title's last blank; setting it to zero is enough for a title mismatch.
    trailingBlank[99] = 0;  // title differs only in its trailing blank
    Bytes otherVersion = goldenHeader();
    // Offset 129 is the tenth character of the version text, its last digit.
    otherVersion[129] = '4';
    // The 511 bytes are not a prefix of the golden header, unlike the cut-short files that open
    // rebuilds.
    Bytes shortFile = otherVersion;  // short, and not the beginning of a header
    shortFile.resize(511);
    const Case cases[] = {
        {"511 bytes of another header", shortFile, DatabaseResult::Corrupt,
         DatabaseResult::Corrupt},
        {"title", trailingBlank, DatabaseResult::WrongTitle, DatabaseResult::WrongTitle},
        {"version", otherVersion, DatabaseResult::WrongVersion, DatabaseResult::WrongVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(path_, c.file);
        EXPECT_EQ(open_LogDatabase(path_, info_), c.open);
        EXPECT_EQ(read_LogFile(path_, '3').result, c.read);
        Bytes r = record(1);
        // Append reports the same code as open and writes nothing, so the file keeps exactly the
        // bytes written.
        EXPECT_EQ(append_LogRecord(path_, r.data(), r.size(), &info_), c.open);
        EXPECT_EQ(readAll(path_), c.file);
    }
}

TEST_F(LogDatabaseTest, AppendCreatesAMissingFileWithItsHeader) {
    Bytes r = record(7);
    ASSERT_EQ(append_LogRecord(path_, r.data(), r.size(), &info_), DatabaseResult::Pass);
    LogFile f = read_LogFile(path_, '3');
    ASSERT_EQ(f.count(), 1u);
    EXPECT_EQ(f.records[0].indexNo(), 7u);
}

TEST_F(LogDatabaseTest, AppendRefusesAnythingButOneWholeRecord) {
    ASSERT_TRUE(create_LogDatabase(path_));
    Bytes r = record(7);
    // 255 bytes is one short of a record, and null data is refused even with the right length.
    EXPECT_EQ(append_LogRecord(path_, r.data(), 255, &info_), DatabaseResult::WriteFail);
    EXPECT_EQ(append_LogRecord(path_, nullptr, 256, &info_), DatabaseResult::WriteFail);
    EXPECT_EQ(fs::file_size(path_), 512u);
    // A refused append leaves both the file and the last stored No. unchanged.
    EXPECT_EQ(info_.lastStoredLogNo(), 12345);
}

TEST_F(LogDatabaseTest, AppendOnlyTracksTheIndexOfKnownMachineKinds) {
    ASSERT_TRUE(create_LogDatabase(path_));
    info_.setDeviceType('9');
    Bytes r = record(7);
    EXPECT_EQ(append_LogRecord(path_, r.data(), r.size(), &info_), DatabaseResult::Pass);
    // The record is written, but with device type '9' the last stored No. keeps its old value.
    EXPECT_EQ(info_.lastStoredLogNo(), 12345);
}

// The append behind a check writes only behind the end its writer left, whatever another
// program made of the file since.
TEST_F(LogDatabaseTest, TheCheckedAppendWritesOnlyBehindTheExpectedEnd) {
    const auto withRecords = [&](std::initializer_list<std::uint32_t> numbers) {
        Bytes file = goldenHeader();
        for (std::uint32_t n : numbers) {
            Bytes r = record(n);
            file.insert(file.end(), r.begin(), r.end());
        }
        return file;
    };
    Bytes cutShort = withRecords({4, 5});
    // The 100 tail bytes are not a whole record, so the file still ends at No.5 with 2 records.
    cutShort.resize(cutShort.size() + 100, 0xAB);  // an append cut short: still ends at No.5
    struct Case {
        const char* what;
        std::optional<Bytes> file;  // none: no file
        bool changed;
        std::optional<LogDatabaseEnd> found;
    };
    const Case cases[] = {
        {"as left", withRecords({4, 5}), false, {}},
        {"as left, a record cut short behind it", cutShort, false, {}},
        {"a record more", withRecords({4, 5, 6}), true, LogDatabaseEnd{3, 6u}},
        {"emptied", goldenHeader(), true, LogDatabaseEnd{0, std::nullopt}},
        {"rewritten with other numbers", withRecords({4, 9}), true, LogDatabaseEnd{2, 9u}},
        {"gone", std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        if (c.file) writeAll(path_, *c.file);
        // Reset before each case; the expected end passed below is 2 records with the last one
        // numbered 5.
        info_.setLastStoredLogNo(5);
        const Bytes next = record(6);
        const LogAppend a =
            append_LogRecordBehind(path_, next.data(), next.size(), LogDatabaseEnd{2, 5u}, &info_);
        EXPECT_EQ(a.changed, c.changed);
        EXPECT_EQ(a.result, DatabaseResult::Pass);
        if (c.changed) {
            // found describes what the file really holds as a record count and last No.: nullopt
            // for the last No. when it is empty, and nullopt as a whole when the file is gone.
            EXPECT_EQ(a.found, c.found);
            EXPECT_EQ(info_.lastStoredLogNo(), 5);
            // Nothing written, and a file that was gone is not made here.
            if (c.file)
                EXPECT_EQ(readAll(path_), *c.file);
            else
                EXPECT_FALSE(fs::exists(path_));
        } else {
            EXPECT_EQ(info_.lastStoredLogNo(), 6);
            // When the end matches, the partial tail is overwritten, so both matching cases end
            // with exactly the records 4, 5 and 6.
            EXPECT_EQ(readAll(path_), withRecords({4, 5, 6}));
        }
    }
    // A database that is there but cannot be written is a failure to write, not a database
    // gone (which would have it made again and the record fetched for ever, the operator
    // never told).
    {
        // Here: a socket in its place, which no one can open as a file (as root too).
        fs::remove(path_);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path_.string().size(), sizeof addr.sun_path);
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        // Binding creates the socket's entry at the database path.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const Bytes next = record(6);
        const LogAppend a =
            append_LogRecordBehind(path_, next.data(), next.size(), LogDatabaseEnd{2, 5u});
        EXPECT_FALSE(a.changed);
        EXPECT_EQ(a.result, DatabaseResult::WriteFail);
        EXPECT_TRUE(fs::is_socket(path_));
        ::close(s);
        fs::remove(path_);
    }
    // A damaged header behind the expected end is refused and left alone, as by the plain
    // append.
    Bytes damaged = withRecords({4, 5});
    // Byte 3 lies in the title, so the header is damaged by one character while the records stay
    // intact.
    damaged[3] = 'x';
    writeAll(path_, damaged);
    const Bytes next = record(6);
    EXPECT_EQ(append_LogRecordBehind(path_, next.data(), next.size(), LogDatabaseEnd{2, 5u}).result,
              DatabaseResult::WrongTitle);
    EXPECT_EQ(readAll(path_), damaged);
}

// A database whose making was cut short (empty, or part of a header) is made again when its
// machine connects; a short file of anything else is left alone.
TEST_F(LogDatabaseTest, ADatabaseCutShortWhileItWasMadeIsMadeAgain) {
    // Empty files and prefixes of the golden header of 1, 100 and 511 bytes count as a header
    // whose writing was cut short.
    for (std::size_t cut : {0u, 1u, 100u, 511u}) {
        SCOPED_TRACE(cut);
        Bytes header = goldenHeader();
        writeAll(path_, Bytes(header.begin(), header.begin() + static_cast<long>(cut)));
        info_.setLastStoredLogNo(12345);
        EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::Pass);
        EXPECT_EQ(info_.lastStoredLogNo(), -1);
        // The whole header is written again, and with no records the last stored No. becomes -1.
        EXPECT_EQ(readAll(path_), header);
    }
    const Bytes other(100, 'x');
    writeAll(path_, other);
    // 100 bytes that do not match the header's start are refused and left as they were.
    EXPECT_EQ(open_LogDatabase(path_, info_), DatabaseResult::Corrupt);
    EXPECT_EQ(readAll(path_), other);
}

// The reader that serves reports of any size gives what read_LogFile gives, across its blocks
// and without the partial record at the end.
TEST_F(LogDatabaseTest, TheBlockReaderReadsWhatTheWholeReadReads) {
    Bytes file = goldenHeader();
    for (std::uint32_t i = 0; i < 2600; ++i) {
        Bytes r = record(i);
        file.insert(file.end(), r.begin(), r.end());
    }
    // The 77 tail bytes form a partial record, which both readers leave out.
    file.resize(file.size() + 77, 0xEE);
    writeAll(path_, file);
    const LogFile whole = read_LogFile(path_, '3');
    LogRecordReader reader;
    ASSERT_EQ(reader.open(path_, '3'), DatabaseResult::Pass);
    ASSERT_EQ(reader.count(), 2600u);
    std::size_t n = 0;
    while (const LogRecord* r = reader.next()) {
        ASSERT_LT(n, whole.count());
        EXPECT_EQ(r->bytes(), whole.records[n].bytes()) << n;
        ++n;
    }
    EXPECT_EQ(n, 2600u);
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(reader.next(), nullptr);

    // A file cut short under the reader, inside a record of a block not read yet: the block
    // read before the cut stands, then the reader stops and says it could not read everything.
    constexpr std::size_t kBlock = LogRecordReader::kBlock;
    // Ensures the cut below falls within the records, in the block after the first one.
    static_assert(kBlock + kBlock / 2 < 2600);
    ASSERT_EQ(reader.open(path_, '3'), DatabaseResult::Pass);
    for (n = 0; n < 100; ++n)
        ASSERT_NE(reader.next(), nullptr);
    // The cut falls 100 bytes into record 1.5 * kBlock, inside the second block, and that block is
    // not read yet.
    std::filesystem::resize_file(path_, 512 + (kBlock + kBlock / 2) * 256 + 100);
    while (const LogRecord* r = reader.next()) {
        EXPECT_TRUE(r->isDuplicator());
        EXPECT_EQ(r->bytes(), whole.records[n].bytes()) << n;
        ++n;
    }
    // All of the first block, which was already read, comes out; none of the second block comes
    // out, not even its records before the cut.
    EXPECT_EQ(n, kBlock);
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.next(), nullptr);
}

TEST_F(LogDatabaseTest, FilesOfAnySizeAndContentGiveACode) {
    // A fixed seed makes every run produce the same files.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // The first 20 rounds use sizes under 600, around the header size; the rest use 512 to
        // 2511 bytes.
        std::size_t size = round < 20 ? rng() % 600 : 512 + rng() % 2000;
        Bytes file(size);
        for (auto& b : file)
            b = static_cast<std::uint8_t>(rng());
        // Even rounds large enough get a valid header, so that some files pass and their random
        // records are read.
        if (round % 2 == 0 && size >= 512) {
            Bytes h = goldenHeader();
            std::copy(h.begin(), h.end(), file.begin());
        }
        writeAll(path_, file);
        DatabaseResult r = open_LogDatabase(path_, info_);
        // Per the result text order, this rules out CreateFail (6) and WriteFail (7) for files
        // that exist.
        EXPECT_LE(static_cast<int>(r), 5);
        // Every third round reads as type '5', so records of both kinds meet random bytes.
        LogFile f = read_LogFile(path_, round % 3 == 0 ? '5' : '3');
        LogRecordReader reader;
        // The block reader and the whole read agree on the result and the count for every file.
        EXPECT_EQ(reader.open(path_, round % 3 == 0 ? '5' : '3'), f.result);
        EXPECT_EQ(reader.count(), f.count());
        if (f.result == DatabaseResult::Pass) {
            // (An empty file was a database cut short while it was made: made again, empty.)
            EXPECT_EQ(f.count(), size < 512 ? 0 : (size - 512) / 256);
            for (const auto& rec : f.records) {
                (void)rec.model();
                (void)rec.machineIdText();
                (void)rec.customJobName();
            }
        } else {
            EXPECT_TRUE(f.records.empty());
        }
    }
}

}  // namespace
}  // namespace mx40d
