/*
 * Feeds each controller's page through a FloorSlot, which updates its own port table, job and
 * stage before handing the call on to the page's view, and turns those changes into cards and
 * notices for the floor overview. setMachineStatus follows the job code and stage, stamps the
 * job's start from the floor's clock, and raises a JobEnded notice when a job falls back to idle.
 * applyDeviceBlock updates the table first; takeResults then compares each row's PASS or FAIL with
 * the result it last showed, so each result counts once and failures raise PortFailed notices.
 * Floor owns the slots, builds cards only for slots on line, sums a revision that callers compare
 * with its last value, and queues notices until takeNotices drains them. layoutFloor tries cell
 * sizes from largest down and card columns from fewest up, keeping the first placement that fits
 * the height.
 */
#include "shell/Floor.h"

#include <algorithm>

#include "base/Text.h"
#include "protocol/Jobs.h"
#include "protocol/Names.h"
#include "protocol/WireLayout.h"
#include "shell/MachineTable.h"

namespace mx40d {

// The detect, compare and end stages win over the job's kind. An idle job gives an empty string,
// and a job code findJob does not know gives "Running".
std::string stageText(int jobCode, int stage) {
    if (jobCode == kJobIdle) return {};
    switch (stage) {
        case kStageDetect:
            return "Detecting drives";
        case kStageCompare:
            return "Comparing";
        case kStageEnd:
            return "Waiting for Finish or Next RUN";
        default:
            break;
    }
    const JobEntry* j = findJob(jobCode);
    switch (j != nullptr ? j->kind : JobKind::Idle) {
        case JobKind::Copy:
        case JobKind::CopyCompare:
            return "Copying";
        case JobKind::Compare:
            return "Comparing";
        case JobKind::Scan:
            return "Scanning";
        case JobKind::Overwrite:
            return "Erasing";
        case JobKind::SecurityErase:
            return "Security erase";
        case JobKind::VerifyErase:
            return "Verifying";
        case JobKind::Identify:
            return "Identifying drives";
        case JobKind::Idle:
            break;
    }
    return "Running";
}

std::string elapsedText(std::int64_t ms) {
    // Negative spans clamp to 0, and hours do not wrap: 3723500 ms is 3723 s, giving "1:02:03",
    // and 360000000 ms gives "100:00:00".
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    return cformat("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                   static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

// ---- A controller's place on the floor ----

std::string FloorSlot::name() const {
    return MachineTable::displayName(info());
}

FloorCard FloorSlot::card(std::int64_t nowMs) const {
    FloorCard c;
    c.slot = slot_;
    c.name = name();
    c.machineId = info().machineId();
    c.job = jobName(job_);
    c.running = job_ != kJobIdle;
    c.stage = stageText(job_, stage_);
    c.waiting = c.running && stage_ == kStageEnd;
    // The elapsed time is filled in only while a job runs, so an idle card leaves it empty.
    if (c.running) c.elapsed = elapsedText(nowMs - jobSinceMs_);
    c.ports = ports_.ports();
    c.cells.reserve(static_cast<std::size_t>(c.ports));
    for (int p = 0; p < c.ports; ++p) {
        const PortGlance g = ports_.glance(p);
        FloorCell cell;
        cell.port = p;
        cell.tone = g.tone;
        // A negative progress means the port shows none (-1). Otherwise the value is truncated, so
        // 57.9 shows as 57.
        cell.progress = g.progress < 0 ? -1 : static_cast<int>(g.progress);
        if (g.tone == PortGlance::Tone::Working && g.speedMBps > 0)
            cell.speed = cformat("%.1f", g.speedMBps);
        cell.tip = cformat("Port %02d", p + 1);
        // Only fields holding a non-space character are added, each after two spaces, e.g. "Port
        // 03  PASS  <model>".
        for (const std::string* t : {&g.state, &g.result, &g.model, &g.serial, &g.capacity})
            if (!t->empty() && t->find_first_not_of(' ') != std::string::npos)
                cell.tip += "  " + *t;
        // The percentage is added only while a progress shows and no result has replaced it yet.
        if (g.progress >= 0 && g.result.empty()) cell.tip += cformat("  %.2f%%", g.progress);
        if (!g.speed.empty()) cell.tip += "  " + g.speed + " MB/s";
        c.cells.push_back(std::move(cell));
    }
    // The counts of the results the rows show, as the table counts them.
    const PortTable::Counts counts = ports_.counts();
    c.passed = counts.passed;
    c.failed = counts.failed;
    c.working = counts.working;
    if (c.working > 0) c.speed = cformat("%.1f MB/s", counts.speed);
    return c;
}

void FloorSlot::openSheet(const std::string& caption) {
    view_->openSheet(caption);
}

void FloorSlot::closeSheet() {
    // A machine gone off line leaves the floor; a job it ran is not told as ended.
    online_ = false;
    job_ = kJobIdle;
    stage_ = 0;
    ++revision_;
    view_->closeSheet();
}

void FloorSlot::buildPanel(const MachineInfo& info, MachineRequests& requests,
                           const std::filesystem::path& logDatabasePath,
                           const std::filesystem::path& logDirectory) {
    info_ = info;
    ports_.setup(info.maxDeviceQty());
    // Sized from the table's port count, the same bound takeResults places on p, so indexing stays
    // inside the vector.
    shownResult_.assign(static_cast<std::size_t>(ports_.ports()), 0);
    online_ = true;
    job_ = kJobIdle;
    stage_ = 0;
    jobPassed_ = jobFailed_ = 0;
    ++revision_;
    view_->buildPanel(info, requests, logDatabasePath, logDirectory);
}

void FloorSlot::setMachineStatus(const std::array<std::uint8_t, kMachineStatusSize>& status) {
    const int job = status[wire::status::kJobCode];
    const int stage = status[wire::status::kStage];
    ports_.setJob(job);
    // endJob runs before the counters reset and while job_ still holds the old code, so the notice
    // names the finished job and its counts. Going straight from one job to another raises no
    // notice and discards the old counts.
    if (job != job_) {
        if (job_ != kJobIdle && job == kJobIdle) endJob();
        jobPassed_ = jobFailed_ = 0;
        job_ = job;
        // Stamped on every change, including a change to idle; the card shows elapsed time only
        // while running.
        jobSinceMs_ = floor_.clock().nowMs();
        ++revision_;
    }
    if (stage != stage_) {
        stage_ = stage;
        ++revision_;
    }
    view_->setMachineStatus(status);
}

void FloorSlot::endJob() {
    FloorNotice n;
    n.kind = FloorNotice::Kind::JobEnded;
    n.slot = slot_;
    n.title = cformat("%s (%s): %s ended", name().c_str(), info().machineId().c_str(),
                      jobName(job_).c_str());
    n.body = cformat("%d passed, %d failed", jobPassed_, jobFailed_);
    floor_.raise(std::move(n));
}

void FloorSlot::takeResults(int first, int count) {
    // Each result a row comes to show counts once for the job, in whichever of its runs; a
    // row that comes to show "FAIL" is told (the ports of one answer in one notice).
    std::vector<int> failed;
    // The block's range is clipped to the table. For example, first = -2 and count = 5 visits
    // ports 0 to 2.
    for (int p = std::max(first, 0); p < std::min(first + count, ports_.ports()); ++p) {
        const std::string& cell = ports_.cell(PortTable::kProgress, p + 1);
        const char now = cell == "PASS" ? 'P' : cell == "FAIL" ? 'F' : 0;
        char& before = shownResult_[static_cast<std::size_t>(p)];
        // A row that repeats the result it already shows counts nothing.
        if (now == before) continue;
        before = now;
        // `before` is updated even while idle or when a result clears. A PASS shown before a job
        // starts is therefore not counted later, and a row going PASS, then blank, then PASS again
        // counts twice.
        if (job_ == kJobIdle || now == 0) continue;
        if (now == 'P') {
            ++jobPassed_;
        } else {
            ++jobFailed_;
            failed.push_back(p);
        }
    }
    if (failed.empty()) return;
    FloorNotice n;
    n.kind = FloorNotice::Kind::PortFailed;
    n.slot = slot_;
    n.body = jobName(job_);
    // One failure names its 1-based port, adding model and serial to the body. Several failures
    // list at most kPortsNamed ports: ten failures give "01, 02, ..., 08 and 2 more".
    if (failed.size() == 1) {
        const PortGlance g = ports_.glance(failed[0]);
        n.title = cformat("%s (%s): port %02d failed", name().c_str(), info().machineId().c_str(),
                          failed[0] + 1);
        for (const std::string* t : {&g.model, &g.serial})
            if (!t->empty()) n.body += " " + *t;
    } else {
        std::string list;
        for (std::size_t i = 0; i < failed.size() && i < kPortsNamed; ++i)
            list += cformat("%s%02d", i == 0 ? "" : ", ", failed[i] + 1);
        if (failed.size() > kPortsNamed)
            list += cformat(" and %zu more", failed.size() - kPortsNamed);
        n.title = cformat("%s (%s): ports %s failed", name().c_str(), info().machineId().c_str(),
                          list.c_str());
    }
    floor_.raise(std::move(n));
}

void FloorSlot::applyDeviceBlock(int jobCode, const DeviceBlockEvent& block) {
    // The table must change first so takeResults reads the block's new cells.
    ports_.applyDeviceBlock(jobCode, block);
    takeResults(block.firstIndex, block.count);
    view_->applyDeviceBlock(jobCode, block);
}

void FloorSlot::clearPortTable() {
    ports_.clearPortTable();
    // Forgetting the shown results without counting anything means results that appear after the
    // clear count anew.
    shownResult_.assign(shownResult_.size(), 0);
    view_->clearPortTable();
}

void FloorSlot::showJob(int jobCode, int jobStage) {
    view_->showJob(jobCode, jobStage);
}

void FloorSlot::setIdle(bool idle) {
    view_->setIdle(idle);
}

void FloorSlot::writeTestReport() {
    view_->writeTestReport();
}

void FloorSlot::appendLogRecord(const std::uint8_t* record, bool stored) {
    view_->appendLogRecord(record, stored);
}

void FloorSlot::logDatabaseChanged() {
    view_->logDatabaseChanged();
}

void FloorSlot::showLogNotice(const std::string& text) {
    view_->showLogNotice(text);
}

void FloorSlot::showMachineWindow(const std::string& caption, MachineInfo& info,
                                  MachineRequests& requests,
                                  const std::filesystem::path& logDatabasePath,
                                  const std::filesystem::path& logDirectory) {
    view_->showMachineWindow(caption, info, requests, logDatabasePath, logDirectory);
}

// ---- The floor ----

Floor::Floor(const Clock& clock) : clock_(clock) {
    // Each slot holds a reference back to this Floor, which is why Floor cannot be copied.
    for (int i = 0; i < kSlots; ++i)
        slots_[static_cast<std::size_t>(i)] = std::make_unique<FloorSlot>(*this, i);
}

std::vector<FloorCard> Floor::cards() const {
    std::vector<FloorCard> out;
    // Reading the clock once gives every card the same instant.
    const std::int64_t now = clock_.nowMs();
    for (const auto& s : slots_)
        if (s->online()) out.push_back(s->card(now));
    return out;
}

std::uint64_t Floor::revision() const {
    // A name changed under a card (a nickname given) changes it too.
    std::uint64_t r = 0;
    for (const auto& s : slots_)
        r += s->revision() + (s->online() ? std::hash<std::string>{}(s->name()) : 0);
    return r;
}

bool Floor::anyJob() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& s) { return s->online() && s->job() != kJobIdle; });
}

