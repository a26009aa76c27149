/*
 * Keeps the Find Drive window's state: the station's machines and the last search result. query
 * maps the indices of the window's lists onto a DriveQuery, and machine index i means machines_[i
 * - 1]. setMachines must therefore hold the same list the machine choices were built from.
 * setResult stores the answer, and cell, tip, details, countText and copyText format its hits by
 * row, each ignoring rows out of range. The free functions format a capacity, a found count and
 * the drive index's status.
 */
#include "reports/DriveFinder.h"

#include "base/Text.h"
#include "protocol/Jobs.h"
#include "protocol/Names.h"

namespace mx40d {

namespace {

// The job kinds a search may ask for, in the order of the window's list.
constexpr JobKind kJobKinds[] = {JobKind::Copy,        JobKind::Compare,   JobKind::CopyCompare,
                                 JobKind::Scan,        JobKind::Overwrite, JobKind::SecurityErase,
                                 JobKind::VerifyErase, JobKind::Identify};

// Milliseconds are rounded up to whole seconds after widening to 64 bits, so the +999 cannot
// overflow. For example, 90061500 ms gives 90062 s, which is "1 day " plus 5662 s, shown as "1 day
// 01:34:22". 0 ms gives "00:00:00" and 1 ms gives "00:00:01".
std::string spentText(std::uint32_t ms) {
    std::uint64_t s = (std::uint64_t{ms} + 999) / 1000;
    std::string out;
    if (s >= 86400) {
        out = cformat("%llu day ", static_cast<unsigned long long>(s / 86400));
        s %= 86400;
    }
    return out + cformat("%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                         static_cast<unsigned long long>(s / 60 % 60),
                         static_cast<unsigned long long>(s % 60));
}

// A "from" day starts at 00:00:00 and a "to" day ends at 23:59:59, so the whole last day is
// searched.
std::int64_t dayKey(const CalendarDate& d, bool end) {
    return driveindex::sortableDate(d.year, d.month, d.day, end ? 23 : 0, end ? 59 : 0,
                                    end ? 59 : 0);
}

}  // namespace

const char* DriveFinder::heading(int column) {
    static const char* const kHeadings[kColumns] = {"Date Time", "Machine", "Port",    "Job",
                                                    "Result",    "Model",   "Version", "Serial No.",
                                                    "Capacity",  "Spent"};
    // A column outside 0..kColumns-1 gets an empty heading rather than reading past the table.
    return column >= 0 && column < kColumns ? kHeadings[column] : "";
}

const std::vector<std::string>& DriveFinder::fieldChoices() {
    // The order must match kFields in query: index 0 Serial, 1 Model, 2 Any.
    static const std::vector<std::string> k{"Serial No.", "Model", "Serial No. or Model"};
    return k;
}

const std::vector<std::string>& DriveFinder::matchChoices() {
    // The order must match kMatches in query: Anywhere, Prefix, Exact.
    static const std::vector<std::string> k{"contains", "begins with", "is"};
    return k;
}

const std::vector<std::string>& DriveFinder::jobChoices() {
    // After "All jobs", entry i must name kJobKinds[i - 1].
    static const std::vector<std::string> k{"All jobs",       "COPY",         "COMPARE",
                                            "COPY+COMPARE",   "SCAN",         "OVERWRITE",
                                            "SECURITY ERASE", "VERIFY ERASE", "GET ID"};
    return k;
}

const std::vector<std::string>& DriveFinder::resultChoices() {
    // The indices 1 and 2 are tested directly in query.
    static const std::vector<std::string> k{"All results", "PASS", "FAIL"};
    return k;
}

std::vector<std::string> DriveFinder::machineChoices() const {
    // The machines follow the order of machines_, which is what query relies on for
    // Choices.machine.
    std::vector<std::string> out{"All machines"};
    for (const StationMachine& m : machines_)
        out.push_back(machineText(m.info.machineId()));
    return out;
}

const StationMachine* DriveFinder::machine(const std::string& machineId) const {
    // The returned pointer points into machines_ and is no longer valid once setMachines replaces
    // it.
    for (const StationMachine& m : machines_)
        if (m.info.machineId() == machineId) return &m;
    return nullptr;
}

std::string DriveFinder::machineText(const std::string& machineId) const {
    const StationMachine* m = machine(machineId);
    // Falling back to the bare ID avoids a text like "X (X)" when the name equals the ID.
    if (m == nullptr || m->name.empty() || m->name == machineId) return machineId;
    return m->name + " (" + machineId + ")";
}

DriveQuery DriveFinder::query(const Choices& c) const {
    DriveQuery q;
    q.text = trimmed(c.text);
    static constexpr DriveQuery::Field kFields[] = {
        DriveQuery::Field::Serial, DriveQuery::Field::Model, DriveQuery::Field::Any};
    static constexpr DriveQuery::Match kMatches[] = {
        DriveQuery::Match::Anywhere, DriveQuery::Match::Prefix, DriveQuery::Match::Exact};
    // An index out of range leaves the query's default value for that field.
    if (c.field >= 0 && c.field < 3) q.field = kFields[c.field];
    if (c.match >= 0 && c.match < 3) q.match = kMatches[c.match];
    if (c.machine >= 1 && c.machine <= static_cast<int>(machines_.size()))
        q.machineId = machines_[static_cast<std::size_t>(c.machine - 1)].info.machineId();
    if (c.from) q.from = dayKey(*c.from, false);
    if (c.to) q.to = dayKey(*c.to, true);
    // A job of 0 ("All jobs"), or any index past the list, leaves jobKind unset.
    if (c.job >= 1 && c.job <= static_cast<int>(std::size(kJobKinds)))
        q.jobKind = kJobKinds[c.job - 1];
    if (c.result == 1) q.result = DriveQuery::Result::Pass;
    if (c.result == 2) q.result = DriveQuery::Result::Fail;
    // Only the newest kShownHits hits come back, while the result's total still counts all of
    // them.
    q.limit = kShownHits;
    return q;
}

void DriveFinder::setResult(DriveSearchResult result) {
    // Replacing the result makes any reference from hit() taken earlier invalid.
    result_ = std::move(result);
}

std::string DriveFinder::cell(int column, int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const DriveHit& h = hit(row);
    switch (column) {
        case kDate:
            return driveindex::dateText(h.at);
        case kMachine:
            // A hit of the site's archive names the station that stored it.
            return h.station.empty() ? machineText(h.machineId)
                                     : h.station + ": " + machineText(h.machineId);
        case kPort:
            return cformat("%d", h.port);
        case kJob:
            return driveindex::jobText(h);
        case kResult:
            return driveindex::resultText(h);
        case kModel:
            return h.model;
        case kVersion:
            return h.firmware;
        case kSerialNo:
            return h.serial;
        case kCapacity:
            return capacityText(h);
        case kSpent:
            return spentText(h.spentMs);
        default:
            return {};
    }
}

std::string DriveFinder::tip(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const DriveHit& h = hit(row);
    // Shown numbers are 1-based and padded to seven digits, with the stored number beside them: 41
    // reads "Record 0000042 (LOG No.41)".
    std::string t = cformat("Record %07u (LOG No.%u)", h.number + 1, h.number);
    // A record without source text, such as a non-copy job, gets no Source line.
    if (!h.sourceSerial.empty() || !h.sourceModel.empty())
        t += "\nSource: " + h.sourceModel + " " + h.sourceFirmware + " " + h.sourceSerial;
    return t;
}

std::string DriveFinder::countText() const {
    // The error of a failed search takes the place of the count.
    if (!result_.ok) return "Search FAIL: " + result_.error;
    return foundText(result_.total, result_.hits.size());
}

std::string capacityText(const DriveHit& h) {
    // A sector size of 0 marks a record without a drive.
    return h.sectorSize == 0 ? std::string("(NULL)")
                             : sizeText(h.capacity, static_cast<std::uint16_t>(h.sectorSize));
}

std::string foundText(std::int64_t total, std::size_t shown) {
    if (total <= 0) return "No drive found";
    if (total == 1) return "1 record found";
    std::string t = cformat("%lld records found", static_cast<long long>(total));
    // For example, a total of 1500 with 1000 shown reads "1500 records found, the newest 1000
    // shown". A total of zero or less reads "No drive found".
    if (total > static_cast<std::int64_t>(shown)) t += cformat(", the newest %zu shown", shown);
    return t;
}

std::string DriveFinder::copyText(const std::vector<int>& rows) const {
    // The heading line is always written, even for no rows. Rows out of range are dropped, and a
    // row given twice is written twice.
    std::string out;
    const auto line = [&](auto cellOf) {
        for (int c = 0; c < kColumns; ++c) {
            if (c > 0) out += '\t';
            // A tab or a line break inside a drive text would split the line.
            for (const char ch : cellOf(c))
                out += ch == '\t' || ch == '\n' || ch == '\r' ? ' ' : ch;
        }
        out += '\n';
    };
    // heading is wrapped in a std::string so that cellOf gives a string in both calls.
    line([](int c) { return std::string(heading(c)); });
    for (const int r : rows)
        if (r >= 0 && r < rowCount()) line([&](int c) { return cell(c, r); });
    return out;
}

std::string DriveFinder::details(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const DriveHit& h = hit(row);
    std::string t;
    t += "Machine   : " + machineText(h.machineId) + "\n";
    t += cformat("Record    : %07u (LOG No.%u)\n", h.number + 1, h.number);
    t += "Date      : " + driveindex::dateText(h.at) + "\n";
    t += "Job       : " + driveindex::jobText(h) + "\n";
    t += cformat("Port      : %d\n", h.port);
    t += cformat("Result    : %s (%u)\n", driveindex::resultText(h),
                 static_cast<unsigned>(h.result));
    t += "Model     : " + h.model + "\n";
    t += "Version   : " + h.firmware + "\n";
    t += "Serial No.: " + h.serial + "\n";
    // Capacity and spent time go through cell so that they read exactly as in the table.
    t += "Capacity  : " + cell(kCapacity, row) + "\n";
    t += "Spent     : " + cell(kSpent, row) + "\n";
    if (!h.sourceSerial.empty() || !h.sourceModel.empty())
        t += "Source    : " + h.sourceModel + " " + h.sourceFirmware + " " + h.sourceSerial + "\n";
    return t;
}

std::string indexStatusText(bool open, bool synchronizing, std::uint64_t done, std::uint64_t total,
                            const std::string& error) {
    // A closed index comes first, then a running synchronization, then a remaining error.
    if (!open) return "Drive index not available" + (error.empty() ? std::string() : ": " + error);
    if (synchronizing) {
        // A total of 0 while synchronizing means the records have not been counted yet.
        if (total == 0) return "Drive index: checking the log databases";
        return cformat("Drive index: bringing in the log databases, %llu of %llu records",
                       static_cast<unsigned long long>(done),
                       static_cast<unsigned long long>(total));
    }
    if (!error.empty()) return "Drive index: " + error;
    return {};
}

}  // namespace mx40d
