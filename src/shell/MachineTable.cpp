/*
 * Holds the text of the machine list grid: grid row 0 carries the column headings, and the machine
 * added n-th fills grid row n. The zero-based machine index i that setMachineCell takes therefore
 * lives at grid row i+1. Each change bumps revision_, so a reader can tell when to redraw.
 */
#include "shell/MachineTable.h"

#include <algorithm>

#include "base/Text.h"

namespace mx40d {

namespace {
const std::string kEmpty;
}

MachineTable::MachineTable() = default;

void MachineTable::setHeading() {
    cells_[0] = {" ", "Machine", "Port", "Status", "Log Count"};
    ++revision_;
}

int MachineTable::addMachineRow(const MachineInfo& record) {
    // A full table changes nothing and answers -1.
    if (rowCount_ >= kMaxRows) return -1;
    ++revision_;
    ++rowCount_;
    // Never shrinks: it counts the heading plus the rows added.
    gridRowCount_ = std::max(gridRowCount_, rowCount_ + 1);
    auto& row = cells_[static_cast<std::size_t>(rowCount_)];
    row[kNumber] = cformat("  %d", rowCount_);
    row[kName] = displayName(record);
    row[kPorts] = cformat("%d", record.maxDeviceQty());
    row[kStatus] = "OFF Line";
    row[kLogCount].clear();
    if (record.support_LogRecord() == 1) {
        // In 64 bits: numbers a registry or a machine gives never overflow in the sum.
        const long long stored = record.lastStoredLogNo();
        const long long total =
            static_cast<long long>(record.Machine_LOG_startNo()) + record.Machine_LOG_nextNewNo();
        // Example: stored 103, start 100, next 5 gives "104/105"; next 0 gives "103/0"; stored 0
        // gives "0/105".
        if (record.Machine_LOG_nextNewNo() == 0) {
            row[kLogCount] = cformat("%lld/0", stored);
        } else if (stored == 0) {
            row[kLogCount] = cformat("0/%lld", total);
        } else {
            row[kLogCount] = cformat("%lld/%lld", stored + 1, total);
        }
    }
    // The zero-based machine index, one less than its grid row.
    return rowCount_ - 1;
}

const std::string& MachineTable::cell(int column, int gridRow) const {
    // gridRow may equal rowCount_ because row 0 is the heading; out of range gives a static
    // string, so the returned reference stays valid.
    if (column < 0 || column >= kColumns || gridRow < 0 || gridRow > rowCount_) return kEmpty;
    return cells_[static_cast<std::size_t>(gridRow)][static_cast<std::size_t>(column)];
}

void MachineTable::setMachineCell(int row, int column, const std::string& text) {
    if (row < 0 || row >= rowCount_ || column < 0 || column >= kColumns) return;
    ++revision_;
    cells_[static_cast<std::size_t>(row + 1)][static_cast<std::size_t>(column)] = text;
}

std::string MachineTable::logCountText(const MachineInfo& record) {
    return cformat(
        "%lld/%lld", static_cast<long long>(record.lastStoredLogNo()) + 1,
        static_cast<long long>(record.Machine_LOG_startNo()) + record.Machine_LOG_nextNewNo());
}

std::string MachineTable::displayName(const MachineInfo& record) {
    std::string name = record.nickName();
    return name.empty() ? record.modelName() : name;
}

}  // namespace mx40d
