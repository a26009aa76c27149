#pragma once

#include <array>
#include <cstdint>

// The 65-byte reports both ends of the wire exchange, and how a message is cut into them and
// joined from them. The host's transport and the simulated machines use this one codec.
//
// Layout, the same size in both directions:
//   0  report ID, always 0
//   1  kind: 'C' in every report of a message from the host; any non-zero byte from a machine
//   2  N, the number of reports of the message
//   3  this report's index within the message, 1 to N
//   4  payload bytes in this report, 0 to 60
//   5  60 bytes of payload, zero after the payload
// A message of L bytes takes N = L / 60 + 1 reports: reports 1 to N - 1 carry 60 bytes, report
// N carries L mod 60 (a message of a multiple of 60 bytes ends with an empty report).
namespace mx40d::hidreport {

constexpr int kSize = 65;
constexpr int kPayloadMax = 60;
constexpr std::size_t kReportId = 0, kKind = 1, kCount = 2, kIndex = 3, kLength = 4, kPayload = 5;
// The kind byte of the host's reports, and the one the simulated machines write.
constexpr std::uint8_t kHostKind = 'C';
constexpr std::uint8_t kMachineKind = 'M';
// A machine's messages take at most this many reports (count and index of 1 to 127): at most
// 7620 bytes.
constexpr int kMaxMachineReports = 127;

using Report = std::array<std::uint8_t, kSize>;

// Reports a message of `length` bytes takes.
constexpr int reportCount(int length) {
    return (length < 0 ? 0 : length) / kPayloadMax + 1;
}

// Report `index` (1 to reportCount) of a message of `length` bytes, with `kind` at byte 1.
// The count and index bytes hold the low 8 bits of their numbers.
Report cut(const std::uint8_t* message, int length, int index, std::uint8_t kind);

// Every report of a message, in order, handed to `sink`.
template <class Sink>
void cutMessage(const std::uint8_t* message, int length, std::uint8_t kind, Sink&& sink) {
    const int n = reportCount(length);
    for (int i = 1; i <= n; ++i)
        sink(cut(message, length, i, kind));
}

// What a report says of the message it belongs to.
struct Piece {
    std::uint8_t kind = 0;
    int count = 0;
    int index = 0;
    int length = 0;
    const std::uint8_t* data = nullptr;  // `length` bytes

    // Where its bytes stand in the message.
    int offset() const { return (index - 1) * kPayloadMax; }
    bool last() const { return index == count; }
    // The message's length when this report is its last.
    int messageLength() const { return offset() + length; }
    // Whether its count, index and length have a meaning: a length of at most 60 and a count
    // and index of 1 to `maxReports`.
    bool meaningful(int maxReports) const {
        return length <= kPayloadMax && index >= 1 && index <= maxReports && count >= 1 &&
               count <= maxReports;
    }
};
Piece read(const std::uint8_t* report);

}  // namespace mx40d::hidreport
