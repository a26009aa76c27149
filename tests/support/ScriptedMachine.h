/*
 * link() packs the three static callbacks, with this object as their context, into a MessageLink,
 * so the code under test talks to this object as it would to a real link. send() records each
 * message and, with autoAnswer on, also queues it in owed. receive() hands out one answer per
 * call: first a test's pending answer, otherwise one built for the oldest owed message by
 * answerTo, which passes "W" commands to answerToW. commandNames() turns the sent list into short
 * names for assertions.
 */
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "protocol/Checksums.h"
#include "protocol/Commands.h"
#include "protocol/FrameChannel.h"
#include "protocol/Frames.h"
#include "support/Frames.h"

// A machine reduced to its answers: every message sent over the link is recorded and, unless
// the test holds answers back, answered with a frame built from the fields below as they are
// when the host reads. Tests queue their own answers in `pending`; those come first.
namespace mx40d::testing {

struct ScriptedMachine {
    // Machine information.
    std::uint8_t deviceType = '3';
    std::string model = "MX40D SCRIPTED";
    std::string version = "v1.2.3";
    int maxDeviceQty = 12;
    int bufferSize = 512;
    std::uint8_t features = 0x02;
    std::string machineId = "AB12";
    int boardQty = 2;
    int portsPerBoard = 6;
    int portsPerRow = 4;
    std::string nickname = "Bench 1";
    std::uint8_t logSupportStatus = 0;
    std::uint32_t logStartNo = 1;
    std::uint32_t logQty = 0;
    std::uint8_t nicknameStatus = 'A';
    std::uint8_t clockStatus = 'A';
    std::uint8_t logRangeDoneStatus = 0;  // "W" 21 is not examined: any status
    bool identicalBoards = false;         // every board record the same bytes
    std::uint8_t jobCode = 0;
    std::uint8_t stage = 0;

    // When false, send() only records, and receive() returns only what the test queues in pending.
    bool autoAnswer = true;
    std::deque<Bytes> pending;  // answers queued by the test, oldest first
    std::deque<Bytes> owed;     // messages not yet answered (automatic answers)
    std::vector<Bytes> sent;    // every message the host sent
    // Counts the calls the link makes to keepWaiting; nothing else happens on them.
    int keepWaitingCalls = 0;

    MessageLink link() {
        return {&ScriptedMachine::receive, &ScriptedMachine::send, this,
                &ScriptedMachine::keepWaiting};
    }

    // The caller's buffer must hold the whole frame. length is set to the frame's size.
    static bool receive(void* ctx, int& length, std::uint8_t* buffer) {
        auto* self = static_cast<ScriptedMachine*>(ctx);
        Bytes a;
        if (!self->pending.empty()) {
            a = self->pending.front();
            self->pending.pop_front();
        } else if (!self->owed.empty()) {
            a = self->answerTo(self->owed.front());
            self->owed.pop_front();
        } else {
            // With nothing queued and nothing owed, false tells the caller that no message
            // arrived.
            return false;
        }
        std::copy(a.begin(), a.end(), buffer);
        length = static_cast<int>(a.size());
        // An empty pending entry also returns false, so a test can script a missed answer that
        // still uses up its place in the queue.
        return !a.empty();
    }
    static bool send(void* ctx, int length, const std::uint8_t* data) {
        auto* self = static_cast<ScriptedMachine*>(ctx);
        self->sent.emplace_back(data, data + length);
        // Each sent message earns one owed entry, so automatic answers come back one per message,
        // in sending order.
        if (self->autoAnswer) self->owed.push_back(self->sent.back());
        return true;
    }
    static void keepWaiting(void* ctx) { ++static_cast<ScriptedMachine*>(ctx)->keepWaitingCalls; }

    Bytes answerTo(const Bytes& f) const {
        // A data block; its answer carries no check value.
        if (f[wire::kStart] == kAnswerStart) return answerFrame(0, {}, CheckKind::None);
        const std::uint8_t code = f[wire::command::kCode];
        // checkKindFor picks the check value type from the command code. "W" answers ignore this
        // and carry none.
        const CheckKind ck = checkKindFor(code);
        constexpr std::size_t at = wire::kPayload;  // payload offsets count from here
        switch (code) {
            case kCmdMachineInfo: {
                using namespace wire::info;
                // The payload starts zeroed, so model and version are zero-padded and unset fields
                // stay 0. min() cuts a longer string to its field's size.
                Bytes p(kEnd - at, 0);
                std::memcpy(p.data() + kModelName - at, model.data(),
                            std::min(model.size(), kModelNameSize));
                std::memcpy(p.data() + kVersion - at, version.data(),
                            std::min(version.size(), kVersionSize));
                writeBe16(p.data() + kBufferSize - at, static_cast<std::uint16_t>(bufferSize));
                writeBe16(p.data() + kPortCount - at, static_cast<std::uint16_t>(maxDeviceQty));
                p[kDeviceType - at] = deviceType;
                p[kLayoutKind - at] = 1;
                p[kFeatureBits - at] = features;
                return answerFrame(0, p, ck);
            }
            case kCmdMachineData:
                return answerToW(f);
            case kCmdStatus: {
                // The status answer carries jobCode, stage and the log range as they are when it
                // is built.
                MachineStatus s;
                s.setJob(jobCode, stage);
                s.setLogRange(logStartNo, logQty);
                return answerFrame(0, Bytes(s.bytes.begin(), s.bytes.end()), ck);
            }
            case kCmdLogRecord:
                // The record number is read big-endian from the command, and logRecord derives the
                // rest of the bytes from it, so a test can tell which record came back.
                return answerFrame(0, logRecord(readBe32(f.data() + wire::command::kPayload)), ck);
            case kCmdDeviceInfo:
            case kCmdDeviceStatus: {
                // Each record is zero except its first byte, which holds its device number. For
                // example, first 3 with count 2 gives records starting with 3 and 4; the byte
                // wraps past 255.
                const int count = f[wire::command::devices::kCount];
                const int first = readBe16(f.data() + wire::command::devices::kFirstHigh);
                const int size =
                    code == kCmdDeviceInfo ? kDeviceInfoRecordSize : kDeviceStatusRecordSize;
                Bytes p(static_cast<std::size_t>(count * size));
                for (int i = 0; i < count; ++i)
                    p[static_cast<std::size_t>(i * size)] = static_cast<std::uint8_t>(first + i);
                return answerFrame(0, p, ck);
            }
            default:
                // Any other command gets an empty answer with status 0.
                return answerFrame(0, {}, ck);
        }
    }

