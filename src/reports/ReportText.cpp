/*
 * Formats the report's pieces: the header, a duplicator's job block with its port lines, an
 * eraser's clear record and a log list line, plus the size and date arithmetic they share. Job
 * blocks come from one template over a record accessor, so an array and a vector of pointers give
 * the same bytes. appendJobBlock and appendPortLine write onto the end of the caller's string.
 * Dates are byte fields moved forward by whole seconds. Sizes turn a sector count and a sector
 * size into KB, MB or GB with one truncated decimal.
 */
#include "reports/ReportText.h"

#include <algorithm>

#include "base/Text.h"
#include "protocol/Jobs.h"
#include "protocol/MachineInfo.h"
#include "protocol/Names.h"
#include "reports/Appenders.h"

namespace mx40d {

using appenders::left;
using appenders::number;

namespace {

// Ends the header and every job block. The PDF writer starts a new page at lines beginning with
// ten '='.
const std::string kSeparator = std::string(155, '=') + "\r\n";

// Widens a byte so it matches %u in cformat; ull does the same for %llu.
unsigned u(std::uint8_t v) {
    return v;
}

std::string dateText(const LogDate& d) {
    std::string out;
    appenders::dateTime(out, d);
    return out;
}

unsigned long long ull(std::uint64_t v) {
    return v;
}

}  // namespace

// perMiB is the number of sectors per MiB. With sectorSize 512, perMiB is 2048: 1000 sectors give
// 1000*512/1024 = "500KB", and 3000 sectors give mib 1, then 952*10/2048 = 4, so "1.4MB". From
// 10000 MiB on, mib >> 10 gives the GB part and (mib % 1024)/103 a tenth from 0 to 9, so 20480 MiB
// shows as "20.0GB".
void appendSizeText(std::string& out, std::uint64_t sectorCount, std::uint16_t sectorSize) {
    if (sectorSize == 0) {
        out += ' ';
        return;
    }
    const std::uint64_t perMiB = 1048576u / sectorSize;
    const std::uint64_t mib = sectorCount / perMiB;
    if (mib == 0) {
        number(out, sectorCount * sectorSize / 1024);
        out += "KB";
    } else if (mib < 10000) {
        number(out, mib);
        out += '.';
        number(out, (sectorCount % perMiB) * 10 / perMiB);
        out += "MB";
    } else {
        number(out, mib >> 10);
        out += '.';
        number(out, (mib % 1024) / 103);
        out += "GB";
    }
}

std::string format_SizeText(std::uint64_t sectorCount, std::uint16_t sectorSize) {
    std::string out;
    appendSizeText(out, sectorCount, sectorSize);
    return out;
}

bool isCopyJob(std::uint8_t jobCode) {
    return isCopyJobCode(jobCode);
}

// Unknown codes give kNullFunction. A known code's report name takes precedence over its general
// job name.
std::string reportJobName(std::uint8_t jobCode) {
    const JobEntry* j = findJob(jobCode);
    if (j == nullptr) return kNullFunction;
    return j->reportName != nullptr ? j->reportName : jobName(jobCode);
}

std::string format_ReportHeader(const MachineInfo& info, const CalendarDate& start,
                                const CalendarDate& end, const LocalTime& now) {
    // A weekday or month out of range falls back to index 0, so the name tables are indexed only
    // within their bounds.
    const int wd = now.weekday >= 0 && now.weekday <= 6 ? now.weekday : 0;
    const int mo = now.month >= 1 && now.month <= 12 ? now.month - 1 : 0;
    std::string printDate =
        cformat("%s %s %02d %02d:%02d:%02d %d\n", kWeekdayNames[wd], kMonthNames[mo], now.day,
                now.hour, now.minute, now.second, now.year);
    std::string version = info.version();
    std::string out = "\r\n";
    out += cformat(" Print Date     : %s\r\n\r\n", printDate.c_str());
    out += cformat(" Machine Name   : %s\r\n", info.nickName().c_str());
    out += cformat(" Machine Model  : %s\r\n", info.modelName().c_str());
    // Drops the version's first character; a version of one character or none shows empty.
    out += cformat(" Machine Version: %s\r\n", version.size() > 1 ? version.c_str() + 1 : "");
    out += cformat(" Machine ID     : %s\r\n", info.machineId().c_str());
    out += cformat(" Port Quantity  : %d\r\n", info.maxDeviceQty());
    out += "\r\n";
    out += cformat("   startNo Date : %d-%02d-%02d\r\n", start.year, start.month, start.day);
    out += cformat("     endNo Date : %d-%02d-%02d\r\n\r\n", end.year, end.month, end.day);
    out += kSeparator;
    return out;
}

// Consecutive records with equal jobGroupNo form one group, ending at `last`. Group numbers
// 7,7,9,7 give three groups [0,2), [2,3) and [3,4), so a number that returns later starts a new
// group. records[i - 1] is read only once a group exists, that is for i >= 1.
std::vector<JobGroup> groupJobs(const std::vector<LogRecord>& records) {
    std::vector<JobGroup> groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (groups.empty() || records[i].jobGroupNo() != records[i - 1].jobGroupNo())
            groups.push_back({i, i});
        groups.back().last = i + 1;
    }
    return groups;
}

