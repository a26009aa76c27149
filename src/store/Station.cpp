/*
 * Reads and writes the station details file and the append-only duty log in the work folder.
 * readAll loads either file whole and tells a missing file from an unreadable one, so the readers
 * return empty defaults for the first and nullopt for the second. Every text value passes through
 * station::escape on the way out and station::unescape on the way in. The kFields table drives
 * both reading and writing of the details through member pointers. saveStationDetails reads the
 * duty log, appends to it when the operator changed, and only then rewrites the details.
 */
#include "store/Station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Text.h"
#include "base/WholeFile.h"

namespace mx40d {

namespace station {

// Backslashes are doubled so unescape can tell an escape from a literal backslash: the value
// C:\new is written as C:\\new and reads back as C:\new, not as C: followed by a line break and
// "ew".
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash as the final character is kept as it is. A backslash before any character
        // other than n, t or r yields that character alone, so "\x" reads back as "x".
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char n = text[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    }
    return out;
}

}  // namespace station

namespace {

// In each entry exactly one of plain and person is non-null. plain points into StationDetails
// itself and person into its onDuty member; fieldOf follows whichever is set.
struct Field {
    const char* key;
    std::string StationDetails::*plain;
    std::string OperatorOnDuty::*person;
};
// This order is the order the lines are written. Reading matches lines by key, so an unknown key
// is skipped and a repeated key keeps its last value.
const Field kFields[] = {
    {"organisation", &StationDetails::organisation, nullptr},
    {"location", &StationDetails::location, nullptr},
    {"operator", nullptr, &OperatorOnDuty::name},
    {"title", nullptr, &OperatorOnDuty::title},
    {"contact", nullptr, &OperatorOnDuty::contact},
    {"archive", &StationDetails::archive, nullptr},
    {"station", &StationDetails::stationName, nullptr},
};

std::string& fieldOf(StationDetails& d, const Field& f) {
    return f.plain != nullptr ? d.*f.plain : d.onDuty.*f.person;
}

// The whole file; false with `missing` when there is none.
bool readAll(const std::filesystem::path& path, std::string& out, bool& missing,
             std::string& error) {
    missing = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // missing is set only when exists reports false without an error. A file that exists but
        // cannot be opened, or whose existence cannot be checked, fills error instead.
        missing = !std::filesystem::exists(path, ec) && !ec;
        if (!missing) error = path.filename().string() + " cannot be read";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        error = path.filename().string() + " cannot be read";
        return false;
    }
    out = s.str();
    return true;
}

// Splits the YYYYMMDDhhmmss number by powers of ten. For example, 20261210083005 becomes
// "2026-12-10 08:30:05".
std::string dateText(std::int64_t at) {
    return cformat("%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(at / 10000000000),
                   static_cast<int>(at / 100000000 % 100), static_cast<int>(at / 1000000 % 100),
                   static_cast<int>(at / 10000 % 100), static_cast<int>(at / 100 % 100),
                   static_cast<int>(at % 100));
}

