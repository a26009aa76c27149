#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The station's own details (who runs it, where) and the log of who was on duty when, both in
// the work folder. Certificates name the organisation, the station's location and the person
// on duty when a job ended; the window edits them.
//
// The details file holds one "key=value" line per field, 8-bit text as typed, a line break,
// a backslash or a tab in a value written as \n, \\ or \t. The duty log holds one line per
// change of the operator on duty, "YYYY-MM-DD hh:mm:ss" of the change, then the name, the
// title and the contact, separated by tabs and escaped the same way; lines are only ever
// appended.
namespace mx40d {

namespace stationfiles {
inline constexpr const char* kDetailsFile = "ORVANE_MX40D.STATION";
inline constexpr const char* kDutyLogFile = "ORVANE_MX40D.DUTY";
}  // namespace stationfiles

struct OperatorOnDuty {
    std::string name, title, contact;
    bool operator==(const OperatorOnDuty&) const = default;
};

struct StationDetails {
    std::string organisation;
    std::string location;
    OperatorOnDuty onDuty;
    // The site's archive: a libpq connection string or "service=NAME" (a password stays in
    // libpq's own password file); empty for none. And the station's name there (empty: the
    // computer's host name).
    std::string archive;
    std::string stationName;
    // Notices on the desktop when a job ends or a drive fails; kept as "notices=off" when
    // turned off, so a file without the line has them on.
    bool desktopNotices = true;
    bool operator==(const StationDetails&) const = default;
};

// The details in `workFolder`: empty ones when the file is missing; none when it cannot be
// read (`error` says why).
std::optional<StationDetails> readStationDetails(const std::filesystem::path& workFolder,
                                                 std::string& error);
// Writes the details whole (or leaves the file as it was and says why).
bool writeStationDetails(const std::filesystem::path& workFolder, const StationDetails& details,
                         std::string& error);

struct DutyEntry {
    std::int64_t from = 0;  // YYYYMMDDhhmmss, local time
    OperatorOnDuty person;
    bool operator==(const DutyEntry&) const = default;
};

// Appends one change of the operator on duty to the duty log, on the disk before it returns.
bool appendDuty(const std::filesystem::path& workFolder, const DutyEntry& entry,
                std::string& error);
// The duty log, in the order written; a line that cannot be read is skipped and counted.
struct DutyLog {
    std::vector<DutyEntry> entries;
    int unreadableLines = 0;
    // Who was on duty at `at` (YYYYMMDDhhmmss): the latest change at or before it, none before
    // the first.
    std::optional<OperatorOnDuty> onDutyAt(std::int64_t at) const;
};
std::optional<DutyLog> readDutyLog(const std::filesystem::path& workFolder, std::string& error);

// Stores the details, and appends the operator on duty to the duty log when it changed since
// the last entry, at `now` (YYYYMMDDhhmmss).
bool saveStationDetails(const std::filesystem::path& workFolder, const StationDetails& details,
                        std::int64_t now, std::string& error);

namespace station {
// A value as the files hold it, and back.
std::string escape(std::string_view text);
std::string unescape(std::string_view text);
}  // namespace station

}  // namespace mx40d
