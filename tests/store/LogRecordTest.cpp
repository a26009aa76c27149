/*
 * Tests the 256-byte log record in its two layouts, chosen by the kind byte '3' for the duplicator
 * and '5' for the eraser. One hand-made duplicator image serves two purposes: it is the input the
 * accessors must decode, and it is the golden output the setters must rebuild, so reads and writes
 * are pinned to the same offsets and byte order. Further cases check the eraser offsets, text
 * fields that are clipped to their width, convert_LogRecord reversing only its listed fields, and
 * the inclusive day range check.
 */
#include "store/LogRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace mx40d {
namespace {

// A duplicator record laid out by hand, byte by byte, as the machine sends it.
std::vector<std::uint8_t> handMadeDuplicator() {
    // Bytes that put never touches stay zero, so the setter test also requires a fresh record to
    // hold zeros at every offset it does not set.
    std::vector<std::uint8_t> b(256, 0);
    // Writes the listed values into consecutive bytes from at, each cut to one byte, so multi-byte
    // numbers below appear most significant byte first.
    auto put = [&](std::size_t at, std::initializer_list<int> bytes) {
        for (int v : bytes)
            b[at++] = static_cast<std::uint8_t>(v);
    };
    put(0, {0x00, 0x01, 0x02, 0x03});  // indexNo
    // Bytes 28 and 29 have no named accessor here, so the setter test writes them through bytes()
    // directly.
    put(28, {0xAA, 0xBB});
    put(30, {3});           // copyArea
    put(40, {10, 90});      // percentFrom/To
    put(44, {0x00, 0x02});  // portNo
    put(46, {0x02, 0x00});  // sectorSize 512
    // The model field is 40 bytes wide and is padded with spaces on both sides, while the accessor
    // must return it with the padding trimmed.
    std::memcpy(&b[48], " WDC WD10EZEX                           ", 40);
    std::memcpy(&b[88], "01.01A01", 8);
    std::memcpy(&b[96], "  WD-1234           ", 20);
    // The value is big-endian: 0x74706DB0 = 116·2^24 + 112·2^16 + 109·2^8 + 176 = 1953525168.
    put(116, {0, 0, 0, 0, 0x74, 0x70, 0x6D, 0xB0});  // capacity 1953525168
    put(124, {0, 0, 0, 0, 0, 0, 0x10, 0x00});        // jobCapacity
    // The only nonzero byte is the fourth, giving 2^32, so this fails unless the upper half of the
    // 64-bit field is read.
    put(132, {0, 0, 0, 1, 0, 0, 0, 0});              // dataSize 2^32
    // The bytes are a two-digit year, month, day, hour, minute and second; fullYear turns 26 into
    // 2026.
    put(144, {26, 12, 10, 23, 59, 58});              // date
    // Byte 152 stays zero between the job code and the result.
    put(150, {7, 3, 0, 0x41});                       // group, job, -, result
    put(168, {0x00, 0x01, 0x86, 0xA0});              // readSpeed 100000
    put(172, {0x00, 0x00, 0x00, 0x64});              // writeSpeed 100
    std::memcpy(&b[188], "Nightly clone", 13);
    put(220, {0x00, 0x00, 0x30, 0x39});  // 12345 ms
    // Two 32-bit big-endian halves: the low one at 240 reads 0xDEADBEEF and the high one at 244
    // reads 0x01234567.
    put(240, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67});
    // Bytes 00 00 01 00 at 248 give a power cycle count of 256, and the next four bytes give 42
    // power-on hours.
    put(248, {0, 0, 1, 0, 0, 0, 0, 42});
    return b;
}

TEST(LogRecord, DuplicatorAccessorsReadTheStoredLayout) {
    auto bytes = handMadeDuplicator();
    // The record is built from kind '3' and the whole 256-byte image.
    LogRecord r('3', bytes.data(), bytes.size());
    EXPECT_EQ(r.indexNo(), 0x00010203u);
    EXPECT_EQ(r.copyArea(), 3);
    EXPECT_EQ(r.percentFrom(), 10);
    EXPECT_EQ(r.percentTo(), 90);
    EXPECT_EQ(r.portNo(), 2);
    EXPECT_EQ(r.sectorSize(), 512);
    EXPECT_EQ(r.model(), "WDC WD10EZEX");
    EXPECT_EQ(r.version(), "01.01A01");
    EXPECT_EQ(r.serialNo(), "WD-1234");
    EXPECT_EQ(r.capacity(), 1953525168u);
    EXPECT_EQ(r.jobCapacity(), 0x1000u);
    EXPECT_EQ(r.dataSize(), 0x100000000ull);
    EXPECT_EQ(r.date(), (LogDate{26, 12, 10, 23, 59, 58}));
    EXPECT_EQ(r.date().fullYear(), 2026);
    EXPECT_EQ(r.jobGroupNo(), 7);
    EXPECT_EQ(r.jobCode(), 3);
    EXPECT_EQ(r.result(), 0x41);
    EXPECT_EQ(r.readSpeed(), 100000u);
    EXPECT_EQ(r.writeSpeed(), 100u);
    EXPECT_EQ(r.customJobName(), "Nightly clone");
    EXPECT_EQ(r.spendMiniSecond(), 12345u);
    EXPECT_EQ(r.crc64Low(), 0xDEADBEEFu);
    EXPECT_EQ(r.crc64High(), 0x01234567u);
    EXPECT_EQ(r.power_cycle(), 256u);
    EXPECT_EQ(r.power_on_hours(), 42u);
}

