#include "store/LogDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "base/ByteOrder.h"
#include "base/MachineFiles.h"
#include "base/Text.h"
#include "base/WholeFile.h"
#include "protocol/MachineInfo.h"

namespace mx40d {

namespace logdb {

const char kTitle[kTitleSize + 1] =
    "Orvane Database for MX40D LOG - job records of one machine                                    "
    "      ";
const char kVersion[kVersionSize + 1] = "2.01.10.03          ";
static_assert(sizeof(kTitle) == kTitleSize + 1 && sizeof(kVersion) == kVersionSize + 1);

std::vector<std::uint8_t> headerBytes() {
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    std::memcpy(header.data(), kTitle, kTitleSize + 1);
    std::memcpy(header.data() + kVersionOffset, kVersion, kVersionSize + 1);
    writeLe32(header.data() + 144, 0);
    writeLe32(header.data() + 148, 0);
    return header;
}

std::filesystem::path logFilePath(const std::filesystem::path& logDir,
                                  const std::string& machineId) {
    // The ID comes from the machine: it never chooses a folder.
    return machinefiles::logDatabase(logDir, machineId);
}

}  // namespace logdb

namespace {

using namespace logdb;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opened without the access time being written where the system lets this program (its own
// files): a read right behind each append would otherwise write the file's inode each time.
int openQuietly(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd;
}

File openFile(const std::filesystem::path& path, const char* mode) {
    if (std::strcmp(mode, "rb") != 0) return File(std::fopen(path.c_str(), mode));
    const int fd = openQuietly(path, O_RDONLY);
    if (fd < 0) return nullptr;
    File f(::fdopen(fd, "rb"));
    if (!f) ::close(fd);
    return f;
}

// Size of an open file, or -1.
long long fileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long long size = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return size;
}

DatabaseResult checkHeader(const std::uint8_t* header) {
    if (std::memcmp(header, kTitle, kTitleSize) != 0) return DatabaseResult::WrongTitle;
    if (std::memcmp(header + kVersionOffset, kVersion, kVersionSize) != 0)
        return DatabaseResult::WrongVersion;
    return DatabaseResult::Pass;
}

// Reads and checks the header of an open file positioned at its start.
DatabaseResult readHeader(std::FILE* f) {
    std::uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, f) != kHeaderSize) return DatabaseResult::Corrupt;
    return checkHeader(header);
}

// Whole records in a database file of `size` bytes (a partial record at the end left out).
std::size_t wholeRecords(long long size) {
    return size < static_cast<long long>(kHeaderSize)
               ? 0
               : static_cast<std::size_t>(size - static_cast<long long>(kHeaderSize)) /
                     kLogRecordSize;
}

// Byte offset of record `i`.
off_t recordOffset(std::size_t i) {
    return static_cast<off_t>(kHeaderSize + i * kLogRecordSize);
}