    Bytes answerToW(const Bytes& f) const {
        // No "W" answer carries a check value, whatever its sub-code.
        const CheckKind ck = CheckKind::None;
        constexpr std::size_t at = wire::kPayload;  // payload offsets count from here
        // The sub-code is the first payload byte.
        switch (f[wire::command::kPayload]) {
            case kW_MachineId: {
                // The identifier text is followed by one terminating zero.
                Bytes p(machineId.begin(), machineId.end());
                p.push_back(0);
                return answerFrame(0, p, ck);
            }
            case kW_BoardSummary: {
                using namespace wire::boardSummary;
                Bytes p(kAnswerSize - at);
                // The board summary's counts are little-endian, while the info answer's fields are
                // big-endian.
                writeLe16(p.data() + kBoardQty - at, static_cast<std::uint16_t>(boardQty));
                writeLe16(p.data() + kPortsPerBoard - at,
                          static_cast<std::uint16_t>(portsPerBoard));
                p[kPortsPerRow - at] = static_cast<std::uint8_t>(portsPerRow);
                return answerFrame(0, p, ck);
            }
            case kW_Boards: {
                using namespace wire::command::boards;
                // The first board number is built little-endian from two bytes: low 0x02 with high
                // 0x01 gives 258.
                const int first = f[kFirstLow] | (f[kFirstHigh] << 8);
                const int count = f[kCount];
                Bytes p(wire::board::kRecordSize * static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) {
                    BoardInfo b{};
                    // Names follow the board number, so first 3 with count 2 gives BOARD-3 and
                    // BOARD-4. With identicalBoards every name is BOARD-1, and since b starts
                    // zeroed, every record is the same bytes.
                    std::snprintf(b.name, sizeof b.name, "BOARD-%d",
                                  identicalBoards ? 1 : first + i);
                    // Five bytes are copied with no terminator; the rest of text2 stays zero from
                    // b{}.
                    std::memcpy(b.text2, "REV-A", 5);
                    b.fpgaVersion = 0x1A2B;
                    b.memorySizeMB = 256;
                    b.totalDeviceQty = static_cast<std::uint16_t>(portsPerBoard);
                    b.secondDeviceQty = 0;
                    b.buildNumber = 77;
                    b.toWire(p.data() + wire::board::kRecordSize * static_cast<std::size_t>(i));
                }
                return answerFrame(0, p, ck);
            }
            case kW_Nickname: {
                // The nickname is cut or zero-padded to exactly kNicknameBlockData bytes.
                Bytes p(kNicknameBlockData, 0);
                std::memcpy(p.data(), nickname.data(),
                            std::min<std::size_t>(nickname.size(), kNicknameBlockData));
                return answerFrame(0, p, ck);
            }
            // These answers carry only a status taken from a field, so a test scripts a refusal by
            // changing that field.
            case kW_LogSupport:
                return answerFrame(logSupportStatus, {}, ck);
            case kW_LogRangeDone:
                return answerFrame(logRangeDoneStatus, {}, ck);
            case kW_LogRange: {
                using namespace wire::logRange;
                Bytes p(kAnswerSize - at);
                writeBe32(p.data() + kStartNo - at, logStartNo);
                writeBe32(p.data() + kQty - at, logQty);
                return answerFrame(0, p, ck);
            }
            case kW_ChangeNickname:
                return answerFrame(nicknameStatus, {}, ck);
            case kW_SetClock:
                return answerFrame(clockStatus, {}, ck);
            default:
                return answerFrame(0, {}, ck);
        }
    }

    // The command codes and, for "W", sub-codes sent so far, as short names ("A", "W1", ...).
    std::vector<std::string> commandNames() const {
        std::vector<std::string> out;
        for (const auto& f : sent)
            out.push_back(commandName(f));
        return out;
    }
};

}  // namespace mx40d::testing
