/*
 * Holds the texts of a machine's port grid and derives them from device records. applyDeviceBlock
 * stores each port's status and info, then refreshPortRow or refreshPortStatus turns them into
 * cell texts through set. set stamps a row's revision only when its text really changes, and
 * PortRowsSeen compares revisions so a reader repaints only changed rows. A serial number shown
 * queues its key for takeHistoryWanted, and setDriveHistory hands back marks for every port
 * showing that key. setup must come first, since it sizes every per-row vector the other methods
 * index.
 */
#include "machine_ui/PortTable.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/Text.h"
#include "base/WholeFile.h"
#include "protocol/Names.h"
#include "protocol/WireLayout.h"

namespace mx40d {

namespace {
// Returned by reference for cells out of range, so it has to outlive every call.
const std::string kEmpty;
// Jobs whose erasing port shows its pass and pattern.
bool showsEraseLoop(int job) {
    const JobEntry* j = findJob(job);
    return j != nullptr && j->showsLoop;
}
// Both callers check that total is not zero first. For example, done 50 of total 200 gives
// "25.00%" followed by the size text in parentheses.
std::string percent(std::uint64_t done, std::uint64_t total, std::uint16_t sectorSize) {
    const double p = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    return cformat("%.2f%%(%s)", p, sizeText(done, sectorSize).c_str());
}
}  // namespace

const char* PortTable::heading(int column) {
    static const char* const kHeadings[kColumns] = {"Port",     "Status", "Progress", "Speed(MB/S)",
                                                    "Capacity", "Model",  "Version",  "Serial No."};
    return column >= 0 && column < kColumns ? kHeadings[column] : "";
}

void PortTable::setup(int ports) {
    // Row 0 holds the headings, so there are ports + 1 rows. Serial keys are per port (no heading
    // row), while marks are per row.
    ports_ = std::clamp(ports, 0, kMaxPorts);
    cells_.assign(static_cast<std::size_t>(ports_) + 1, {});
    ++revision_;
    // Every row new, whatever a reader saw of an earlier set-up.
    rowRevisions_.assign(static_cast<std::size_t>(ports_) + 1, revision_);
    serialKeys_.assign(static_cast<std::size_t>(ports_), {});
    marks_.assign(static_cast<std::size_t>(ports_) + 1, {});
    wanted_.clear();
    for (int c = 0; c < kColumns; ++c)
        cells_[0][static_cast<std::size_t>(c)] = heading(c);
    for (int p = 0; p < ports_; ++p)
        cells_[static_cast<std::size_t>(p) + 1][kPort] = cformat(" %02d", p + 1);
    // The cells were just made empty, so its set calls find nothing to change and touch no row.
    // What it adds here is the reset of the stored records and the erase tracking.
    clearPortTable();
}

const std::string& PortTable::cell(int column, int row) const {
    // Row 0 is the heading row; port rows run from 1 to ports_.
    if (column < 0 || column >= kColumns || row < 0 || row > ports_) return kEmpty;
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

PortTable::Colour PortTable::colour(int column, int row) const {
    // Only the Progress cells of port rows take a colour.
    if (column != kProgress || row < 1) return Colour::Normal;
    const std::string& t = cell(column, row);
    return t == "PASS" ? Colour::Pass : t == "FAIL" ? Colour::Fail : Colour::Normal;
}

// port is 0-based and its row is port + 1. Unchanged text returns before touch, so readers see no
// new revision for it.
void PortTable::set(int column, int port, std::string text) {
    std::string& c = cells_[static_cast<std::size_t>(port) + 1][static_cast<std::size_t>(column)];
    if (c == text) return;
    c = std::move(text);
    touch(port + 1);
    if (column == kSerialNo) serialShown(port);
}

void PortTable::serialShown(int port) {
    const auto p = static_cast<std::size_t>(port);
    // An empty key stands for no drive: it clears the mark but is never asked for.
    std::string key = driveindex::liveSerialKey(cells_[p + 1][kSerialNo]);
    if (key == serialKeys_[p]) return;
    // Another drive (or none): its history is asked for afresh.
    serialKeys_[p] = key;
    // The old drive's mark would otherwise stay beside the new drive's serial number until its
    // history answered.
    if (marks_[p + 1].kind != DriveMark::Kind::None) {
        marks_[p + 1] = {};
        touch(port + 1);
    }
    // A key already waiting is not queued twice, even when several ports show it.
    if (!key.empty() && std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end())
        wanted_.push_back(std::move(key));
}

const DriveMark& PortTable::mark(int row) const {
    static const DriveMark kNone;
    return row >= 1 && row <= ports_ ? marks_[static_cast<std::size_t>(row)] : kNone;
}

std::vector<std::string> PortTable::takeHistoryWanted() {
    std::vector<std::string> out;
    // Swapping hands over the queue and leaves it empty, so each key is asked for once until a
    // serial change queues it again.
    out.swap(wanted_);
    return out;
}

void PortTable::setDriveHistory(const std::string& serialKey,
                                const std::optional<DriveHistory>& history) {
    if (serialKey.empty()) return;
    // A missing history gives a mark of kind None, which wipes a mark set earlier for that key.
    const DriveMark m = history ? driveMark(*history) : DriveMark{};
    for (int p = 0; p < ports_; ++p) {
        const auto i = static_cast<std::size_t>(p);
        // Only ports whose current key matches take the mark, and an equal mark causes no touch.
        if (serialKeys_[i] != serialKey || marks_[i + 1] == m) continue;
        marks_[i + 1] = m;
        touch(p + 1);
    }
}

DriveMark driveMark(const DriveHistory& h) {
    const auto line = [](const char* what, const DriveHit& hit) {
        return cformat("%s: %s %s on %s port %d: %s", what, driveindex::dateText(hit.at).c_str(),
                       driveindex::jobText(hit).c_str(), hit.machineId.c_str(), hit.port,
                       driveindex::resultText(hit));
    };
    DriveMark m;
    // A failure decides the kind over an erase. Both lines go into the tip, failure first and
    // separated by a newline.
    if (h.lastFailure) {
        m.kind = DriveMark::Kind::FailedBefore;
        m.tip = line("Failed before", *h.lastFailure);
    }
    if (h.lastErase) {
        if (m.kind == DriveMark::Kind::None) m.kind = DriveMark::Kind::ErasedBefore;
        if (!m.tip.empty()) m.tip += '\n';
        m.tip += line("Erased before", *h.lastErase);
    }
    return m;
}

void PortTable::touch(int row) {
    // Every touch draws a fresh value from the one counter, so a reader only has to test equality
    // with what it saw.
    rowRevisions_[static_cast<std::size_t>(row)] = ++revision_;
}

std::vector<int> PortRowsSeen::changed(const PortTable& table) {
    const auto rows = static_cast<std::size_t>(table.ports()) + 1;
    // When the row count changed (a new setup), everything seen is forgotten, so every row with a
    // nonzero revision is reported.
    if (seen_.size() != rows) seen_.assign(rows, 0);
    std::vector<int> out;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint64_t now = table.rowRevision(static_cast<int>(r));
        if (now == seen_[r]) continue;
        seen_[r] = now;
        out.push_back(static_cast<int>(r));
    }
    return out;
}

const char* toneName(PortGlance::Tone tone) {
    switch (tone) {
        case PortGlance::Tone::Empty:
            return "empty";
        case PortGlance::Tone::Present:
            return "present";
        case PortGlance::Tone::Working:
            return "working";
        case PortGlance::Tone::Passed:
            return "passed";
        case PortGlance::Tone::Failed:
            return "failed";
    }
    return "";
}

namespace {
// The leading number of a cell ("  12.50", "37.25%(11GB)"); `fallback` when it has none.
double leadingNumber(const std::string& text, double fallback) {
    const char* b = text.data();
    const char* e = b + text.size();
    while (b != e && *b == ' ')
        ++b;
    double v = 0;
    // Spaces are skipped first because from_chars accepts no leading blanks. For example,
    // "37.25%(11GB)" gives 37.25; text with no number or a non-finite value gives the fallback.
    const auto [end, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && end != b && std::isfinite(v) ? v : fallback;
}
std::string withoutLeadingBlanks(const std::string& text) {
    const std::size_t a = text.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : text.substr(a);
}
}  // namespace

// A port out of range gives a default glance.
PortGlance PortTable::glance(int port) const {
    PortGlance g;
    if (port < 0 || port >= ports_) return g;
    const auto& row = cells_[static_cast<std::size_t>(port) + 1];
    g.state = row[kStatus];
    g.capacity = row[kCapacity];
    g.model = row[kModel];
    g.version = row[kVersion];
    g.serial = row[kSerialNo];
    g.speed = withoutLeadingBlanks(row[kSpeed]);
    const std::string& progress = row[kProgress];
    // A final result settles the tone at once, with progress 100.
    if (progress == "PASS" || progress == "FAIL") {
        g.result = progress;
        g.tone = progress == "PASS" ? PortGlance::Tone::Passed : PortGlance::Tone::Failed;
        g.progress = 100;
        return g;
    }
    // -1 stands for no number in the cell; the clamp keeps the rest within 0 to 100.
    g.progress = std::clamp(leadingNumber(progress, -1), -1.0, 100.0);
    g.speedMBps = std::max(0.0, leadingNumber(g.speed, 0));
    const DeviceStatus& s = status(port);
    // A port counts as working only when a drive is present, its status text is not empty and its
    // state lies from kPortRead to kPortSecurityErase.
    const bool atWork = s.present() != 0 && !g.state.empty() && s.portState() >= kPortRead &&
                        s.portState() <= kPortSecurityErase;
    if (atWork)
        g.tone = PortGlance::Tone::Working;
    else if (g.state.find_first_not_of(' ') != std::string::npos || !g.model.empty() ||
             !g.serial.empty() || !g.capacity.empty())
        g.tone = PortGlance::Tone::Present;
    // A speed left in the cell from a finished run is not counted for an idle port.
    if (!atWork) g.speedMBps = 0;
    return g;
}

PortTable::Counts PortTable::counts() const {
    Counts c;
    for (int p = 0; p < ports_; ++p) {
        const PortGlance g = glance(p);
        c.passed += g.tone == PortGlance::Tone::Passed ? 1 : 0;
        c.failed += g.tone == PortGlance::Tone::Failed ? 1 : 0;
        if (g.tone == PortGlance::Tone::Working) {
            ++c.working;
            c.speed += g.speedMBps;
        }
    }
    return c;
}

void PortTable::applyDeviceBlock(int currentJob, const DeviceBlockEvent& e) {
    // The sum is taken in 64 bits so a huge count cannot wrap past the check. For example,
    // firstIndex 10 with count 5 on 12 ports gives 15 > 12, and the whole block is dropped.
    if (currentJob == kJobIdle || e.records == nullptr || e.firstIndex < 0 || e.count < 0 ||
        static_cast<std::int64_t>(e.firstIndex) + e.count > ports_)
        return;
    // Kind 0 entries hold a status record followed by an info record, at a stride of
    // kDeviceEntrySize. Other kinds hold only status records.
    const std::size_t entry = e.kind == 0 ? kDeviceEntrySize : DeviceStatus::kSize;
    for (int i = 0; i < e.count; ++i) {
        const int p = e.firstIndex + i;
        const std::uint8_t* at = e.records + entry * static_cast<std::size_t>(i);
        status_[static_cast<std::size_t>(p)] = DeviceStatus(at, DeviceStatus::kSize);
        if (e.kind == 0) {
            info_[static_cast<std::size_t>(p)] =
                DeviceInfo(at + DeviceStatus::kSize, DeviceInfo::kSize);
            refreshPortRow(p);
        } else {
            refreshPortStatus(p);
        }
    }
}

void PortTable::refreshPortRow(int p) {
    const DeviceStatus& s = status(p);
    const DeviceInfo& d = info(p);
    // During Get ID, a port reporting no drive keeps whatever it showed before.
    if (job_ == kJobGetId && s.present() == 0) return;
    // In basic erase jobs a record is taken in full only when its erase result or port state
    // changed. Otherwise only the status cells are refreshed, and only while the erase runs.
    if (isBasicEraseJob(job_)) {
        auto& lastResult = lastEraseResult_[static_cast<std::size_t>(p)];
        auto& lastState = lastPortState_[static_cast<std::size_t>(p)];
        if (s.eraseResult() != lastResult) {
            lastResult = s.eraseResult();
        } else if (s.portState() != lastState) {
            lastState = s.portState();
        } else {
            // Nothing changed: only the status cells, and only while the erase runs.
            if (s.eraseResult() == DeviceStatus::kEraseRunning) refreshPortStatus(p);
            return;
        }
    }
    // When the drive is turning on, the status refresh has already blanked the row, and returning
    // here keeps the texts blank too. A sector size of 0 leaves Capacity blank.
    refreshPortStatus(p);
    // A drive being powered up shows a blank row, its texts included, until its next record.
    if (s.portState() == kPortTurningOn) return;
    set(kCapacity, p,
        d.sectorSize() == 0 ? std::string() : sizeText(d.sectorCount(), d.sectorSize()));
    set(kModel, p, d.model());
    set(kVersion, p, d.version());
    set(kSerialNo, p, d.serialNo());
}

void PortTable::refreshPortStatus(int p) {
    const DeviceStatus& s = status(p);
    const DeviceInfo& d = info(p);
    const int j = job_;
    // During Get ID the Status column is never written here.
    if (j != kJobGetId) set(kStatus, p, portStateName(s.portState()));
    if (s.portState() == kPortTurningOn) {
        // The loop starts at kStatus, so the state name set just above is blanked too.
        for (int c = kStatus; c < kColumns; ++c)
            set(c, p, {});
        return;
    }
    // Needs both a drive and a nonzero sector size; otherwise Progress keeps its text.
    const auto passOrFail = [&] {
        if (s.present() == 0 || d.sectorSize() == 0) return;
        set(kProgress, p, s.failed() != 0 ? "FAIL" : "PASS");
    };
    // In basic erase jobs only a final erase result ends here. A running erase falls through to
    // speed and progress.
    if (isBasicEraseJob(j)) {
        if (s.eraseResult() == DeviceStatus::kErasePassed) return set(kProgress, p, "PASS");
        if (s.eraseResult() == DeviceStatus::kEraseFailed) return set(kProgress, p, "FAIL");
    } else if (j == kJobGetId) {
        return passOrFail();
    } else if (s.portState() == kPortDone) {
        return passOrFail();
    }
    if (s.present() == 0) return;
    set(kSpeed, p, speedText(s.speedTime(), s.speedSectors(), d.sectorSize()));
    switch (s.portState()) {
        case kPortRead:
        case kPortWrite:
        case kPortCompare: {
            // Every port's copy progress is measured against the total in port 0's status record.
            const std::uint64_t total = status(0).copyTotal();
            if (total != 0) set(kProgress, p, percent(s.copyDone(), total, d.sectorSize()));
            break;
        }
        // A security erase shows no figures: the speed just written is cleared again.
        case kPortSecurityErase:
            set(kProgress, p, "erasing");
            set(kSpeed, p, {});
            break;
        case kPortErase:
            if (d.sectorCount() != 0)
                set(kProgress, p, percent(s.eraseDone(), d.sectorCount(), d.sectorSize()));
            if (showsEraseLoop(j))
                set(kStatus, p, cformat("Loop%d,Data(%02X)", s.eraseLoop() + 1, s.erasePattern()));
            break;
        default:
            break;
    }
}

void PortTable::clearPortTable() {
    for (int p = 0; p < ports_; ++p)
        for (int c = kStatus; c < kColumns; ++c)
            set(c, p, {});
    // With these at zero, the next record for a port counts as a change as soon as its result or
    // state is nonzero.
    lastEraseResult_.fill(0);
    lastPortState_.fill(0);
    status_.fill(DeviceStatus{});
    info_.fill(DeviceInfo{});
}

// One Record per port with a drive present, with CRLF line ends, each value written through
// appendXmlText.
std::string PortTable::testReport() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TEST_REPORT>\r\n";
    const auto element = [&x](const char* name, const std::string& value) {
        x += cformat("    <%s>", name);
        appendXmlText(x, value);
        x += cformat("</%s>\r\n", name);
    };
    for (int p = 0; p < ports_; ++p) {
        if (status(p).present() == 0) continue;
        x += "  <Record>\r\n";
        element("PortNo", cformat("%d", p + 1));
        element("Model", info(p).model());
        element("Version", info(p).version());
        element("SerialNo", info(p).serialNo());
        x += "  </Record>\r\n";
    }
    x += "</TEST_REPORT>\r\n";
    return x;
}

bool PortTable::writeTestReport(const std::filesystem::path& path) const {
    // An empty path gives false without writing anything.
    return !path.empty() && writeWholeFile(path, testReport());
}

// Reads the format that writePanelLayout writes. A missing file or a different machine id gives
// the default layout.
PanelLayout readPanelLayout(const std::filesystem::path& path, const std::string& machineId) {
    PanelLayout l;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return l;
    char line[1024];
    char word[1024] = {};
    // The first word of the first line must equal machineId exactly.
    if (std::fgets(line, sizeof line, f) == nullptr || std::sscanf(line, "%1023s", word) != 1 ||
        machineId != word) {
        std::fclose(f);
        return l;
    }
    int height = 0;
    if (std::fscanf(f, "%d", &height) == 1) l.panelHeight = height;
    int n = 0;
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    // A count outside 0 to 20 leaves the widths and the output file at their defaults. A width
    // that fails to read stops the widths early but still tries the output file line.
    if (n >= 0 && n <= 20) {
        for (int i = 0; i < n; ++i) {
            int w = 0;
            if (std::fscanf(f, "%d", &w) != 1) break;
            l.columnWidths[static_cast<std::size_t>(i)] = w;
        }
        // The rest of the line with the last number, then the output file's own line.
        if (std::fgets(line, sizeof line, f) != nullptr && std::strchr(line, '\n') != nullptr &&
            std::fgets(line, 512, f) != nullptr) {
            // Line ends are stripped, then the spaces on both sides. A line of spaces only gives
            // an empty name.
            std::string out = line;
            while (!out.empty() && (out.back() == '\r' || out.back() == '\n'))
                out.pop_back();
            const std::size_t a = out.find_first_not_of(' ');
            const std::size_t b = out.find_last_not_of(' ');
            l.outputFile = a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
        }
    }
    std::fclose(f);
    // What cannot be a height or a width is not taken.
    if (l.panelHeight < 0 || l.panelHeight > 100000) l.panelHeight = PanelLayout::kDefaultHeight;
    // For example, a width of -5 or 200000 is read as 100.
    for (int& w : l.columnWidths)
        if (w < 0 || w > 100000) w = 100;
    return l;
}

bool writePanelLayout(const std::filesystem::path& path, const std::string& machineId,
                      int panelHeight, const std::vector<int>& columnWidths,
                      const std::string& outputFile) {
    // Every number is followed by " \n". This is why the reader's fgets after the last width finds
    // the newline, and its next fgets reads the output file line.
    std::string t = cformat("%s \n%d \n%d \n", machineId.c_str(), panelHeight,
                            static_cast<int>(columnWidths.size()));
    for (const int w : columnWidths)
        t += cformat("%d \n", w);
    t += outputFile + "\n";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // A failed close counts as failure too, since the written data may still have been buffered.
    return std::fclose(f) == 0 && ok;
}

}  // namespace mx40d