// Sets every field of the hand-made image through the setters and requires the same 256 bytes,
// zero gaps included.
TEST(LogRecord, DuplicatorSettersRebuildTheSameBytes) {
    auto golden = handMadeDuplicator();
    LogRecord r('3');
    r.setIndexNo(0x00010203);
    r.bytes()[28] = 0xAA;
    r.bytes()[29] = 0xBB;
    r.setCopyArea(3);
    r.setPercentFrom(10);
    r.setPercentTo(90);
    r.setPortNo(2);
    r.setSectorSize(512);
    // The setter gets the text without its trailing spaces, yet the result must equal the golden
    // image, so setModel pads the field with spaces; setSerialNo does the same over its 20 bytes.
    r.setModel(" WDC WD10EZEX");
    r.setVersion("01.01A01");
    r.setSerialNo("  WD-1234");
    r.setCapacity(1953525168);
    r.setJobCapacity(0x1000);
    r.setDataSize(0x100000000ull);
    r.setDate({26, 12, 10, 23, 59, 58});
    r.setJobGroupNo(7);
    r.setJobCode(3);
    r.setResult(0x41);
    r.setReadSpeed(100000);
    r.setWriteSpeed(100);
    // In the golden image the bytes after these 13 characters are zeros, so this field is padded
    // with zeros, unlike the space-padded model field.
    r.setCustomJobName("Nightly clone");
    r.setSpendMiniSecond(12345);
    r.setCrc64Low(0xDEADBEEF);
    r.setCrc64High(0x01234567);
    r.set_power_cycle(256);
    r.set_power_on_hours(42);
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end()), golden);
}

// The eraser layout puts the same kinds of fields at other offsets, and its four 16-bit ID numbers
// are little-endian.
TEST(LogRecord, EraserLayoutAndLittleEndianIdNumbers) {
    LogRecord r('5');
    r.setIndexNo(9);
    r.setBadSectorQty(0x01020304);
    r.setPortNo(4);
    r.setFirstBadSectorAddr(0x0102030405060708ull);
    r.setSpendMiniSecond(0x0A0B0C0D);
    r.setDate({25, 1, 2, 3, 4, 5});
    r.setJobGroupNo(1);
    r.setJobCode(6);
    r.setResult(0);
    r.setCustomJobName("DoD wipe");
    for (int n = 1; n <= 4; ++n)
        r.setIdNumber(n, static_cast<std::uint16_t>(0x1100 * n + n));
    r.setMachineIdText("ER-0001");
    const auto& b = r.bytes();
    const std::uint8_t idBytes[8] = {0x01, 0x11, 0x02, 0x22, 0x03, 0x33, 0x04, 0x44};
    EXPECT_EQ(std::memcmp(&b[16], idBytes, 8), 0);
    // The bad sector count is big-endian at 40, so 0x01020304 reads back as the bytes 1, 2, 3, 4.
    EXPECT_EQ(std::vector<int>(b.begin() + 40, b.begin() + 44), (std::vector<int>{1, 2, 3, 4}));
    // The first bad sector address spans bytes 180 to 187, most significant byte first.
    EXPECT_EQ(b[180], 0x01);
    EXPECT_EQ(b[187], 0x08);
    EXPECT_EQ(b[192], 0x0A);
    // Byte 196 starts the date, followed by group 1, job 6, result 0, and a zero byte at 205.
    EXPECT_EQ(std::vector<int>(b.begin() + 196, b.begin() + 206),
              (std::vector<int>{25, 1, 2, 3, 4, 5, 1, 6, 0, 0}));
    // Comparing 9 bytes includes the terminating zero, so the eraser job name at 148 is
    // zero-terminated.
    EXPECT_EQ(std::memcmp(&b[148], "DoD wipe", 9), 0);
    EXPECT_EQ(std::memcmp(&b[206], "ER-0001", 8), 0);
    EXPECT_EQ(r.idNumber3(), 0x3303);
    EXPECT_EQ(r.machineIdText(), "ER-0001");
    EXPECT_EQ(r.badSectorQty(), 0x01020304u);
    EXPECT_EQ(r.firstBadSectorAddr(), 0x0102030405060708ull);
}

