/*
 * Tests MachineTable, the grid of machines: its heading row, the text each column takes from a
 * MachineInfo, and its cap of twenty rows. Each case builds a fresh table, adds rows through
 * addMachineRow and reads them back with cell(column, row), where grid row 0 is the heading.
 */
#include "shell/MachineTable.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/HubFixture.h"

namespace mx40d {
namespace {

using testing::machine;

TEST(MachineTable, HeadingAndGridSize) {
    MachineTable t;
    t.setHeading();
    const char* heading[] = {" ", "Machine", "Port", "Status", "Log Count"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(t.cell(c, 0), heading[c]);
    // The grid keeps six rows even with no machine in it, while rowCount counts only machine rows.
    EXPECT_EQ(t.gridRowCount(), 6);
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(MachineTable::kColumnWidths[1], 267);
}

TEST(MachineTable, RowTexts) {
    struct Case {
        const char* name;
        std::string nick;
        std::uint8_t logs;
        int stored, start, next;
        const char* column1;
        const char* column4;
    };
    // Worked case: stored 5, start 10, next 20 gives "6/30", that is one past the stored number,
    // then start plus next; only a log flag of 1 shows a count.
    const Case cases[] = {
        {"nickname shown", "Line 3", 1, 5, 10, 20, "Line 3", "6/30"},
        {"model without nickname", "", 1, 5, 10, 20, "MX-4000", "6/30"},
        {"nothing on the machine", "", 1, 7, 10, 0, "MX-4000", "7/0"},
        {"nothing stored", "", 1, 0, 0, 12, "MX-4000", "0/12"},
        {"no log support", "", 0, 5, 10, 20, "MX-4000", ""},
        {"other log flag", "", 2, 5, 10, 20, "MX-4000", ""},
        // Numbers a damaged registry or a strange machine gives: summed without overflow.
        {"the largest numbers", "", 1, INT32_MAX, INT32_MAX, 5, "MX-4000", "2147483648/2147483652"},
        {"negative numbers", "", 1, -1, INT32_MIN, -1, "MX-4000", "0/-2147483649"},
    };
    for (const Case& c : cases) {
        MachineTable t;
        MachineInfo m = machine("ID");
        m.setNickName(c.nick);
        m.set_support_LogRecord(c.logs);
        m.setLastStoredLogNo(c.stored);
        m.set_Machine_LOG_startNo(c.start);
        m.set_Machine_LOG_nextNewNo(c.next);
        m.setMaxDeviceQty(24);
        ASSERT_EQ(t.addMachineRow(m), 0) << c.name;
        EXPECT_EQ(t.cell(0, 1), "  1") << c.name;
        EXPECT_EQ(t.cell(1, 1), c.column1) << c.name;
        EXPECT_EQ(t.cell(2, 1), "24") << c.name;
        EXPECT_EQ(t.cell(3, 1), "OFF Line") << c.name;
        EXPECT_EQ(t.cell(4, 1), c.column4) << c.name;
    }
    // The count a new record brings (event 31), with the largest numbers.
    MachineInfo m = machine("ID");
    m.setLastStoredLogNo(INT32_MAX);
    m.set_Machine_LOG_startNo(INT32_MAX);
    m.set_Machine_LOG_nextNewNo(INT32_MAX);
    // 2147483647 + 1 = 2147483648 and 2147483647 + 2147483647 = 4294967294, so the sums are made
    // wider than 32 bits.
    EXPECT_EQ(MachineTable::logCountText(m), "2147483648/4294967294");
}

TEST(MachineTable, RowsOnlyGrowAndStopAtTwenty) {
    MachineTable t;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(t.addMachineRow(machine("M")), i);
        EXPECT_EQ(t.cell(0, i + 1), "  " + std::to_string(i + 1));
        EXPECT_EQ(t.gridRowCount(), std::max(6, i + 2));
    }
    // The twenty-first row is refused with -1 and the table stays at twenty.
    EXPECT_EQ(t.addMachineRow(machine("M")), -1);
    EXPECT_EQ(t.rowCount(), 20);
    // setMachineCell counts machine rows from 0, so machine row 19 is grid row 20 and index 20 is
    // past the last row.
    t.setMachineCell(20, 3, "ON Line");  // no such row
    t.setMachineCell(19, 3, "ON Line");
    EXPECT_EQ(t.cell(3, 20), "ON Line");
    EXPECT_EQ(t.cell(3, 21), "");
    // A column past the five reads as empty.
    EXPECT_EQ(t.cell(5, 1), "");
}

}  // namespace
}  // namespace mx40d
