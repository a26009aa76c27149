/*
 * Turns job codes, port states, sector counts and timings into display text. A flag set from the
 * OEM code picks which of two name tables names the erase jobs 5..9. Both tables are built at
 * compile time from the job table, and jobName reads the active one for basic erase jobs.
 */
#include "protocol/Names.h"

#include "base/Text.h"
#include "protocol/Jobs.h"

namespace mx40d {

namespace {

bool gOverwriteNaming = false;

// The names of codes 5 to 9, in the table's two namings.
struct EraseNames {
    const char* names[5];
};
// Slot i holds the name of code kJobQuickErase + i, the same index that jobName uses.
constexpr EraseNames eraseNamesOf(bool overwrite) {
    EraseNames n{};
    for (int code = kJobQuickErase; code <= kJobErase7Pass; ++code)
        n.names[code - kJobQuickErase] =
            overwrite ? findJob(code)->overwriteName : findJob(code)->name;
    return n;
}
constexpr EraseNames kEraseNames = eraseNamesOf(false);
constexpr EraseNames kOverwriteNames = eraseNamesOf(true);

}  // namespace

void setOemCode(const std::string& oemCode) {
    gOverwriteNaming = oemCode == kOverwriteOemCode;
}
bool overwriteNaming() {
    return gOverwriteNaming;
}
const char* const* eraseJobNames() {
    return gOverwriteNaming ? kOverwriteNames.names : kEraseNames.names;
}

std::string jobName(std::int32_t jobCode) {
    const JobEntry* j = findJob(jobCode);
    // Codes missing from the job table come back as their number; for example, 42 gives "42".
    if (j == nullptr) return cformat("%d", jobCode);
    if (isBasicEraseJob(jobCode)) return eraseJobNames()[jobCode - kJobQuickErase];
    return j->name;
}

std::string portStateName(std::uint8_t state) {
    static const char* const kNames[kPortStopMotor + 1] = {
        " ",     " ",       "TURNING ON", "READY",          "READ",
        "WRITE", "COMPARE", "ERASE",      "SECURITY ERASE", "STOP MOTOR"};
    // States 0 and 1 both show as a blank. Any state above kPortStopMotor shows its number.
    if (state <= kPortStopMotor) return kNames[state];
    return cformat("%d", state);
}

std::string sizeText(std::uint64_t sectorCount, std::uint16_t sectorSize) {
    if (sectorSize == 0) return {};
    const double bytes = static_cast<double>(sectorCount * sectorSize);
    constexpr double kGiB = 1073741824.0;
    constexpr double kMiB = 1048576.0;
    // 1 TiB (2^31 sectors of 512 bytes) gives "1024GB". Below 10000 MiB the size is shown in MB,
    // so 1 GiB gives "1024MB".
    if (bytes >= 107374182400.0) return cformat("%.0fGB", bytes / kGiB);
    if (bytes >= 10485760000.0) return cformat("%.1fGB", bytes / kGiB);
    return cformat("%.0fMB", bytes / kMiB);
}

std::string speedText(std::uint32_t measuringTime, std::uint32_t sectorCount,
                      std::uint16_t sectorSize) {
    if (measuringTime == 0 || sectorSize == 0) return {};
    // For example, 2048 sectors of 512 bytes with measuringTime 1000000 gives 1.00.
    const float speed =
        static_cast<float>((1000000.0 / measuringTime) * sectorCount / (1048576.0 / sectorSize));
    const double v = speed;
    if (v < 1) return cformat("    %.2f", v);
    if (v < 10) return cformat("   %.2f", v);
    if (v < 100) return cformat("  %.2f", v);
    return cformat(" %.2f", v);
}

}  // namespace mx40d
