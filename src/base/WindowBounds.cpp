/*
 * Saves and restores a window's place for one machine. readWindowBounds matches the machine ID
 * against the first word of line one and passes line two to parseWindowBounds, which takes four
 * decimal numbers within set limits. writeWindowBounds writes both lines through writeWholeFile,
 * so a reader sees the old file or the new one.
 */
#include "base/WindowBounds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/Text.h"
#include "base/WholeFile.h"

namespace mx40d {

std::optional<WindowBounds> parseWindowBounds(const char* line) {
    // Positions must lie strictly between -100000 and 100000, and sizes between 1 and 99999: "10
    // 20 0 300" fails because its width is 0.
    constexpr long kFar = 100000;
    long v[4] = {};
    const char* p = line;
    for (long& n : v) {
        char* end = nullptr;
        errno = 0;
        // strtol skips leading blanks, so the blanks between and after the numbers are accepted;
        // anything after the fourth number is ignored.
        n = std::strtol(p, &end, 10);
        // end == p means no digits were found here; ERANGE means the number does not fit in a
        // long.
        if (end == p || errno == ERANGE) return std::nullopt;
        p = end;
    }
    const bool plausible = v[0] > -kFar && v[0] < kFar && v[1] > -kFar && v[1] < kFar && v[2] > 0 &&
                           v[2] < kFar && v[3] > 0 && v[3] < kFar;
    if (!plausible) return std::nullopt;
    return WindowBounds{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                        static_cast<int>(v[3])};
}

std::optional<WindowBounds> readWindowBounds(const std::filesystem::path& path,
                                             const std::string& machineId) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return std::nullopt;
    char line[1024];
    char word[1024] = {};
    std::optional<WindowBounds> bounds;
    // %s stops at the first blank, so only the ID's first word is compared, and an ID holding a
    // blank never matches.
    if (std::fgets(line, sizeof line, f) != nullptr && std::sscanf(line, "%1023s", word) == 1 &&
        machineId == word && std::fgets(line, sizeof line, f) != nullptr)
        bounds = parseWindowBounds(line);
    std::fclose(f);
    return bounds;
}

bool writeWindowBounds(const std::filesystem::path& path, const std::string& machineId,
                       const WindowBounds& b) {
    return writeWholeFile(
        path, cformat("%s \n%d %d %d %d \n", machineId.c_str(), b.top, b.left, b.width, b.height));
}

}  // namespace mx40d
