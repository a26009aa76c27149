#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

namespace mx40d {

// Writes a file whole or not at all: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over `path`. A reader sees the old file or the
// new one, never half of one. False (and no temporary left) when any step fails.
//
// A name that is a symbolic link stands for the file it leads to: that file is written (the
// temporary beside it), the link stays. A file that is there keeps its mode (and, where the
// process may give it, its owner); one whose mode forbids this process to write it is not
// written, also for root, whom the mode would not stop. The folder is flushed after the
// rename, so a saved file survives a power cut.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// The file a name stands for: symbolic links followed, each relative to its own folder, to a
// name that is not a link (which need not exist yet). None for a loop of links.
std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path& path);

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

    // Creates the temporary file next to the file `path` stands for; false when it cannot be
    // created, or when that file's mode forbids writing it.
    bool open();
    void write(std::string_view bytes);
    // The file as a stream; a failed write sets its badbit and fails the commit.
    std::ostream& stream();
    // Flushes, syncs and renames the temporary file over `path`. Once the new file stands,
    // the temporary files of earlier saves of `path` whose process has ended (killed before
    // their rename) are removed.
    Result commit();
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // The file written: `path` with its links followed (set by open()).
    const std::filesystem::path& target() const { return target_; }

  private:
    class Buffer;
    void discard();

    // Checks the file as it stands now; false when its mode forbids writing it. Remembers its
    // mode and owner to give the new file.
    bool takeOverMode();

    std::filesystem::path path_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool replaces_ = false;  // a file stands under the name: its mode and owner go on
    unsigned mode_ = 0;
    unsigned owner_ = 0, group_ = 0;
    int fd_ = -1;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace mx40d
