#include "base/WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__) && !defined(SYNC_FILE_RANGE_WRITE)
#error "sync_file_range is needed on Linux (build with _GNU_SOURCE)"
#endif
static_assert(sizeof(off_t) == 8, "file offsets of 64 bits are needed for large saves");

namespace mx40d {

// A stream buffer over a file descriptor that remembers whether any write failed. A file of
// more than one buffer is written by a thread of its own while the next buffer is filled, so
// making a large file and copying it into the system's cache run side by side; a small file
// is written at the end, on the caller's thread, with no thread at all. One buffer serves one
// file: nothing is written through it after finish().
class WholeFileWriter::Buffer final : public std::streambuf {
  public:
    explicit Buffer(int fd) : fd_(fd), fill_(std::make_unique_for_overwrite<char[]>(kSize)) {
        setp(fill_.get(), fill_.get() + kSize);
    }
    // A file given up: a buffer still waiting for the writer thread is not written.
    ~Buffer() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        stopWriter();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Hands everything buffered to the file and waits until it is there; false when any
    // write failed.
    bool finish() {
        handOver(true);
        stopWriter();
        return !failed_;
    }
    // Bytes handed to the stream so far, buffered ones too.
    std::size_t size() const { return handed_ + static_cast<std::size_t>(pptr() - pbase()); }

  protected:
    int_type overflow(int_type c) override {
        handOver();
        if (failed()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const auto room = static_cast<std::streamsize>(epptr() - pptr());
            if (room == 0) {
                handOver();
                if (failed()) return done;
                continue;
            }
            const std::streamsize k = std::min(room, n - done);
            traits_type::copy(pptr(), s + done, static_cast<std::size_t>(k));
            pbump(static_cast<int>(k));
            done += k;
        }
        return n;
    }
    int sync() override {
        handOver();
        waitIdle();
        return failed() ? -1 : 0;
    }
    // tellp(): the bytes written so far.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
        return pos_type(static_cast<off_type>(size()));
    }

  private:
    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

    // Passes the filled part of the buffer on: to the writer thread, started by the first
    // full buffer that is not the last, or straight to the file while there is none.
    void handOver(bool last = false) {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        setp(fill_.get(), fill_.get() + kSize);
        if (n == 0) return;
        handed_ += n;
        if (!writer_.joinable() && (n < kSize || last)) {
            if (!writeOut(fill_.get(), n)) failed_ = true;
            return;
        }
        if (!writer_.joinable()) {
            spare_ = std::make_unique_for_overwrite<char[]>(kSize);
            writer_ = std::thread([this] { writeLoop(); });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return pendingSize_ == 0; });
        if (failed_) return;  // the file is lost already; the rest goes nowhere
        fill_.swap(spare_);
        setp(fill_.get(), fill_.get() + kSize);
        pendingSize_ = n;
        work_.notify_one();
    }
    void waitIdle() {
        if (!writer_.joinable()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return pendingSize_ == 0; });
    }
    void stopWriter() {
        if (!writer_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_one();
        writer_.join();
    }
    // The writer thread: writes each buffer handed over (spare_) until told to stop.
    void writeLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return pendingSize_ != 0 || stop_; });
            if (pendingSize_ == 0) return;
            const std::size_t n = pendingSize_;
            const bool write = !abandoned_;
            lock.unlock();
            const bool ok = !write || writeOut(spare_.get(), n);
            lock.lock();
            if (!ok) failed_ = true;
            pendingSize_ = 0;
            idle_.notify_one();
        }
    }
    // Writes the bytes to the file (one thread at a time: the writer thread once it runs).
    bool writeOut(const char* p, std::size_t left) {
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= static_cast<std::size_t>(n);
            written_ += static_cast<std::size_t>(n);
        }
        return startWriteBack();
    }
    // A large file goes to the disk while it is still being made, a few MiB at a time: each
    // step's writing is started, and the step before it is waited for and dropped from the
    // cache. The flush at the commit then has only the tail left to wait for, a save of
    // hundreds of MiB holds a few MiB of the cache instead of pushing everything else out,
    // and its pages are used again for the rest of the file. Where this cannot be done the
    // flush does it all. False when the wait reports a failure of the disk (anywhere in the
    // file since the last wait): that report is then used up, and the flush at the commit
    // would not give it again.
    bool startWriteBack() {
#ifdef SYNC_FILE_RANGE_WRITE
        if (!writeBack_ || written_ - sent_ < kWriteBackStep) return true;
        // Starting the writing waits for nothing and reports nothing of the disk: if it
        // cannot be done (no memory for it just now, a sandbox that forbids the call), the
        // flush at the commit writes and reports all.
        if (::sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                              SYNC_FILE_RANGE_WRITE) != 0) {
            writeBack_ = false;
            return true;
        }
        if (sent_ > dropped_) {
            if (::sync_file_range(fd_, static_cast<off_t>(dropped_),
                                  static_cast<off_t>(sent_ - dropped_),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP &&
                    errno != EPERM)
                    return false;
                writeBack_ = false;  // refused before any wait: the flush does it all
                return true;
            }
            ::posix_fadvise(fd_, static_cast<off_t>(dropped_), static_cast<off_t>(sent_ - dropped_),
                            POSIX_FADV_DONTNEED);
            dropped_ = sent_;
        }
        sent_ = written_;
