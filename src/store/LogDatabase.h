#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/DatabaseResult.h"
#include "store/LogRecord.h"

namespace mx40d {

class MachineInfo;

// The log database: a 512-byte header followed by 256-byte records in download order.
namespace logdb {
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kTitleSize = 100;
inline constexpr std::size_t kVersionOffset = 120;
inline constexpr std::size_t kVersionSize = 20;
// Exactly 100 characters, blank-padded.
extern const char kTitle[kTitleSize + 1];
// "2.01.10.03" and ten blanks.
extern const char kVersion[kVersionSize + 1];

// The 512 header bytes a new database starts with.
std::vector<std::uint8_t> headerBytes();
// "<logDir>/<machineId>.MX40D.LOGDATA", the ID made safe as a file name (no separators, no
// "..": the file always lies in logDir).
std::filesystem::path logFilePath(const std::filesystem::path& logDir,
                                  const std::string& machineId);
}  // namespace logdb

// Writes a new database holding only the header (replacing any file at `path`).
bool create_LogDatabase(const std::filesystem::path& path);

// Opens (creating when missing; a file that exists but cannot be read is left alone and
// gives CreateFail) the database of a connecting machine and sets
// info.lastStoredLogNo to the index of its last whole record, or -1 when it holds none.
DatabaseResult open_LogDatabase(const std::filesystem::path& path, MachineInfo& info);

// Appends one 256-byte record. Bytes of a partial record left at the end of the file (an
// append cut short) are replaced, so the new record starts on a record boundary. A missing
// file is created with its header first; a file with a foreign or damaged header is left
// alone. The record is written, flushed and the file closed before the call returns. When
// `info` is given and the machine is a duplicator or an eraser, its lastStoredLogNo becomes
// the record's index.
DatabaseResult append_LogRecord(const std::filesystem::path& path, const std::uint8_t* record,
                                std::size_t length, MachineInfo* info = nullptr);

// The whole database read back: its records in file order (a partial record at the end is
// left out).
struct LogFile {
    DatabaseResult result = DatabaseResult::Pass;
    std::vector<LogRecord> records;
    std::size_t count() const { return records.size(); }
};
LogFile read_LogFile(const std::filesystem::path& path, std::uint8_t deviceType);
// The same records as one block of 256-byte records in file order (no copy per record), for
// readers that keep a whole large database.
DatabaseResult read_LogRecordBytes(const std::filesystem::path& path,
                                   std::vector<std::uint8_t>& records);

// Records visited once, in file order: the report texts and the exports take them from a
// list in memory or straight from a database file of any size.
class LogRecordSource {
  public:
    virtual ~LogRecordSource() = default;
    // The next record; null at the end. The record stays valid until the next call.
    virtual const LogRecord* next() = 0;
    // How many records the source holds in all.
    virtual std::size_t count() const = 0;
    // False when the records could not all be read (the file changed under the reader).
    virtual bool complete() const { return true; }
};

// The records of a list in memory.
class LogRecordList final : public LogRecordSource {
  public:
    explicit LogRecordList(const std::vector<LogRecord>& records) : records_(records) {}
    const LogRecord* next() override { return at_ < records_.size() ? &records_[at_++] : nullptr; }
    std::size_t count() const override { return records_.size(); }

  private:
    const std::vector<LogRecord>& records_;
    std::size_t at_ = 0;
};

// The records of a database file read in blocks: one pass over a database of any size with
// a few hundred kilobytes in memory. The database is checked as read_LogFile checks it, and
// the records are those it held when it was opened (a partial record at the end left out).
class LogRecordReader final : public LogRecordSource {
  public:
    LogRecordReader() = default;
    ~LogRecordReader() override;
    LogRecordReader(const LogRecordReader&) = delete;
    LogRecordReader& operator=(const LogRecordReader&) = delete;

    // Records read from the file at once.
    static constexpr std::size_t kBlock = 1024;

