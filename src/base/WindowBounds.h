#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The small files in which a window keeps its place: a first line naming what the bounds
// belong to, then "top left width height" as decimal numbers, each followed by a blank.
namespace mx40d {

struct WindowBounds {
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowBounds&) const = default;
};

// Four numbers as "%d %d %d %d" reads them from `line`, but only values a window can have:
// a hostile file never reaches the window system with sizes of billions.
std::optional<WindowBounds> parseWindowBounds(const char* line);

// A machine's window file: line 1 is the machine ID and a blank, line 2 the bounds. Nothing
// when the file is missing or unreadable, when the first word of line 1 is not exactly
// `machineId` (so an ID holding a blank never matches), or when line 2 is not four numbers.
std::optional<WindowBounds> readWindowBounds(const std::filesystem::path& path,
                                             const std::string& machineId);
// Writes "<machineId> \n" and "<top> <left> <width> <height> \n", whole or not at all.
bool writeWindowBounds(const std::filesystem::path& path, const std::string& machineId,
                       const WindowBounds& bounds);

}  // namespace mx40d
