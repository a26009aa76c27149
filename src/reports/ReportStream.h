#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "protocol/MachineInfo.h"
#include "reports/ReportText.h"
#include "store/LogRecord.h"

// The report text made piece by piece as the records are read: the header, then one job block
// (a duplicator's) or one clear record (an eraser's passed erase) at a time, each with its
// line break. Its pieces joined are the report generate_Report makes, byte for byte; a writer
// that takes them one by one never holds the whole report.
namespace mx40d {

class LogRecordSource;

class ReportStream {
  public:
    // The machine must keep a log and the range must not end before it starts: the caller
    // checks both first. Records are those of `records`, read once, in file order.
    ReportStream(LogRecordSource& records, const MachineInfo& info, const CalendarDate& start,
                 const CalendarDate& end, ReportForm form, const LocalTime& now);
    ~ReportStream();

    // Appends the next piece to `out`; false at the end of the report.
    bool next(std::string& out);
    // The places in the source (counted from 0, in reading order) of the records the last
    // piece shows: none for the header.
    const std::vector<std::uint64_t>& piecePlaces() const { return piecePlaces_; }
    // False when the records could not all be read.
    bool complete() const;

  private:
    LogRecordSource& records_;
    MachineInfo info_;
    CalendarDate start_;
    CalendarDate end_;
    ReportForm form_;
    LocalTime now_;
    bool headerDone_ = false;
    bool ended_ = false;
    std::vector<LogRecord> group_;  // the job group being gathered
    std::vector<std::uint64_t> groupPlaces_;
    std::vector<const LogRecord*> members_;
    std::uint64_t read_ = 0;  // records read from the source
    std::vector<std::uint64_t> piecePlaces_;
};

}  // namespace mx40d
