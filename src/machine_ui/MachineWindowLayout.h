#pragma once

#include <array>
#include <string>

#include "protocol/MachineInfo.h"

// What a machine's own window shows, decided without the window: the skeleton of its port
// grid, or for a machine of layout kind 1 a field of port tiles in columns of six; whether it
// has the LogData menu; its captions.
namespace mx40d {

class MachineWindowLayout {
  public:
    static constexpr int kGridColumns = 8;
    static constexpr std::array<const char*, kGridColumns> kGridHeadings{
        "Port", "Status", "Progress", "Speed", "Capacity", "Model", "Version", "Serial No."};
    static constexpr std::array<int, kGridColumns> kGridWidths{50,  130, 200, 150,
                                                               100, 250, 100, 250};
    static constexpr int kMaxPorts = 512;
    static constexpr int kTilesPerColumn = 6;
    static constexpr int kTileLayoutKind = 1;

    explicit MachineWindowLayout(const MachineInfo& info);

    // Tiles instead of the grid (and no splitter).
    bool tiles() const { return tiles_; }
    // Ports shown: maxDeviceQty, kept within 0 to 512.
    int ports() const { return ports_; }
    bool logMenu() const { return logMenu_; }

    // The grid: a heading row, then one row per port whose first cell is "  01", "  02", ...
    int gridRows() const { return ports_ + 1; }
    static std::string rowLabel(int port);

    // Tile i (0-based) shows port i + 1, in column i / 6 and row i % 6.
    struct TilePlace {
        int number;
        int left;
        int top;
    };
    static TilePlace tilePlace(int i);
    // "%02d" of the port number.
    static std::string tileNumber(int port);

    // The caption after a nickname change: "%s(%s)" of the nickname (even when empty) and
    // the version; the log window's caption "LogData (%s)" of the window's caption.
    static std::string nicknameCaption(const MachineInfo& info);
    static std::string logWindowCaption(const std::string& windowCaption);

  private:
    bool tiles_;
    int ports_;
    bool logMenu_;
};

}  // namespace mx40d
