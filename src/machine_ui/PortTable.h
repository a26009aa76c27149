#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/DriveIndex.h"
#include "protocol/Commands.h"
#include "protocol/DeviceRecords.h"

namespace mx40d {

// A drive the station has handled before, as a port row marks it: one with a failed job in
// its history, or one already erased. The tip names the date, machine, job and result of the
// last such job (each on a line of its own when the drive has both).
struct DriveMark {
    enum class Kind { None, FailedBefore, ErasedBefore };
    Kind kind = Kind::None;
    std::string tip;
    bool operator==(const DriveMark&) const = default;
};
DriveMark driveMark(const DriveHistory& history);

// Asks the drive index for the history of the drive whose serial has `serialKey`; the answer
// may come later and on another thread (nothing when the index cannot tell).
using DriveHistoryLookup = std::function<void(
    const std::string& serialKey, std::function<void(std::optional<DriveHistory>)> answer)>;

// A port as a tile of the machine window or a cell of the floor overview shows it: the texts
// of its row, the progress and speed as numbers, and a tone the colours follow.
struct PortGlance {
    enum class Tone {
        Empty,    // no drive known (the tile's cleared gray)
        Present,  // a drive is known, nothing runs on it
        Working,  // reading, writing, comparing or erasing
        Passed,   // the row shows "PASS"
        Failed    // the row shows "FAIL"
    };
    Tone tone = Tone::Empty;
    std::string state;     // the Status cell
    std::string speed;     // the Speed cell, without its leading blanks
    std::string capacity;  // the Capacity cell
    std::string model, version, serial;
    std::string result;    // "PASS", "FAIL" or empty
    double progress = -1;  // the percentage of the Progress cell; -1 when it shows none
    double speedMBps = 0;  // the Speed cell's number; 0 when it shows none
    bool operator==(const PortGlance&) const = default;
};
const char* toneName(PortGlance::Tone tone);

// The machine panel's port grid as state: one row per drive port, eight columns ("Port",
// "Status", "Progress", "Speed(MB/S)", "Capacity", "Model", "Version", "Serial No."), each
// cell's text and colour, fed with the machine's device records while a job runs. The widget
// only draws the rows `takeChangedRows` names.
class PortTable {
  public:
    static constexpr int kColumns = 8;
    static constexpr int kMaxPorts = 512;
    enum Column : int {
        kPort = 0,
        kStatus = 1,
        kProgress = 2,
        kSpeed = 3,
        kCapacity = 4,
        kModel = 5,
        kVersion = 6,
        kSerialNo = 7
    };
    enum class Colour { Normal, Pass, Fail };  // "PASS" green (0,128,0), "FAIL" red (255,0,0)

    static const char* heading(int column);

    // maxDeviceQty ports (at most 512) below the heading; column 0 " %02d".
    void setup(int ports);
    int ports() const { return ports_; }
    const std::string& cell(int column, int row) const;  // row 0 is the heading
    Colour colour(int column, int row) const;

    // The status block's job code, the job the row rules test.
    void setJob(int jobCode) { job_ = jobCode; }
    int job() const { return job_; }

    // Device records of one answer ("D" kind 0: 184-byte entries, "E" kind 1: 64-byte ones);
    // ignored whole when the machine is idle or the block reaches past the last port.
    void applyDeviceBlock(int currentJob, const DeviceBlockEvent& block);
    void clearPortTable();
    void refreshPortRow(int port);
    void refreshPortStatus(int port);

    const DeviceStatus& status(int port) const { return status_[static_cast<std::size_t>(port)]; }
    const DeviceInfo& info(int port) const { return info_[static_cast<std::size_t>(port)]; }

    // Counts every change of a row's cells or mark: the table's as a whole, and each row's
    // (counted from 1). Every reader keeps what it drew (PortRowsSeen).
    std::uint64_t revision() const { return revision_; }
    std::uint64_t rowRevision(int row) const {
        return row >= 0 && static_cast<std::size_t>(row) < rowRevisions_.size()
                   ? rowRevisions_[static_cast<std::size_t>(row)]
                   : 0;
    }

    // What port `port` (0-based) shows at a glance, from its row as the grid shows it.
    PortGlance glance(int port) const;
    // The results the rows show, and the ports at work.
    struct Counts {
        int passed = 0;
        int failed = 0;
        int working = 0;
        double speed = 0;  // MB/s of the ports at work, as their rows show it
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const;

    // ---- Drives seen before ----
    // The mark of a port row (counted from 1): none until the drive index has answered for
    // the serial the row shows. No cell's text changes for it.
    const DriveMark& mark(int row) const;
    // The serial keys (driveindex::liveSerialKey) of drives the rows show whose history is
    // to be asked for; each is given once per drive put in.
    std::vector<std::string> takeHistoryWanted();
    // The history of the drive whose serial has `serialKey`: every row showing it is marked
    // by it.
    void setDriveHistory(const std::string& serialKey, const std::optional<DriveHistory>& history);

    // The XML test report of the drives present: declaration, <TEST_REPORT>, a <Record> per
    // port with a drive, lines ended by CR LF, drive texts escaped.
    std::string testReport() const;
    // Writes it whole or not at all (a temporary file renamed over `path`). Nothing for an
    // empty path; false when it could not be written.
    bool writeTestReport(const std::filesystem::path& path) const;

  private:
    void set(int column, int port, std::string text);
    void serialShown(int port);

    int ports_ = 0;
    int job_ = 0;
    void touch(int row);

    std::vector<std::array<std::string, kColumns>> cells_;
    std::uint64_t revision_ = 0;
    std::vector<std::uint64_t> rowRevisions_;
    std::array<DeviceStatus, kMaxPorts> status_{};
    std::array<DeviceInfo, kMaxPorts> info_{};
    std::array<std::uint8_t, kMaxPorts> lastEraseResult_{};
    std::array<std::uint8_t, kMaxPorts> lastPortState_{};
    std::vector<std::string> serialKeys_;  // per port: the key of the serial shown
    std::vector<DriveMark> marks_;         // per row
    std::vector<std::string> wanted_;
};

// What one reader of a port table (the panel's grid, the machine window's tiles) has drawn:
// the rows changed since it last looked.
class PortRowsSeen {
  public:
    // Rows (counted from 1) that changed since the last call; every row at the first call or
    // after the table was set up again.
    std::vector<int> changed(const PortTable& table);

  private:
    std::vector<std::uint64_t> seen_;
};

// The panel's layout file "<dir>/<id>.mx4d-2.par": the upper panel's height, the grid's
// column widths and the test report's file.
struct PanelLayout {
    static constexpr int kDefaultHeight = 300;
    static constexpr std::array<int, 8> kDefaultWidths{50, 120, 180, 120, 125, 290, 100, 375};
    int panelHeight = kDefaultHeight;
    std::array<int, 20> columnWidths{50, 120, 180, 120, 125, 290, 100, 375};
    std::string outputFile;
};
// A file of another machine, or any damaged one, gives what it can and the defaults for the
// rest; a column count above 20 keeps every width (and the output file) at its default.
PanelLayout readPanelLayout(const std::filesystem::path& path, const std::string& machineId);
bool writePanelLayout(const std::filesystem::path& path, const std::string& machineId,
                      int panelHeight, const std::vector<int>& columnWidths,
                      const std::string& outputFile);

}  // namespace mx40d