std::optional<std::int64_t> parseDate(std::string_view t) {
    int y, mo, d, h, mi, s;
    char tail = 0;
    const std::string text(t);
    // The trailing %c would catch any character after the seconds. The length of 19 rejects fields
    // written with fewer digits, such as "2026-1-5 8:00:00".
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
            6 ||
        text.size() != 19 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return ((((static_cast<std::int64_t>(y) * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + s;
}

}  // namespace

std::optional<StationDetails> readStationDetails(const std::filesystem::path& workFolder,
                                                 std::string& error) {
    StationDetails d;
    std::string text;
    bool missing = false;
    if (!readAll(workFolder / stationfiles::kDetailsFile, text, missing, error)) {
        if (missing) return d;
        return std::nullopt;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Dropping a trailing carriage return makes a file with CRLF line endings read the same as
        // one without.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        for (const Field& f : kFields)
            if (key == f.key) fieldOf(d, f) = station::unescape(line.substr(eq + 1));
        // Any value other than "off" turns notices on, the same as a file without the line.
        if (key == "notices") d.desktopNotices = line.substr(eq + 1) != "off";
    }
    return d;
}

bool writeStationDetails(const std::filesystem::path& workFolder, const StationDetails& details,
                         std::string& error) {
    std::string text;
    // A copy is taken because fieldOf needs a non-const StationDetails.
    StationDetails d = details;
    for (const Field& f : kFields)
        text += std::string(f.key) + "=" + station::escape(fieldOf(d, f)) + "\n";
    if (!d.desktopNotices) text += "notices=off\n";
    if (!writeWholeFile(workFolder / stationfiles::kDetailsFile, text)) {
        error = std::string(stationfiles::kDetailsFile) + " cannot be written";
        return false;
    }
    return true;
}

bool appendDuty(const std::filesystem::path& workFolder, const DutyEntry& entry,
                std::string& error) {
    const std::filesystem::path path = workFolder / stationfiles::kDutyLogFile;
    // O_RDWR rather than write-only lets pread look at the last byte. O_APPEND makes the write
    // land at the file's current end.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error =
            std::string(stationfiles::kDutyLogFile) + " cannot be written: " + std::strerror(errno);
        return false;
    }
    std::string line = dateText(entry.from) + "\t" + station::escape(entry.person.name) + "\t" +
                       station::escape(entry.person.title) + "\t" +
                       station::escape(entry.person.contact) + "\n";
    // A line cut short by a crash before this one stays a line of its own.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        // Suppose the previous line was cut off after a name, with no newline. The new line is
        // then prefixed with "\n" so it is not joined to that fragment, which readDutyLog later
        // counts as unreadable.
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(0, "\n");
    }
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // fsync runs even when the write fell short, and the result is true only when both the write
    // and the fsync succeed.
    ok = ::fsync(fd) == 0 && ok;
    if (!ok)
        error =
            std::string(stationfiles::kDutyLogFile) + " cannot be written: " + std::strerror(errno);
    ::close(fd);
    return ok;
}

std::optional<DutyLog> readDutyLog(const std::filesystem::path& workFolder, std::string& error) {
    DutyLog log;
    std::string text;
    bool missing = false;
    if (!readAll(workFolder / stationfiles::kDutyLogFile, text, missing, error)) {
        if (missing) return log;
        return std::nullopt;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> parts;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            // When no tab is left, a length of npos takes the rest of the line. A line must split
            // into exactly four parts, which holds because escape writes any tab inside a value as
            // \t.
            parts.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        const std::optional<std::int64_t> from =
            parts.size() == 4 ? parseDate(parts[0]) : std::nullopt;
        if (!from) {
            ++log.unreadableLines;
            continue;
        }
        log.entries.push_back({*from,
                               {station::unescape(parts[1]), station::unescape(parts[2]),
                                station::unescape(parts[3])}});
    }
    return log;
}

std::optional<OperatorOnDuty> DutyLog::onDutyAt(std::int64_t at) const {
    // The latest change at or before `at`, by time (the log is in the order written; a clock
    // set back makes a later line the earlier change).
    const DutyEntry* best = nullptr;
    for (const DutyEntry& e : entries)
        if (e.from <= at && (best == nullptr || e.from >= best->from)) best = &e;
    if (best == nullptr) return std::nullopt;
    return best->person;
}

bool saveStationDetails(const std::filesystem::path& workFolder, const StationDetails& details,
                        std::int64_t now, std::string& error) {
    const std::optional<DutyLog> log = readDutyLog(workFolder, error);
    if (!log) return false;
    // With an empty log, only an operator with some non-empty field is logged. Otherwise the
    // comparison is against the last line written, not the latest change by time.
    const bool changed = log->entries.empty() ? !(details.onDuty == OperatorOnDuty{})
                                              : !(log->entries.back().person == details.onDuty);
    // The duty log first: a certificate never names someone the log does not.
    if (changed && !appendDuty(workFolder, {now, details.onDuty}, error)) return false;
    return writeStationDetails(workFolder, details, error);
}

}  // namespace mx40d