void Floor::raise(FloorNotice notice) {
    // Once kNoticesKept notices wait, each new notice drops the oldest.
    if (notices_.size() >= kNoticesKept) notices_.erase(notices_.begin());
    notices_.push_back(std::move(notice));
}

std::vector<FloorNotice> Floor::takeNotices() {
    std::vector<FloorNotice> out;
    // The swap hands back everything queued and leaves the queue empty.
    out.swap(notices_);
    return out;
}

// ---- Where the cards go ----

namespace {
struct CellSize {
    int w, h;
};
// From the largest cell to the smallest that still reads: the port number, and from 48 x 34
// the speed beneath it.
constexpr CellSize kCellSizes[] = {{64, 44}, {56, 40}, {48, 34}, {40, 28}, {34, 24}, {28, 22}};
constexpr int kSpeedCellWidth = 48;
constexpr int kSpeedCellHeight = 34;

FloorGeometry place(const std::vector<int>& ports, int width, int cardColumns, CellSize cell) {
    using G = FloorGeometry;
    FloorGeometry g;
    // For example, width 1000 with 2 columns gives cardW = 491 and inner = 479, and 64-pixel cells
    // give maxColumns = 7. Sixteen ports then give rows = 3, columns = 6 and cellWidth = min(79,
    // 128) = 79, so the speed shows, and the card is 40 + 132 + 20 + 12 = 204 pixels high.
    const int cardW = std::max(1, (width - (cardColumns + 1) * G::kGap) / std::max(cardColumns, 1));
    const int inner = std::max(1, cardW - 2 * G::kPadding);
    const int maxColumns = std::max(1, inner / cell.w);
    g.cellHeight = cell.h;
    int y = G::kGap;
    for (std::size_t first = 0; first < ports.size();
         first += static_cast<std::size_t>(cardColumns)) {
        int rowHeight = 0;
        const std::size_t end =
            std::min(ports.size(), first + static_cast<std::size_t>(cardColumns));
        for (std::size_t i = first; i < end; ++i) {
            const int n = std::clamp(ports[i], 0, PortTable::kMaxPorts);
            // A card with no ports gets no rows and one nominal column, so it holds only a header
            // and a footer.
            const int rows = n == 0 ? 0 : (n + maxColumns - 1) / maxColumns;
            const int columns = rows == 0 ? 1 : (n + rows - 1) / rows;
            G::Card c;
            c.columns = columns;
            // Balanced rows, the cells widened to the card (up to twice their width).
            c.cellWidth = std::clamp(inner / columns, 1, cell.w * 2);
            c.showsSpeed = c.cellWidth >= kSpeedCellWidth && cell.h >= kSpeedCellHeight;
            c.bounds = {G::kGap + static_cast<int>(i - first) * (cardW + G::kGap), y, cardW,
                        G::kHeaderHeight + rows * cell.h + G::kFooterHeight + 2 * G::kPadding};
            c.cells = {G::kPadding, G::kPadding + G::kHeaderHeight, columns * c.cellWidth,
                       rows * cell.h};
            rowHeight = std::max(rowHeight, c.bounds.h);
            g.cards.push_back(c);
        }
        // Each row of cards is as tall as its tallest card, plus a gap.
        y += rowHeight + G::kGap;
    }
    // The reported width never drops below one minimum card and its gaps (212).
    g.width = std::max(width, G::kMinCardWidth + 2 * G::kGap);
    g.height = y;
    return g;
}
}  // namespace

