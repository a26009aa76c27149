/*
 * Builds and checks the bytes of the three frame layouts and formats the texts reported when an
 * answer fails. The host side uses buildCommandFrame, buildDataBlock and checkAnswer; the machine
 * side uses parseCommandFrame and buildAnswerFrame. Both sides pick the answer's check value
 * through checkKindFor, so a code changed there changes both the answers made and how they are
 * checked. Every error text begins with errorTimePrefix and prints bytes through appendBytes.
 */
#include "protocol/Frames.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "protocol/Checksums.h"
#include "protocol/Commands.h"
#include "protocol/WireLayout.h"

namespace mx40d {

int buildCommandFrame(std::uint8_t code, const std::uint8_t* payload, int n, std::uint8_t* out) {
    // Testing n first also bounds the write to kMaxCommandFrame bytes. For n = 2 the length field
    // holds 4 and the frame is 7 bytes, ending in the checksum.
    if (n < 0 || n > kMaxCommandPayload) return 0;
    out[0] = kCommandStart;
    writeBe16(out + wire::command::kLength, static_cast<std::uint16_t>(n + 2));
    out[wire::command::kCode] = code;
    if (n > 0) std::memcpy(out + wire::command::kPayload, payload, static_cast<std::size_t>(n));
    const std::size_t end = wire::command::kPayload + static_cast<std::size_t>(n);
    // The checksum covers every byte before it, start byte included, which is the same range
    // parseCommandFrame checks.
    out[end] = additiveChecksum(out, end);
    return static_cast<int>(end) + 1;
}

int buildDataBlock(const std::uint8_t* data, int m, std::uint8_t* out) {
    // A data block is laid out as an answer: '#', its total size, 0, the data.
    constexpr int head = wire::kAnswerHeadSize;
    // No check value follows a data block. The limit keeps m + head within the 16-bit field, so m
    // can be at most 0xFFFF - head.
    if (m < 0 || m + head > 0xFFFF) return 0;
    out[wire::kStart] = kAnswerStart;
    // Unlike an answer frame's L, this field holds the block's full size.
    writeBe16(out + wire::kLength, static_cast<std::uint16_t>(m + head));
    out[wire::kStatus] = 0;
    if (m > 0) std::memcpy(out + wire::kPayload, data, static_cast<std::size_t>(m));
    return m + head;
}

std::optional<CommandFrame> parseCommandFrame(const std::uint8_t* frame, std::size_t size) {
    if (size < 5 || frame[0] != kCommandStart) return std::nullopt;
    const std::size_t len = readBe16(frame + wire::command::kLength);
    // len < 2 is tested first so the unsigned len - 2 cannot wrap. len + 3 must equal size
    // exactly, so frames with trailing bytes fail too.
    if (len < 2 || len + 3 != size || len - 2 > static_cast<std::size_t>(kMaxCommandPayload))
        return std::nullopt;
    if (additiveChecksum(frame, size - 1) != frame[size - 1]) return std::nullopt;
    return CommandFrame{frame[wire::command::kCode], frame + wire::command::kPayload,
                        static_cast<int>(len - 2)};
}

std::vector<std::uint8_t> buildAnswerFrame(CheckKind check, std::uint8_t status,
                                           const std::uint8_t* payload, std::size_t n) {
    const std::size_t body = wire::kPayload + n;
    // The vector starts zeroed and is sized for head, payload and check value. L is then that size
    // minus 3, so a reader adds 3 back to get the frame size, as checkAnswer does.
    std::vector<std::uint8_t> f(body + static_cast<std::size_t>(checkValueSize(check)), 0);
    f[wire::kStart] = kAnswerStart;
    writeBe16(f.data() + wire::kLength, static_cast<std::uint16_t>(f.size() - 3));
    f[wire::kStatus] = status;
    if (n > 0) std::memcpy(f.data() + wire::kPayload, payload, n);
    // The CRC covers the start byte through the payload, the same span checkAnswer recomputes.
    if (check == CheckKind::Crc16) writeBe16(f.data() + body, crc16(f.data(), body));
    if (check == CheckKind::Crc32) writeBe32(f.data() + body, crc32(f.data(), body));
    return f;
}

CheckKind checkKindFor(std::uint8_t commandCode) {
    switch (commandCode) {
        case kCmdMachineInfo:
            return CheckKind::Crc16;
        case kCmdStatus:
        case kCmdDeviceInfo:
        case kCmdDeviceStatus:
        case kCmdLogRecord:
            return CheckKind::Crc32;
        // Codes not listed get no check value, and checkAnswer then accepts any of their answers
        // whose length matches.
        default:
            return CheckKind::None;
    }
}

int checkValueSize(CheckKind kind) {
    return kind == CheckKind::Crc16   ? wire::kCrc16Size
           : kind == CheckKind::Crc32 ? wire::kCrc32Size
                                      : 0;
}

AnswerCheck checkAnswer(std::uint8_t commandCode, const std::uint8_t* answer, int size) {
    AnswerCheck r;
    // Under 4 bytes, the default TooShort verdict is returned with both CRC values at 0.
    if (size < wire::kAnswerHeadSize) return r;
    if (answer[0] != kAnswerStart) {
        r.verdict = AnswerVerdict::WrongHeader;
        return r;
    }
    // The sum is cut to 16 bits before the comparison, so a size above 65535 never matches and
    // gives WrongLength.
    if (static_cast<std::uint16_t>(readBe16(answer + wire::kLength) + 3) != size) {
        r.verdict = AnswerVerdict::WrongLength;
        return r;
    }
    const std::size_t n = static_cast<std::size_t>(size);
    switch (checkKindFor(commandCode)) {
        case CheckKind::Crc16:
            // The check value is read big-endian from the last 2 bytes (4 for CRC32). Both values
            // are kept for the error text.
            r.computed = crc16(answer, n - 2);
            r.received = readBe16(answer + n - 2);
            r.verdict = r.computed == r.received ? AnswerVerdict::Valid : AnswerVerdict::WrongCrc16;
            break;
        case CheckKind::Crc32:
            r.computed = crc32(answer, n - 4);
            r.received = readBe32(answer + n - 4);
            r.verdict = r.computed == r.received ? AnswerVerdict::Valid : AnswerVerdict::WrongCrc32;
            break;
        case CheckKind::None:
            r.verdict = AnswerVerdict::Valid;
            break;
    }
    return r;
}

std::string errorTimePrefix(const LocalTime& t) {
    // Folds any weekday into 0..6 (-1 becomes 6) and maps an out-of-range month to the first name,
    // so both table lookups stay in bounds.
    const int wd = (t.weekday % 7 + 7) % 7;
    const int mon = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
    // The prefix ends in a newline, so each text's details appear on the line after the date.
    return cformat("%s %s %02d %02d:%02d:%02d %4d\n", kWeekdayNames[wd], kMonthNames[mon], t.day,
                   t.hour, t.minute, t.second, t.year);
}

namespace {
void appendBytes(std::string& s, const std::uint8_t* p, int n) {
    // Each byte prints as a space, two hex digits and an h, for example 40h for 0x40.
    for (int i = 0; i < n; ++i)
        s += cformat(" %02Xh", p[i]);
}
}  // namespace

std::string timeOutText(const LocalTime& t, const std::uint8_t* cmd, int cmdSize, int gotBytes) {
    std::string s = errorTimePrefix(t) + " [Cmd Time Out] CMD:";
    appendBytes(s, cmd, cmdSize);
    s += cformat(", already get %d bytes", gotBytes);
    s += "\r\n";
    return s;
}

std::string wrongHeaderText(const LocalTime& t, const std::uint8_t* answer, int available) {
    std::string s = errorTimePrefix(t) + " [Wrong Data come in] ";
    // Clamped so a negative count prints nothing and at most 10 bytes are shown.
    appendBytes(s, answer, std::clamp(available, 0, 10));
    s += "\r\n";
    return s;
}

std::string wrongLengthText(const LocalTime& t, const std::uint8_t* answer, int size) {
    std::string s =
        errorTimePrefix(t) + cformat(" [Wrong Data come in Length] length=%d, DATA:", size);
    // The first 4 bytes are the start byte, L and the status byte.
    appendBytes(s, answer, 4);
    s += "\r\n";
    return s;
}

std::string wrongCrc16Text(const LocalTime& t, const std::uint8_t* cmd, int size,
                           std::uint32_t computed) {
    // cmd[3] is the command code, printed as a character; cmd[4] and cmd[5] are the two bytes
    // after it.
    return errorTimePrefix(t) +
           cformat(" [Wrong CRC16] CMD:%c,cmd[4]=%d,cmd[5]=%d, length=%d, CRC16=%Xh", cmd[3],
                   cmd[4], cmd[5], size, computed);
}

std::string wrongCrc32Text(const LocalTime& t, const std::uint8_t* cmd, int size,
                           std::uint32_t received, std::uint32_t computed) {
    return errorTimePrefix(t) +
           cformat(
               " [Wrong CRC32] CMD:%c,cmd[4]=%d,cmd[5]=%d, length=%d, CRC32=%Xh, calc_CRC32=%Xh",
               cmd[3], cmd[4], cmd[5], size, received, computed);
}

}  // namespace mx40d
