#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/DriveIndex.h"
#include "protocol/MachineInfo.h"
#include "store/LogRecord.h"

// The Find Drive window as state: the search its controls make, the rows of its results
// table, its count line, the lines it copies and what a hit opens. The window renders these
// and turns typing and clicks into calls.
namespace mx40d {

// A machine of the station, as the registry knows it.
struct StationMachine {
    std::string name;  // as the machine table shows it
    MachineInfo info;
    std::filesystem::path database;  // its log database
};

class DriveFinder {
  public:
    enum Column : int {
        kDate = 0,
        kMachine,
        kPort,
        kJob,
        kResult,
        kModel,
        kVersion,
        kSerialNo,
        kCapacity,
        kSpent,
        kColumns
    };
    static const char* heading(int column);

    // The choices of the window's lists, in order.
    static const std::vector<std::string>& fieldChoices();   // what the text is looked for in
    static const std::vector<std::string>& matchChoices();   // how it matches
    static const std::vector<std::string>& jobChoices();     // "All jobs", then each kind
    static const std::vector<std::string>& resultChoices();  // "All results", "PASS", "FAIL"

    // What the window's controls hold.
    struct Choices {
        std::string text;
        int field = 0;
        int match = 0;
        int machine = 0;  // 0: every machine; i: machines()[i - 1]
        std::optional<CalendarDate> from, to;
        int job = 0;
        int result = 0;
    };
    // The newest hits a search gives.
    static constexpr int kShownHits = 1000;

    void setMachines(std::vector<StationMachine> machines) { machines_ = std::move(machines); }
    const std::vector<StationMachine>& machines() const { return machines_; }
    // "All machines", then "name (ID)" of each machine.
    std::vector<std::string> machineChoices() const;
    // The machine of a hit, when the station knows it.
    const StationMachine* machine(const std::string& machineId) const;
    // "name (ID)", or the ID of a machine the station no longer knows.
    std::string machineText(const std::string& machineId) const;

    // The search the controls ask for.
    DriveQuery query(const Choices& choices) const;

    // The answer to the last search.
    void setResult(DriveSearchResult result);
    const DriveSearchResult& result() const { return result_; }
    int rowCount() const { return static_cast<int>(result_.hits.size()); }
    const DriveHit& hit(int row) const { return result_.hits[static_cast<std::size_t>(row)]; }
    std::string cell(int column, int row) const;
    // A row's tooltip: its copy job's source drive, and the record's number.
    std::string tip(int row) const;
    // "No drive found", "1 record found", "%lld records found" and, when not all are shown,
    // ", the newest %d shown"; the error of a search that failed.
    std::string countText() const;
    // The rows given (their heading first) as lines of tab-separated cells, LF-ended.
    std::string copyText(const std::vector<int>& rows) const;
    // What a record that the log report does not show (a failed erase) reads like.
    std::string details(int row) const;

  private:
    std::vector<StationMachine> machines_;
    DriveSearchResult result_;
};

// A hit's capacity as the log list shows it: "(NULL)" for a record without a drive.
std::string capacityText(const DriveHit& hit);

// How many records a search found and how many of them are shown: "No drive found", "1 record
// found", "%lld records found" and, when not all are shown, ", the newest %zu shown".
std::string foundText(std::int64_t total, std::size_t shown);

// The drive index as a line: "Drive index: ..." while it is built, when it cannot be used,
// or when its last request failed (records it could not add yet, a full disk); empty when
// all is well.
std::string indexStatusText(bool open, bool synchronizing, std::uint64_t done, std::uint64_t total,
                            const std::string& error);

}  // namespace mx40d
