#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>

namespace mx40d {

// Writes a file whole or not at all: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over `path`. A reader sees the old file or the
// new one, never half of one. False (and no temporary left) when any step fails.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// The same for output made piece by piece: open(), then write() or stream() as often as
// needed, then commit(). Until commit() succeeds nothing exists under `path` that was not
// there before; a writer destroyed without a commit removes its temporary file.
class WholeFileWriter {
  public:
    enum class Result {
        Done,
        CantCreate,  // the temporary file (or the name itself) could not be made
        WriteFail,   // a write, the flush to disk or the close failed (a full disk, say)
    };

    explicit WholeFileWriter(std::filesystem::path path);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Creates the temporary file next to `path`; false when it cannot be created.
    bool open();
    void write(std::string_view bytes);
    // The file as a stream; a failed write sets its badbit and fails the commit.
    std::ostream& stream();
    // Flushes, syncs and renames the temporary file over `path`. Once the new file stands,
    // the temporary files of earlier saves of `path` whose process has ended (killed before
    // their rename) are removed.
    Result commit();
    const std::filesystem::path& temporaryPath() const { return temporary_; }

  private:
    class Buffer;
    void discard();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace mx40d
