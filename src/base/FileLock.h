#pragma once

#include <filesystem>
#include <string>

// A lock between processes held on a file of its own, released when it is unlocked, when the
// object goes or when the process ends (however it ends). The file itself is left in place: a
// lock file removed while held would let the next program lock another file of the same name.
// On Linux an advisory lock on the whole file (flock); another system keeps this interface.
namespace mx40d {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock at `path` (made when missing) without waiting: false when another
    // holds it, or when the file cannot be made (error() says why).
    bool tryLock(const std::filesystem::path& path);
    void unlock();
    bool locked() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace mx40d