// Reads `n` records from record `first` on, each straight into its own place (one call for
// all, as far as the system lets it: a read that stops short, on a network file system or at
// a signal, goes on where it stopped). The number of whole records read: fewer when the file
// ended (another program cut it) or a read failed.
std::size_t readRecords(int fd, LogRecord* records, std::size_t n, std::size_t first) {
    static_assert(sizeof(LogRecord::Bytes) == kLogRecordSize);
    constexpr std::size_t kParts = 1024;
    static_assert(kParts <= IOV_MAX);
    std::size_t got = 0;
    while (got < n * kLogRecordSize) {
        iovec parts[kParts];
        const std::size_t record = got / kLogRecordSize;
        const std::size_t count = std::min(n - record, kParts);
        for (std::size_t i = 0; i < count; ++i)
            parts[i] = {records[record + i].bytes().data(), kLogRecordSize};
        parts[0].iov_base = static_cast<std::uint8_t*>(parts[0].iov_base) + got % kLogRecordSize;
        parts[0].iov_len -= got % kLogRecordSize;
        const ssize_t r = ::preadv(fd, parts, static_cast<int>(count),
                                   recordOffset(first) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got / kLogRecordSize;
}

// Opens a database to read its records: the header checked, the file at its first record and
// `count` its whole records.
DatabaseResult openRecords(const std::filesystem::path& path, File& f, std::size_t& count) {
    f = openFile(path, "rb");
    if (!f) return DatabaseResult::NotExist;
    if (DatabaseResult r = readHeader(f.get()); r != DatabaseResult::Pass) return r;
    const long long size = fileSize(f.get());
    if (size < static_cast<long long>(kHeaderSize) ||
        std::fseek(f.get(), static_cast<long>(kHeaderSize), SEEK_SET) != 0)
        return DatabaseResult::Corrupt;
    count = wholeRecords(size);
    return DatabaseResult::Pass;
}

}  // namespace

bool create_LogDatabase(const std::filesystem::path& path) {
    // Whole or not at all: a database cut short while it was made would be refused for good.
    const std::vector<std::uint8_t> header = headerBytes();
    return writeWholeFile(
        path, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
}

namespace {

// A file shorter than a header whose bytes begin one (an empty one too): a database whose
// making was cut short by an older version of this program or a crash of the system.
bool isUnfinishedHeader(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size >= kHeaderSize) return false;
    File f = openFile(path, "rb");
    if (!f) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
    const std::vector<std::uint8_t> header = headerBytes();
    return std::equal(bytes.begin(), bytes.end(), header.begin());
}

}  // namespace

DatabaseResult open_LogDatabase(const std::filesystem::path& path, MachineInfo& info) {
    if (isUnfinishedHeader(path) && !create_LogDatabase(path)) return DatabaseResult::CreateFail;
    File f = openFile(path, "rb");
    if (!f) {
        // Only a missing database is created; one that exists but cannot be read is never
        // replaced by an empty one.
        std::error_code ec;
        if (std::filesystem::exists(path, ec) || ec) return DatabaseResult::CreateFail;
        if (!create_LogDatabase(path)) return DatabaseResult::CreateFail;
        f = openFile(path, "rb");
        if (!f) return DatabaseResult::CreateFail;
    }
    if (DatabaseResult r = readHeader(f.get()); r != DatabaseResult::Pass) return r;
    info.setLastStoredLogNo(-1);
    long long size = fileSize(f.get());
    if (size < static_cast<long long>(kHeaderSize)) return DatabaseResult::Corrupt;
    const std::size_t count = wholeRecords(size);
    if (count > 0) {
        std::uint8_t record[kLogRecordSize];
        if (std::fseek(f.get(), static_cast<long>(recordOffset(count - 1)), SEEK_SET) != 0 ||
            std::fread(record, 1, kLogRecordSize, f.get()) != kLogRecordSize)
            return DatabaseResult::Corrupt;
        info.setLastStoredLogNo(static_cast<std::int32_t>(readBe32(record)));
    }
    return DatabaseResult::Pass;
}

namespace {

// Closes a descriptor when it goes out of scope, unless it was closed (and checked) first.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    bool close() {
        const int f = std::exchange(fd, -1);
        return ::close(f) == 0;
    }
};

bool readAt(int fd, std::uint8_t* bytes, std::size_t n, off_t offset) {
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd, bytes + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAt(int fd, const std::uint8_t* bytes, std::size_t n, off_t offset) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t r = ::pwrite(fd, bytes + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// How an open database ends (what logDatabaseEnd tells); none when it is not a regular file
// or the number of its last record cannot be read.
std::optional<LogDatabaseEnd> endOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    LogDatabaseEnd end{wholeRecords(st.st_size), std::nullopt};
    if (end.records > 0) {
        std::uint8_t number[4];
        if (!readAt(fd, number, sizeof number, recordOffset(end.records - 1))) return std::nullopt;
        end.lastNumber = readBe32(number);
    }
    return end;
}

// The one append both callers share: the file opened once, and when `expected` is given,
// nothing written unless the file still ends as it says.
LogAppend appendRecord(const std::filesystem::path& path, const std::uint8_t* record,
                       std::size_t length, const LogDatabaseEnd* expected, MachineInfo* info) {
    LogAppend out;
    if (record == nullptr || length != kLogRecordSize) {
        out.result = DatabaseResult::WriteFail;
        return out;
    }
    Descriptor f{openQuietly(path, O_RDWR)};
    if (f.fd < 0) {
        // Gone (or something else in its place): the caller opens it again, which makes it
        // anew. A file that is there and cannot be written is a failure to write.
        if (expected != nullptr && (errno == ENOENT || errno == ENOTDIR || errno == EISDIR)) {
            out.changed = true;
            return out;
        }
        std::error_code ec;
        if (std::filesystem::exists(path, ec) || ec) {
            out.result = DatabaseResult::WriteFail;
            return out;
        }
        if (!create_LogDatabase(path)) {
            out.result = DatabaseResult::CreateFail;
            return out;
        }
        f.fd = openQuietly(path, O_RDWR);
        if (f.fd < 0) {
            out.result = DatabaseResult::WriteFail;
            return out;
        }
    }
    std::size_t records = 0;
    if (expected != nullptr) {
        const std::optional<LogDatabaseEnd> now = endOf(f.fd);
        if (now != *expected) {
            out.changed = true;
            out.found = now;
            return out;
        }
        records = now->records;
    } else {
        struct stat st {};
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            out.result = DatabaseResult::WriteFail;
            return out;
        }
        records = wholeRecords(st.st_size);
    }
    std::uint8_t header[kHeaderSize];
    if (!readAt(f.fd, header, kHeaderSize, 0)) {
        out.result = DatabaseResult::Corrupt;
        return out;
    }
    if (DatabaseResult r = checkHeader(header); r != DatabaseResult::Pass) {
        out.result = r;
        return out;
    }
    // A record cut short by an earlier failure is overwritten (it is always shorter than
    // the new record), so every record stays on its 256-byte boundary.
    const bool written = writeAt(f.fd, record, length, recordOffset(records));
    if (!f.close() || !written) {
        out.result = DatabaseResult::WriteFail;
        return out;
    }
    if (info != nullptr &&
        (info->deviceType() == kDuplicatorKind || info->deviceType() == kEraserKind))
        info->setLastStoredLogNo(static_cast<std::int32_t>(readBe32(record)));
    return out;
}

}  // namespace