FloorGeometry layoutFloor(const std::vector<int>& portsPerCard, int width, int height) {
    const int n = static_cast<int>(portsPerCard.size());
    // This is the most cards one row can take at the minimum card width, at most one per card and
    // at least 1. For example, width 1000 gives 994 / 206 = 4.
    const int most =
        std::max(1, std::min(n, (width - FloorGeometry::kGap) /
                                    (FloorGeometry::kMinCardWidth + FloorGeometry::kGap)));
    // The largest cells with which everything fits; for those, the fewest columns of cards.
    for (const CellSize cell : kCellSizes)
        for (int k = 1; k <= most; ++k) {
            // Cell size is the outer loop, so larger cells win over fewer columns of cards.
            FloorGeometry g = place(portsPerCard, width, k, cell);
            if (g.height <= height) return g;
        }
    // Nothing fits: the smallest cells, as many cards side by side as the width takes; the
    // overview scrolls.
    return place(portsPerCard, width, most, kCellSizes[std::size(kCellSizes) - 1]);
}

FloorGeometry::Rect FloorGeometry::cell(std::size_t card, int port) const {
    // An unknown card or a negative port gives an empty rectangle.
    if (card >= cards.size() || port < 0) return {};
    const Card& c = cards[card];
    const int columns = std::max(c.columns, 1);
    // With 6 columns, port 9 lies in column 3 of row 1.
    return {c.bounds.x + c.cells.x + (port % columns) * c.cellWidth,
            c.bounds.y + c.cells.y + (port / columns) * cellHeight, c.cellWidth, cellHeight};
}

// The first card whose bounds hold the point is taken; a point in its header, footer or padding
// gives that card with port -1.
std::pair<int, int> FloorGeometry::hit(int x, int y, const std::vector<int>& portsPerCard) const {
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& c = cards[i];
        if (x < c.bounds.x || y < c.bounds.y || x >= c.bounds.x + c.bounds.w ||
            y >= c.bounds.y + c.bounds.h)
            continue;
        const int cx = x - c.bounds.x - c.cells.x;
        const int cy = y - c.bounds.y - c.cells.y;
        int port = -1;
        if (cx >= 0 && cy >= 0 && cx < c.cells.w && cy < c.cells.h && c.cellWidth > 0 &&
            cellHeight > 0) {
            const int p = (cy / cellHeight) * std::max(c.columns, 1) + cx / c.cellWidth;
            // The grid can hold more cells than ports: 16 ports in 6 x 3 leave cells 16 and 17
            // empty, and hitting them gives port -1.
            if (i < portsPerCard.size() && p < portsPerCard[i]) port = p;
        }
        return {static_cast<int>(i), port};
    }
    return {-1, -1};
}

}  // namespace mx40d