// With all 256 bytes set to 'x' no field has a terminator, yet each text accessor stops at its
// field width: 40, 32 and 50 bytes.
TEST(LogRecord, TextsNeverReadPastTheirFields) {
    LogRecord r('5');
    std::memset(r.bytes().data(), 'x', 256);
    EXPECT_EQ(r.model().size(), 40u);
    EXPECT_EQ(r.customJobName().size(), 32u);
    EXPECT_EQ(r.machineIdText().size(), 50u);
    r.setCustomJobName(std::string(40, 'n'));  // too long: cut to the field
    EXPECT_EQ(r.customJobName(), std::string(32, 'n'));
    // The 32-byte job name ends at 180, so the untouched 'x' there shows the too-long text wrote
    // nothing past its field.
    EXPECT_EQ(r.bytes()[180], 'x');
}

// Reversed fields per layout; everything else must stay as stored.
struct ConvertCase {
    std::uint8_t kind;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, width
};

TEST(LogRecord, ConvertReversesExactlyTheListedFields) {
    // Each layout lists the ranges convert_LogRecord must byte-reverse; no two ranges overlap.
    const ConvertCase cases[] = {
        {'3',
         {{116, 8},
          {124, 8},
          {132, 8},
          {160, 8},
          {0, 4},
          {140, 4},
          {168, 4},
          {172, 4},
          {176, 4},
          {180, 4},
          {220, 4},
          {224, 4},
          {228, 4},
          {232, 4},
          {236, 4},
          {28, 2},
          {44, 2},
          {46, 2}}},
        {'5',
         {{116, 8},
          {124, 8},
          {132, 8},
          {180, 8},
          {0, 4},
          {32, 4},
          {40, 4},
          {140, 4},
          {144, 4},
          {188, 4},
          {192, 4},
          {28, 2},
          {44, 2},
          {46, 2}}},
    };
    for (const auto& c : cases) {
        std::uint8_t rec[256];
        // Each byte holds its own index, so any byte that moved is easy to spot in the failure
        // message.
        for (int i = 0; i < 256; ++i)
            rec[i] = static_cast<std::uint8_t>(i);
        std::uint8_t expected[256];
        std::memcpy(expected, rec, 256);
        // For {0, 4} the expected bytes are 3, 2, 1, 0; because the ranges do not overlap, the
        // order in which they are reversed makes no difference.
        for (auto [off, w] : c.fields)
            for (std::size_t i = 0; i < w; ++i)
                expected[off + i] = rec[off + w - 1 - i];
        // Converts in place, and all 256 bytes are compared, so any byte outside the listed ranges
        // must come back unchanged.
        convert_LogRecord(rec, c.kind);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(rec[i], expected[i]) << "kind " << c.kind << " byte " << i;
    }
}

// The time of day is ignored and both ends count: 23:59:59 on the last day is in range, while the
// day before the start or after the end is out. The two-digit year is compared against full
// calendar years.
TEST(LogRecord, DateRangeComparesDaysInclusively) {
    struct Case {
        std::uint8_t kind;
        LogDate date;
        CalendarDate from, to;
        bool in;
    };
    const Case cases[] = {
        {'3', {26, 12, 10, 0, 0, 0}, {2026, 12, 10}, {2026, 12, 10}, true},
        {'3', {26, 12, 10, 23, 59, 59}, {2026, 12, 10}, {2026, 12, 10}, true},
        {'5', {26, 12, 10, 23, 59, 59}, {2026, 12, 10}, {2026, 12, 10}, true},
        {'3', {26, 12, 9, 23, 59, 59}, {2026, 12, 10}, {2026, 12, 31}, false},
        {'5', {27, 1, 1, 0, 0, 0}, {2026, 12, 10}, {2026, 12, 31}, false},
        {'3', {25, 12, 31, 0, 0, 0}, {2025, 1, 1}, {2026, 1, 1}, true},
        {'3', {26, 2, 1, 0, 0, 0}, {2026, 1, 31}, {2026, 2, 1}, true},
        {'3', {26, 3, 1, 0, 0, 0}, {2026, 1, 31}, {2026, 2, 28}, false},
    };
    for (const auto& c : cases) {
        LogRecord r(c.kind);
        r.setDate(c.date);
        EXPECT_EQ(is_LogRecord_inDateRange(r, c.from, c.to), c.in)
            << int(c.date.year) << "-" << int(c.date.month) << "-" << int(c.date.day);
    }
}

}  // namespace
}  // namespace mx40d