#endif
        return true;
    }

    static constexpr std::size_t kSize = 1024 * 1024;
    static constexpr std::size_t kWriteBackStep = 8 * 1024 * 1024;
    int fd_;
    std::unique_ptr<char[]> fill_;   // being filled by the caller
    std::unique_ptr<char[]> spare_;  // being written by the writer thread, once there is one
    std::size_t handed_ = 0;         // bytes passed on from fill_
    std::size_t written_ = 0;        // bytes in the file
#ifdef SYNC_FILE_RANGE_WRITE
    std::size_t sent_ = 0;     // bytes whose writing to the disk has been started
    std::size_t dropped_ = 0;  // bytes on the disk and out of the cache
    bool writeBack_ = true;    // false where the file system cannot start write-back
#endif
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable work_;  // a buffer to write, or the end
    std::condition_variable idle_;  // the buffer handed over is written
    std::size_t pendingSize_ = 0;   // bytes of spare_ to write; 0 when the writer is idle
    bool stop_ = false;
    bool abandoned_ = false;  // the file is given up: what is pending is not written
    bool failed_ = false;
};

namespace {

// Removes the temporary files that saves of `path` by processes no longer running left
// behind ("<name>.<pid>-<n>.part"): a save killed before its rename. A writer holds a lock on
// its temporary file for as long as it lives, so a file is removed only when nobody holds its
// lock (a process in another pid space too), no process of that pid runs here, and it was last
// written more than a minute ago.
void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".";
    const std::string suffix = ".part";
    std::error_code ec;
    std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(),
                                           ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const std::size_t dash = middle.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 ||
            middle.find_first_not_of("0123456789-") != std::string::npos ||
            middle.find('-', dash + 1) != std::string::npos || dash + 1 == middle.size())
            continue;
        const long pid = std::stol(middle.substr(0, dash));
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        // A file written in the last minute may be a save that has not taken its lock yet.
        std::error_code timeError;
        const auto written = std::filesystem::last_write_time(it->path(), timeError);
        if (timeError ||
            std::filesystem::file_time_type::clock::now() - written < std::chrono::minutes(1))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            std::filesystem::remove(it->path(), removeError);
        }
        ::close(fd);
    }
}

}  // namespace

std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    // As many links as the system itself follows in one name.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
        const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
        if (ec) return std::nullopt;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return std::nullopt;
}

namespace {

// Whether the mode bits let this process write a file. The owner is judged by the owner's
// bit, root too; root, whom the bits do not stop, may write another's file that some class
// may write (a file nobody may write was made read-only on purpose).
bool modeAllowsWriting(const struct stat& st) {
    const uid_t uid = ::geteuid();
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    bool inGroup = st.st_gid == ::getegid();
    if (!inGroup) {
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0 && ::getgroups(n, groups.data()) == n)
            inGroup = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
    return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

// Flushes a folder's list of names, so a rename in it is on the disk.
void syncFolder(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

WholeFileWriter::WholeFileWriter(std::filesystem::path path) : path_(std::move(path)) {}

bool WholeFileWriter::takeOverMode() {
    struct stat st {};
    replaces_ = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!replaces_) return true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    return modeAllowsWriting(st);
}

WholeFileWriter::~WholeFileWriter() {
    discard();
}

bool WholeFileWriter::open() {
    discard();
    const std::optional<std::filesystem::path> target = resolveLinks(path_);
    if (!target) return false;
    target_ = *target;
    if (!takeOverMode()) return false;
    // A name of this process's own, made with O_EXCL so no other file is ever written through.
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path tmp = target_;
        tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".part";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is renamed or removed: the mark of a live save.
            ::flock(fd, LOCK_EX | LOCK_NB);
            fd_ = fd;
            temporary_ = std::move(tmp);
            buffer_ = std::make_unique<Buffer>(fd_);
            stream_ = std::make_unique<std::ostream>(buffer_.get());
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

void WholeFileWriter::write(std::string_view bytes) {
    stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::ostream& WholeFileWriter::stream() {
    if (!stream_) {
        // Not open: a stream that takes nothing and fails.
        static thread_local std::ostream closed(nullptr);
        closed.setstate(std::ios::badbit);
        return closed;
    }
    return *stream_;
}

WholeFileWriter::Result WholeFileWriter::commit() {
    if (fd_ < 0) return Result::CantCreate;
    bool ok = buffer_->finish() && !stream_->bad();
    // The file it replaces, as it stands now: its mode and owner go to the new file, and one
    // made read-only meanwhile is not replaced.
    const bool writable = takeOverMode();
    if (ok && writable && replaces_) {
        if (::fchown(fd_, owner_, group_) != 0) {
            // Only root may give a file away; the new file is then this process's own.
        }
        ok = ::fchmod(fd_, static_cast<mode_t>(mode_)) == 0;
    }
    ok = ok && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!writable) {
        discard();
        return Result::CantCreate;
    }
    if (!ok) {
        discard();
        return Result::WriteFail;
    }
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
        discard();
        return Result::CantCreate;
    }
    temporary_.clear();
    stream_.reset();
    buffer_.reset();
    syncFolder(target_);
    removeStaleTemporaries(target_);
    return Result::Done;
}

void WholeFileWriter::discard() {
    stream_.reset();
    buffer_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
        temporary_.clear();
    }
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    WholeFileWriter w(path);
    if (!w.open()) return false;
    w.write(bytes);
    return w.commit() == WholeFileWriter::Result::Done;
}

}  // namespace mx40d