// Compares year, month, day, hour, minute and second in that order, as unsigned bytes.
bool is_DateTime_earlier(const LogDate& a, const LogDate& b) {
    const std::uint8_t x[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const std::uint8_t y[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    return std::lexicographical_compare(x, x + 6, y, y + 6);
}

// Folds the seconds into the time of day, then steps the date forward once per whole day in t. The
// leap test uses the starting year. For example, 23:59:30 plus 45 seconds gives t = 86415, which
// becomes 00:00:15 one day later; on 28 February of a year divisible by 4, that day is the 29th.
void add_Seconds_to_DateTime(LogDate& date, std::uint64_t seconds) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = date.year % 4 == 0;
    const std::uint64_t t =
        std::uint64_t{date.hour} * 3600 + std::uint64_t{date.minute} * 60 + date.second + seconds;
    date.hour = static_cast<std::uint8_t>((t / 3600) % 24);
    date.minute = static_cast<std::uint8_t>((t / 60) % 60);
    date.second = static_cast<std::uint8_t>(t % 60);
    for (std::uint64_t n = t / 86400; n > 0; --n) {
        // A month outside 1..12 (a damaged record) counts 31 days until it rolls over.
        int length = date.month >= 1 && date.month <= 12 ? kDays[date.month - 1] : 31;
        if (date.month == 2 && leap) length = 29;
        ++date.day;
        if (date.day > length) {
            date.day = 1;
            ++date.month;
            if (date.month > 12) {
                date.month = 1;
                ++date.year;
            }
        }
    }
}

// Rounds up to whole seconds: 1500 ms moves the date 2 seconds, and 0 ms leaves it unchanged.
LogDate get_end_DateTime_from_difference(const LogDate& start, std::uint64_t milliseconds) {
    LogDate end = start;
    add_Seconds_to_DateTime(end, (milliseconds + 999) / 1000);
    return end;
}

void appendPortLine(std::string& out, const LogRecord& r, ReportForm form) {
    out.append(11, ' ');
    out += "Port:";
    number(out, r.portNo(), 2);
    out += ",  ";
    appenders::dateTime(out, r.date());
    out += " (";
    number(out, r.spendMiniSecond() / 1000, 5, ' ');
    out += " seconds)[";
    left(out, r.modelView(), 40);
    out += "][";
    left(out, r.versionView(), 8);
    out += "][";
    left(out, r.serialNoView(), 20);
    out += ']';
    // The size column is padded to at least 20 characters. " 1.4MB(3000)" is 12 characters, so 8
    // blanks follow it.
    const std::size_t capacityAt = out.size();
    out += ' ';
    appendSizeText(out, r.jobCapacity(), r.sectorSize());
    out += '(';
    number(out, r.jobCapacity());
    out += ')';
    if (out.size() - capacityAt < 20) out.append(20 - (out.size() - capacityAt), ' ');
    // In the PDF form, the speed and power fields move to a second line indented by 56 blanks,
    // which keeps each line within the PDF writer's page width.
    if (form == ReportForm::Pdf) {
        out += "\r\n";
        out.append(56, ' ');
    }
    if (r.readSpeed() != 0) {
        out += "[Read Speed=";
        appendSizeText(out, r.readSpeed(), r.sectorSize());
        out += "/second]";
    }
    if (r.writeSpeed() != 0) {
        out += "[Write Speed=";
        appendSizeText(out, r.writeSpeed(), r.sectorSize());
        out += "/second]";
    }
    if (r.power_cycle() != 0) {
        out += " [power_on_hours=";
        number(out, r.power_on_hours());
        out += ", power_cycle=";
        number(out, r.power_cycle());
        out += ']';
    }
    out += "\r\n";
}

std::string format_PortLine(const LogRecord& r, ReportForm form) {
    std::string out;
    appendPortLine(out, r, form);
    return out;
}

namespace {

// `record(i)` yields the i-th record of the group. In a copy job, port 1 is the source: it is left
// out of the counts and the port lists, its last nonzero CRC is kept, and the block's start is the
// first record's date. Otherwise the start is the earliest record date, found from an all-0xFF
// sentinel.
template <class At>
void jobBlock(std::string& out, At record, std::size_t count, ReportForm form) {
    if (count == 0) return;
    const LogRecord& first = record(0);
    const std::uint8_t job = first.jobCode();
    const bool copy = isCopyJob(job);
    auto counted = [&](const LogRecord& r) { return !(copy && r.portNo() == 1); };

    int pass = 0, fail = 0;
    LogDate start{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint32_t crcLow = 0, crcHigh = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const LogRecord& r = record(i);
        if (counted(r)) (r.result() == 0 ? pass : fail)++;
        if (!copy && is_DateTime_earlier(r.date(), start)) start = r.date();
        if (copy && r.portNo() == 1 && (r.crc64Low() != 0 || r.crc64High() != 0)) {
            crcLow = r.crc64Low();
            crcHigh = r.crc64High();
        }
    }
    if (copy) start = first.date();
    LogDate end = record(count - 1).date();
    // The end is the last record's date plus its whole seconds plus one, so 2500 ms gives 3
    // seconds later.
    add_Seconds_to_DateTime(end, record(count - 1).spendMiniSecond() / 1000 + 1);

    // Written piece by piece onto the end of `out`: a report has a million of these lines.
    const auto line = [&out](std::string_view label, std::string_view value) {
        out += label;
        out += value;
        out += "\r\n";
    };
    const auto dateLine = [&out](std::string_view label, const LogDate& d) {
        out += label;
        appenders::dateTime(out, d);
        out += "\r\n";
    };
    // "%s(%llu sectors)" of a size.
    const auto sizeLine = [&out](std::string_view label, std::uint64_t sectors,
                                 std::uint16_t sectorSize) {
        out += label;
        appendSizeText(out, sectors, sectorSize);
        out += '(';
        number(out, sectors);
        out += " sectors)\r\n";
    };
    const auto countLine = [&out](std::string_view label, int n) {  // n counts records: >= 0
        out += label;
        number(out, static_cast<std::uint64_t>(n));
        out += "\r\n";
    };

    out += "Job: ";
    out += reportJobName(job);
    out += "\r\n\r\n";
    dateLine("     Time  Start: ", start);
    dateLine("             End: ", end);
    out += "\r\n";
    if (copy) {
        const std::uint16_t ss = first.sectorSize();
        // Only a group whose first record is the source port shows the source drive's model,
        // version, serial number and capacity. Other groups show just the data size.
        if (first.portNo() == 1) {
            line("     Source HDD Model : ", first.modelView());
            line("              Version : ", first.versionView());
            line("        Serial Number : ", first.serialNoView());
            sizeLine("             Capacity : ", first.jobCapacity(), ss);
            sizeLine("            Data Size : ", first.dataSize(), ss);
        } else {
            sizeLine("     Source Data Size : ", first.dataSize(), ss);
        }
        out += "            copy Area : ";
        switch (first.copyArea()) {
            case 0:
                out += "System and Files\r\n";
                break;
            case 1:
                out += "Partition\r\n";
                break;
            case 2:
                out += "Whole HDD\r\n";
                break;
            case 3:
                out += cformat("Percentage(%u%% to %u%%)\r\n", u(first.percentFrom()),
                               u(first.percentTo()));
                break;
            default:
                out += cformat("(%02Xh)\r\n", u(first.copyArea()));
                break;
        }
        // The CRC line appears only when both halves are nonzero, printed high half first.
        if (crcLow != 0 && crcHigh != 0)
            out += cformat("      CRC-64-ECMA-182 : %08X%08X\r\n", crcHigh, crcLow);
        out += "\r\n";
    }
    countLine("     Quantity  Total: ", pass + fail);
    countLine("                Pass: ", pass);
    countLine("                Fail: ", fail);
    out += "\r\n";
    // The pass records come first, then the fail records. A section whose count is 0 is left out,
    // header and all.
    for (int wantPass = 1; wantPass >= 0; --wantPass) {
        if ((wantPass ? pass : fail) == 0) continue;
        out += wantPass ? "     [Pass Record]\r\n" : "     [Fail Record]\r\n";
        for (std::size_t i = 0; i < count; ++i) {
            const LogRecord& r = record(i);
            if (counted(r) && (r.result() == 0) == (wantPass == 1)) appendPortLine(out, r, form);
        }
        out += "\r\n";
    }
    out += kSeparator;
    out += "\r\n";
}

}  // namespace

std::string format_JobBlock(const LogRecord* records, std::size_t count, ReportForm form) {
    std::string out;
    // A null array gives an empty string whatever count is.
    if (records == nullptr) return out;
    jobBlock(
        out, [records](std::size_t i) -> const LogRecord& { return records[i]; }, count, form);
    return out;
}

std::string format_JobBlock(const std::vector<const LogRecord*>& records, ReportForm form) {
    std::string out;
    appendJobBlock(out, records, form);
    return out;
}

void appendJobBlock(std::string& out, const std::vector<const LogRecord*>& records,
                    ReportForm form) {
    jobBlock(
        out, [&records](std::size_t i) -> const LogRecord& { return *records[i]; }, records.size(),
        form);
}

std::string format_ClearRecord(const LogRecord& r, const LocalTime& now) {
    std::string out = "\r\n    >>> HDD Clear Record <<<\r\n\n";
    out += "Action    : " + jobName(r.jobCode()) + "\r\n";
    out += cformat("Machine ID: %s.%05u.%05u.%05u.%05u\r\n", r.machineIdText().c_str(),
                   unsigned{r.idNumber1()}, unsigned{r.idNumber2()}, unsigned{r.idNumber3()},
                   unsigned{r.idNumber4()});
    out += cformat("Port      : %u\r\n\n", unsigned{r.portNo()});
    out += "[HDD Information]\r\n";
    out += "  Model     : " + r.model() + "\r\n";
    out += "  Version   : " + r.version() + "\r\n";
    out += "  Serial No.: " + r.serialNo() + "\r\n";
    // A record without drive information (sector size 0) has no capacity: it shows 0.0GB.
    float gib = 0.0f;
    // Divides the capacity by the sectors per GiB, which is 2097152 for 512-byte sectors. A sector
    // size of 0 leaves the capacity at 0.0GB.
    if (r.sectorSize() != 0)
        gib = static_cast<float>(r.capacity()) / static_cast<float>(1073741824u / r.sectorSize());
    out += cformat("  Capacity  : %.1fGB\r\n\n", static_cast<double>(gib));
    out += cformat("  Bad Sector: %u\r\n", r.badSectorQty());
    if (r.badSectorQty() != 0)
        out += cformat("  Start Addr: %llu\r\n", ull(r.firstBadSectorAddr()));
    out += "\n";
    out += "Start at " + dateText(r.date()) + "\r\n";
    out += "End   at " + dateText(get_end_DateTime_from_difference(r.date(), r.spendMiniSecond())) +
           "\r\n";
    out += "Elapsed Time:";
    // Milliseconds are rounded up to whole seconds. 90061000 ms gives 90061 s, shown as " 1 day
    // 01:01:01".
    std::uint64_t s = (std::uint64_t{r.spendMiniSecond()} + 999) / 1000;
    if (s >= 86400) {
        out += cformat(" %llu day", ull(s / 86400));
        s %= 86400;
    }
    out += cformat(" %02llu:%02llu:%02llu\r\n", ull(s / 3600), ull((s / 60) % 60), ull(s % 60));
    out += "\r\n\n\n\n" + std::string(40, '_') + "\r\n" + std::string(29, ' ') + "(Signature)\r\n";
    out += cformat("Print at %04d-%02d-%02d %02d:%02d:%02d\r\n", now.year, now.month, now.day,
                   now.hour, now.minute, now.second);
    out += std::string(10, '\n');
    return out;
}

std::string format_LogListLine(const LogRecord& r) {
    // The index is shown counted from 1, zero-padded to 7 digits. A custom-named job shows its own
    // name, in a column 16 wide for a duplicator and 25 wide otherwise.
    std::string out = cformat("%07llu ", ull(std::uint64_t{r.indexNo()} + 1)) + dateText(r.date());
    out += cformat("  %03u  ", unsigned{r.portNo()});
    std::string name = r.jobCode() == kJobCustomNamed ? r.customJobName() : jobName(r.jobCode());
    out += cformat(r.isDuplicator() ? "%-16s  " : "%-25s  ", name.c_str());
    out += r.result() == 0 ? "PASS     " : "FAIL     ";
    out += cformat(" Spent %05u seconds ", r.spendMiniSecond() / 1000);
    if (r.sectorSize() == 0)
        out += " (NULL) ";
    else
        out += cformat(" %-10s", sizeText(r.capacity(), r.sectorSize()).c_str());
    out += cformat(" %-30s %-8s %s", r.model().c_str(), r.version().c_str(), r.serialNo().c_str());
    return out;
}

}  // namespace mx40d