    DatabaseResult open(const std::filesystem::path& path, std::uint8_t deviceType);
    void close();
    // The next record handed is record `first` (counted from 0): the records before it are
    // not read.
    void skip(std::size_t first) {
        done_ = std::min(first, count_);
        inBlock_ = atBlock_ = 0;
    }
    const LogRecord* next() override;
    std::size_t count() const override { return count_; }
    bool complete() const override { return !failed_; }

  private:
    std::FILE* file_ = nullptr;
    std::uint8_t kind_ = 0;
    std::size_t count_ = 0;
    std::size_t done_ = 0;          // records read from the file
    std::vector<LogRecord> block_;  // records read at once, straight from the file
    std::size_t inBlock_ = 0;       // records in the block
    std::size_t atBlock_ = 0;       // the next of them to hand out
    bool failed_ = false;
};

// The records of a database read as they are wanted, with ordinary reads of a few dozen
// neighbours at a time: a database of any size opens at once and costs a small block of
// memory. A file that another program cuts, rewrites, replaces or makes unreadable meanwhile
// fails a read; it never ends the process. refresh() follows the file as it stands now.
class LogRecordRows {
  public:
    LogRecordRows() = default;
    ~LogRecordRows();
    LogRecordRows(const LogRecordRows&) = delete;
    LogRecordRows& operator=(const LogRecordRows&) = delete;

    // Records read at once, and kept until another block is read or the file changes.
    static constexpr std::size_t kBlock = 64;

    // What refresh() found.
    enum class Change {
        None,   // the same file, as it was
        Grown,  // the same file with more records behind those it had
        Other,  // anything else: shorter, rewritten, replaced, gone, unreadable, readable again
    };

    // Opens the database at `path`, checked as read_LogFile checks it.
    DatabaseResult open(const std::filesystem::path& path);
    void close();
    // Looks at the file under the name again: opens it anew when another file has taken the
    // name, and counts its whole records. `changed` when the caller knows the file changed
    // (its size and time may not show a rewrite of the same length): nothing read before is
    // kept, and the result is Other.
    Change refresh(bool changed = false);
    // The result of the last look: Pass while the records can be read.
    DatabaseResult status() const { return status_; }
    // Whole records at the last look (0 unless the status is Pass).
    std::size_t count() const { return status_ == DatabaseResult::Pass ? count_ : 0; }
    // Copies record `i` (kLogRecordSize bytes) into `out`; false when it cannot be read now
    // (the file is shorter than at the last look, or the read fails).
    bool read(std::size_t i, std::uint8_t* out);

  private:
    void closeFile();
    DatabaseResult look();

    std::filesystem::path path_;
    int fd_ = -1;
    DatabaseResult status_ = DatabaseResult::NotExist;
    std::size_t count_ = 0;
    // The file as last seen: which file, its size and when it was last written.
    std::uint64_t device_ = 0, inode_ = 0;
    std::int64_t size_ = -1;
    std::int64_t modifiedNs_ = 0;
    std::vector<LogRecord> cache_;  // records cacheFirst_ .. cacheFirst_ + cached_ - 1
    std::size_t cacheFirst_ = 0;
    std::size_t cached_ = 0;
};

// How the database at `path` ends now, looked at without checking its header: how many whole
// records it holds, and the number of the last one. None when it cannot be looked at.
struct LogDatabaseEnd {
    std::size_t records = 0;
    std::optional<std::uint32_t> lastNumber;  // none without records
    bool operator==(const LogDatabaseEnd&) const = default;
};
std::optional<LogDatabaseEnd> logDatabaseEnd(const std::filesystem::path& path);

// append_LogRecord behind a check, in one opening of the file: the record is written only
// when the database still ends as `expected` says (as the writer left it). Otherwise nothing
// is written, `changed` is set and `found` holds how it ends now (none when it is gone or
// cannot be read). A missing database is not made here: the caller opens it again first.
struct LogAppend {
    DatabaseResult result = DatabaseResult::Pass;
    bool changed = false;
    std::optional<LogDatabaseEnd> found;
};
LogAppend append_LogRecordBehind(const std::filesystem::path& path, const std::uint8_t* record,
                                 std::size_t length, const LogDatabaseEnd& expected,
                                 MachineInfo* info = nullptr);

}  // namespace mx40d