DatabaseResult append_LogRecord(const std::filesystem::path& path, const std::uint8_t* record,
                                std::size_t length, MachineInfo* info) {
    return appendRecord(path, record, length, nullptr, info).result;
}

LogAppend append_LogRecordBehind(const std::filesystem::path& path, const std::uint8_t* record,
                                 std::size_t length, const LogDatabaseEnd& expected,
                                 MachineInfo* info) {
    return appendRecord(path, record, length, &expected, info);
}

LogFile read_LogFile(const std::filesystem::path& path, std::uint8_t deviceType) {
    LogFile out;
    File f;
    std::size_t count = 0;
    out.result = openRecords(path, f, count);
    if (out.result != DatabaseResult::Pass) return out;
    try {
        out.records.reserve(count);
    } catch (const std::exception&) {
        out.result = DatabaseResult::MemoryNotEnough;
        return out;
    }
    // Read in slices straight into the records, so the file is held in memory once.
    constexpr std::size_t kSlice = 4096;
    std::vector<std::uint8_t> slice(kSlice * kLogRecordSize);
    for (std::size_t done = 0; done < count;) {
        std::size_t n = std::min(kSlice, count - done);
        if (std::fread(slice.data(), 1, n * kLogRecordSize, f.get()) != n * kLogRecordSize) {
            out.records.clear();
            out.records.shrink_to_fit();
            out.result = DatabaseResult::Corrupt;
            return out;
        }
        for (std::size_t i = 0; i < n; ++i)
            out.records.emplace_back(deviceType, slice.data() + i * kLogRecordSize, kLogRecordSize);
        done += n;
    }
    return out;
}

DatabaseResult read_LogRecordBytes(const std::filesystem::path& path,
                                   std::vector<std::uint8_t>& records) {
    records.clear();
    File f;
    std::size_t count = 0;
    if (DatabaseResult r = openRecords(path, f, count); r != DatabaseResult::Pass) return r;
    try {
        records.resize(count * kLogRecordSize);
    } catch (const std::exception&) {
        return DatabaseResult::MemoryNotEnough;
    }
    if (std::fread(records.data(), 1, records.size(), f.get()) != records.size()) {
        records.clear();
        records.shrink_to_fit();
        return DatabaseResult::Corrupt;
    }
    return DatabaseResult::Pass;
}

LogRecordReader::~LogRecordReader() {
    close();
}

void LogRecordReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    count_ = done_ = inBlock_ = atBlock_ = 0;
    failed_ = false;
    std::vector<LogRecord>().swap(block_);
}

DatabaseResult LogRecordReader::open(const std::filesystem::path& path, std::uint8_t deviceType) {
    close();
    kind_ = deviceType;
    File f;
    std::size_t count = 0;
    if (DatabaseResult r = openRecords(path, f, count); r != DatabaseResult::Pass) return r;
    count_ = count;
    file_ = f.release();
    return DatabaseResult::Pass;
}

