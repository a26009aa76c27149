/*
 * Decides the window's shape from MachineInfo once, at construction, and formats row labels, tile
 * positions and captions with static helpers that need no instance.
 */
#include "machine_ui/MachineWindowLayout.h"

#include <algorithm>

#include "base/Text.h"

namespace mx40d {

// A negative or oversized maxDeviceQty still yields 0 to 512 ports.
MachineWindowLayout::MachineWindowLayout(const MachineInfo& info)
    : tiles_(info.layoutKind() == kTileLayoutKind),
      ports_(std::clamp<int>(info.maxDeviceQty(), 0, kMaxPorts)),
      logMenu_(info.support_LogRecord() == 1) {}

std::string MachineWindowLayout::rowLabel(int port) {
    return cformat("  %02d", port);
}

MachineWindowLayout::TilePlace MachineWindowLayout::tilePlace(int i) {
    // For example, i = 7 lands in column 1 and row 1: number 8, left 15 + 370 = 385, top 70 + 120
    // = 190.
    return TilePlace{i + 1, 15 + 370 * (i / kTilesPerColumn), 70 + 120 * (i % kTilesPerColumn)};
}

std::string MachineWindowLayout::tileNumber(int port) {
    return cformat("%02d", port);
}

std::string MachineWindowLayout::nicknameCaption(const MachineInfo& info) {
    return cformat("%s(%s)", info.nickName().c_str(), info.version().c_str());
}

std::string MachineWindowLayout::logWindowCaption(const std::string& windowCaption) {
    return cformat("LogData (%s)", windowCaption.c_str());
}

}  // namespace mx40d
