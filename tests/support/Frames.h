#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "protocol/Checksums.h"
#include "protocol/Commands.h"
#include "protocol/Frames.h"

// Frame and answer builders for tests, from the layouts the host reads.
namespace mx40d::testing {

using Bytes = std::vector<std::uint8_t>;

// An answer frame: '#', L (BE16, bytes after the first three), status, payload, check value.
inline Bytes answerFrame(std::uint8_t status, const Bytes& payload,
                         CheckKind check = CheckKind::Crc16) {
    return buildAnswerFrame(check, status, payload.data(), payload.size());
}

// The identification answer of a machine of the given kind: model "MX-4000", the kind at its
// offset, CRC16.
inline Bytes identifyAnswer(std::uint8_t kind, std::uint8_t status = 0) {
    Bytes payload(wire::info::kEnd - wire::kPayload, 0);
    const char model[] = "MX-4000";
    std::copy(model, model + 7, payload.begin() + (wire::info::kModelName - wire::kPayload));
    payload[wire::info::kDeviceType - wire::kPayload] = kind;
    return answerFrame(status, payload);
}

// A frame the host sent, by short name: "A", "W1" ("W" and its sub-code), "B", "L12" (0x80
// for record 12), "D1+5" and "E16+15" (first device and count), "R1" ("R" and its request),
// "block" for a data block.
inline std::string commandName(const Bytes& f) {
    if (f.size() < 4) return "?";
    if (f[wire::kStart] == kAnswerStart) return "block";
    const std::uint8_t code = f[wire::command::kCode];
    const std::uint8_t* payload = f.data() + wire::command::kPayload;
    if (code == kCmdMachineData) return "W" + std::to_string(payload[0]);
    if (code == kCmdLogRecord) return "L" + std::to_string(readBe32(payload));
    if (code == kCmdDeviceInfo || code == kCmdDeviceStatus)
        return std::string(1, static_cast<char>(code)) +
               std::to_string(readBe16(f.data() + wire::command::devices::kFirstHigh)) + "+" +
               std::to_string(f[wire::command::devices::kCount]);
    if (code == kCmdJobRequest) return std::string("R") + static_cast<char>(payload[0]);
    return std::string(1, static_cast<char>(code));
}

// A log record as the machine stores it: number big-endian in bytes 0..3, the rest a pattern.
inline Bytes logRecord(std::uint32_t no) {
    Bytes r(kLogRecordSize);
    for (std::size_t i = 4; i < r.size(); ++i)
        r[i] = static_cast<std::uint8_t>(no * 7 + i);
    writeBe32(r.data(), no);
    return r;
}

}  // namespace mx40d::testing