const LogRecord* LogRecordReader::next() {
    if (atBlock_ == inBlock_) {
        // A block of records read in one call, each straight into its record.
        const std::size_t want = std::min(kBlock, count_ - done_);
        if (want == 0 || file_ == nullptr || failed_) return nullptr;
        if (block_.size() < want) block_.assign(kBlock, LogRecord(kind_));
        if (readRecords(::fileno(file_), block_.data(), want, done_) != want) {
            failed_ = true;  // the file shrank under the reader, or cannot be read
            return nullptr;
        }
        done_ += want;
        inBlock_ = want;
        atBlock_ = 0;
    }
    return &block_[atBlock_++];
}

LogRecordRows::~LogRecordRows() {
    close();
}

void LogRecordRows::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    device_ = inode_ = 0;
    size_ = -1;
    modifiedNs_ = 0;
    cached_ = 0;
}

void LogRecordRows::close() {
    closeFile();
    path_.clear();
    status_ = DatabaseResult::NotExist;
    count_ = 0;
    std::vector<LogRecord>().swap(cache_);
}

DatabaseResult LogRecordRows::open(const std::filesystem::path& path) {
    close();
    path_ = path;
    refresh();
    return status_;
}

// Opens the file under the name when it is not the one open, and reads what it is now.
DatabaseResult LogRecordRows::look() {
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) {
        closeFile();
        return DatabaseResult::NotExist;
    }
    if (fd_ < 0 || named.st_dev != device_ || named.st_ino != inode_) {
        closeFile();
        fd_ = openQuietly(path_, O_RDONLY);
        if (fd_ < 0) return DatabaseResult::NotExist;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return DatabaseResult::Corrupt;
    const bool sameFile = st.st_dev == device_ && st.st_ino == inode_;
    const std::int64_t modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (sameFile && st.st_size == size_ && modified == modifiedNs_) return status_;
    // Whatever was read before may be stale now.
    cached_ = 0;
    const bool wasReadable = sameFile && status_ == DatabaseResult::Pass;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    modifiedNs_ = modified;
    if (size_ < static_cast<std::int64_t>(kHeaderSize)) return DatabaseResult::Corrupt;
    // A file that only grew keeps its header; any other change is checked again.
    if (!(wasReadable &&
          size_ >= static_cast<std::int64_t>(kHeaderSize + count_ * kLogRecordSize))) {
        std::uint8_t header[kHeaderSize];
        if (::pread(fd_, header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize))
            return DatabaseResult::Corrupt;
        if (const DatabaseResult r = checkHeader(header); r != DatabaseResult::Pass) return r;
    }
    return DatabaseResult::Pass;
}

LogRecordRows::Change LogRecordRows::refresh(bool changed) {
    if (path_.empty()) return Change::None;
    if (changed) {
        // Read as a file not seen before.
        closeFile();
        status_ = look();
        count_ = status_ == DatabaseResult::Pass ? wholeRecords(size_) : 0;
        return Change::Other;
    }
    const DatabaseResult before = status_;
    const std::size_t had = count();
    const std::uint64_t device = device_, inode = inode_;
    const std::int64_t size = size_, modified = modifiedNs_;
    status_ = look();
    count_ = status_ == DatabaseResult::Pass ? wholeRecords(size_) : 0;
    if (status_ == before && device_ == device && inode_ == inode && size_ == size &&
        modifiedNs_ == modified)
        return Change::None;
    if (status_ == DatabaseResult::Pass && before == DatabaseResult::Pass && device_ == device &&
        inode_ == inode && count_ >= had && size_ >= size)
        return count_ == had ? Change::None : Change::Grown;
    return Change::Other;
}

bool LogRecordRows::read(std::size_t i, std::uint8_t* out) {
    if (fd_ < 0 || i >= count()) return false;
    if (i < cacheFirst_ || i >= cacheFirst_ + cached_) {
        // The block around the record; one that finds the end leaves what it got.
        if (cache_.empty()) cache_.assign(kBlock, LogRecord(0));
        cacheFirst_ = i - i % kBlock;
        cached_ =
            readRecords(fd_, cache_.data(), std::min(kBlock, count_ - cacheFirst_), cacheFirst_);
        if (i >= cacheFirst_ + cached_) return false;
    }
    std::memcpy(out, cache_[i - cacheFirst_].data(), kLogRecordSize);
    return true;
}

std::optional<LogDatabaseEnd> logDatabaseEnd(const std::filesystem::path& path) {
    const Descriptor f{openQuietly(path, O_RDONLY)};
    if (f.fd < 0) return std::nullopt;
    return endOf(f.fd);
}

}  // namespace mx40d
