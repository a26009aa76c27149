/*
 * Reads and writes the files the monitor keeps for its window: readBranding hands the program
 * file's last bytes to parseBranding, whose layout makeTrailer produces, and writeGeometryFile
 * writes a heading line plus the bounds line that readGeometryFile reads back. useWorkFolder runs
 * in a fixed order: create, check, restrict a new folder, probe writing, lock, and only then enter
 * the folder, so a failure at any step leaves the current folder as it was.
 */
#include "shell/StartupFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Text.h"
#include "base/WholeFile.h"

namespace mx40d::shell {

Branding parseBranding(const std::string& tail) {
    Branding b;
    const std::string window =
        tail.size() > kTrailerWindow ? tail.substr(tail.size() - kTrailerWindow) : tail;
    const std::size_t at = window.find(kTrailerMarker);
    if (at == std::string::npos) return b;
    b.fromTrailer = true;
    // lines[0] is the marker line itself; lines[1] to lines[4] hold the four texts.
    std::string lines[5];
    std::size_t pos = at;
    for (std::string& line : lines) {
        // A trailer cut short leaves the later texts empty, not at their defaults: a marker and a
        // company line alone give an empty web, OEM code and model.
        if (pos >= window.size()) break;
        const std::size_t lf = window.find('\n', pos);
        const std::size_t end = lf == std::string::npos ? window.size() : lf;
        // The window was read into a zero-filled buffer: a text ends at its first NUL.
        line = window.substr(pos, end - pos);
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        if (line.size() > kTrailerLineMax) line.resize(kTrailerLineMax);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = lf == std::string::npos ? window.size() : lf + 1;
    }
    b.company = lines[1];
    b.web = lines[2];
    b.oemCode = lines[3];
    b.model = lines[4];
    return b;
}

Branding readBranding(const std::filesystem::path& programFile) {
    std::ifstream in(programFile, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    // A file shorter than the window is read whole, for example 300 bytes from offset 0.
    const std::streamoff from = std::max<std::streamoff>(0, size - kTrailerWindow);
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in) return {};
    return parseBranding(tail);
}

std::string makeTrailer(const std::string& company, const std::string& web,
                        const std::string& oemCode, const std::string& model) {
    std::string t = std::string(kTrailerMarker) + "\n";
    for (const std::string* s : {&company, &web, &oemCode, &model}) {
        // A NUL would cut the text, and a line feed would shift every text after it when
        // parseBranding reads them back.
        if (s->find('\n') != std::string::npos || s->find('\0') != std::string::npos ||
            s->size() > kTrailerLineMax)
            return {};
        t += *s + "\n";
    }
    // The marker line counts too: the whole trailer must fit the window that readBranding reads
    // from the file's end, so the 35 bytes of marker and line feed leave 477 for the four texts
    // and their line feeds.
    return t.size() <= kTrailerWindow ? t : std::string();
}

std::optional<Geometry> readGeometryFile(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return std::nullopt;
    char line[1025];
    std::optional<Geometry> g;
    // The first line is the heading that writeGeometryFile writes and is skipped; a file with
    // fewer than two lines gives nothing.
    if (std::fgets(line, sizeof line, f) != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        g = parseWindowBounds(line);
    std::fclose(f);
    return g;
}

bool writeGeometryFile(const std::filesystem::path& path, const std::string& model,
                       const Geometry& g) {
    return writeWholeFile(path, cformat("%s Ver:%s %s %s\n", model.c_str(), kProgramVersion,
                                        kBuildDate, kGeometryNotice) +
                                    cformat("%d %d %d %d \n", g.top, g.left, g.width, g.height));
}

Geometry defaultGeometry(int screenWidth, int screenHeight) {
    Geometry g;
    g.width = std::min(600, screenWidth);
    g.height = std::min(350, screenHeight);
    // Example: a 1024 x 768 screen gives 600 x 350 at left 212, top 209; a screen 500 wide gives
    // width 500 at left 0.
    g.left = (screenWidth - g.width) / 2;
    g.top = (screenHeight - g.height) / 2;
    return g;
}

std::string useWorkFolder(const std::filesystem::path& folder) {
    const auto problem = [&](const std::string& what, const std::string& why) {
        return "The monitor cannot " + what + " its work folder " + folder.string() + ": " + why +
               ".\nIt keeps its machine database, debug files and application log there.";
    };
    std::error_code ec;
    // Asked before creating, so only a folder made here gets its permissions narrowed.
    const bool existed = std::filesystem::exists(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return problem("create", ec.message());
    if (!std::filesystem::is_directory(folder, ec)) return problem("use", "it is not a folder");
    // The machines' job logs are the user's own: a folder made here is for the user alone.
    if (!existed)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    // Some room to write in: a read-only folder or a full disk says so now, not at the first
    // record copied from a machine.
    const std::filesystem::path probe = folder / ".mx40d-write-check";
    std::string why;
    {
        std::FILE* f = std::fopen(probe.c_str(), "wb");
        if (f == nullptr) {
            why = std::strerror(errno);
        } else {
            const std::string block(64 * 1024, '\0');
            bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
            // Flushing pushes the buffered block out now, so a write error shows here and not only
            // at the close.
            ok = std::fflush(f) == 0 && ok;
            if (!ok) why = std::strerror(errno);
            // The first error's text is kept; a close error counts only when nothing failed before
            // it.
            if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
        }
        // The probe is removed whatever the outcome; a failed removal is not reported.
        std::filesystem::remove(probe, ec);
    }
    if (!why.empty()) return problem("write in", why);
    // One monitor to a work folder: another user's monitor (or this user's from another
    // place) would write the same databases. The lock lasts as long as the process.
    const std::filesystem::path lockPath = folder / ".mx40d.lock";
    // O_CLOEXEC keeps the descriptor out of programs this process starts; on success it is never
    // closed.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return problem("lock", std::strerror(errno));
    // LOCK_NB fails at once when another process holds the lock, instead of waiting for it.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        char owner[128] = {};
        const ssize_t n = ::pread(lock, owner, sizeof owner - 1, 0);
        ::close(lock);
        std::string who = n > 0 ? std::string(owner, static_cast<std::size_t>(n)) : "";
        while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
            who.pop_back();
        return problem("use", "another monitor works in it" +
                                  (who.empty() ? std::string() : " (" + who + ")"));
    }
    const char* user = std::getenv("USER");
    const std::string owner = cformat("user %s, process %d\n", user != nullptr ? user : "?",
                                      static_cast<int>(::getpid()));
    // Truncating first keeps a shorter line from leaving the end of the previous holder's text
    // behind.
    if (::ftruncate(lock, 0) == 0 && ::pwrite(lock, owner.data(), owner.size(), 0) < 0) {
        // Who holds the lock is only a courtesy to the next one.
    }
    std::filesystem::current_path(folder, ec);
    if (ec) return problem("enter", ec.message());
    return {};
}

std::string windowCaption(const std::string& model) {
    return cformat("%s v%s %s", model.c_str(), kProgramVersion, kBuildDate);
}

std::string appLogName(const LocalTime& t) {
    // The name changes only with the date, so every start on one day appends to the same log,
    // which MonitorCore opens with "a".
    return cformat("%s-%04d%02d%02d.TXT", kAppLogPrefix, t.year, t.month, t.day);
}

std::string appLogOpenLine(const LocalTime& t) {
    // The number in parentheses would be the OEM code, which is not known yet when the line
    // is written: 0.
    return cformat("OPEN Orvane LOG FILE at %4d-%02d-%02d %02d:%02d:%02d (%d)\n\n", t.year, t.month,
                   t.day, t.hour, t.minute, t.second, 0);
}

}  // namespace mx40d::shell
