#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/SimConfig.h"
#include "store/LogRecord.h"

// A simulated machine's job log: numbered records, the oldest going when the log is full, the
// records it refuses to serve, and the made-up history it starts with.
namespace mx40d::sim {

class SimLog {
  public:
    explicit SimLog(const SimMachineConfig& config);

    std::uint32_t startNo() const { return start_; }
    std::uint32_t qty() const { return static_cast<std::uint32_t>(records_.size()); }
    // The record with this number, or nullptr when the log does not hold it.
    const LogRecord* record(std::uint32_t number) const;
    // Whether the machine serves this record when asked: it holds it and does not refuse it.
    bool serves(std::uint32_t number) const;
    // Appends a record, numbering it as the next one.
    void append(LogRecord record);
    // Empties the log and restarts its counter at `startNo`.
    void reset(std::uint32_t startNo);
    void refuse(std::uint32_t number, bool refuse);

    // Made-up history: jobs of one record a port, an hour apart, the newest an hour before
    // `now`, drawn with `rng`. Returns the number of jobs it made.
    int prefill(int records, const LocalTime& now, std::uint64_t& rng);

  private:
    const SimMachineConfig& config_;
    std::deque<LogRecord> records_;
    std::uint32_t start_ = 1;
    std::vector<std::uint32_t> refused_;
};

// The six-byte date of a record made at `t`.
LogDate logDate(const LocalTime& t);

}  // namespace mx40d::sim
