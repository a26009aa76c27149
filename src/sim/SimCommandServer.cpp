/*
 * Answers the host's messages as a simulated machine would. answer() sorts each message into a
 * command frame, a data block or neither; command frames go through answerCommand(), which
 * dispatches by code to the builders below, and blocks go to answerBlock(). The one state kept
 * between messages is blockExpected_: a "W" go-ahead sets it and every other message clears it, so
 * an announced block is taken only as the very next message. The job model, log, clock and
 * counters are held by reference and changed in place.
 */
#include "sim/SimCommandServer.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "hid/ReportCodec.h"
#include "protocol/Frames.h"
#include "protocol/Jobs.h"

namespace mx40d::sim {

namespace {

// The host takes answers of at most kMaxMachineReports reports.
constexpr std::size_t kMaxAnswerFrame = hidreport::kMaxMachineReports * hidreport::kPayloadMax - 1;

// The answer frame to `code`, with the check value the host expects for that command.
std::vector<std::uint8_t> frame(std::uint8_t code, std::uint8_t status, const std::uint8_t* payload,
                                std::size_t n) {
    return buildAnswerFrame(checkKindFor(code), status, payload, n);
}

// Appends exactly `width` bytes: `s` cut to `width` with no terminator when longer, zero-padded
// when shorter; "Sim" at width 8 becomes 'S', 'i', 'm' and five zeros.
void putText(std::vector<std::uint8_t>& out, const std::string& s, std::size_t width) {
    const std::size_t at = out.size();
    out.resize(at + width, 0);
    std::memcpy(out.data() + at, s.data(), std::min(width, s.size()));
}

// The board list a machine of this configuration reports: the configured one, or one made-up
// board per `portsPerBoard` ports.
std::vector<BoardInfo> boardsOf(const SimMachineConfig& config) {
    std::vector<BoardInfo> boards = config.boards;
    if (boards.empty()) {
        // Rounds up: 20 ports at 8 per board give (20 + 7) / 8 = 3 boards, holding 8, 8 and 20 -
        // 16 = 4 ports.
        const int count = (config.ports + config.portsPerBoard - 1) / config.portsPerBoard;
        for (int b = 0; b < count; ++b) {
            BoardInfo info{};
            const std::string name = cformat("SIM-BOARD-%02d", b + 1);
            // The name is cut to 16 bytes; the rest of the value-initialised field stays zero.
            std::memcpy(info.name, name.data(), std::min<std::size_t>(name.size(), 16));
            std::memcpy(info.text2, "REV-A", 5);
            info.fpgaVersion = 0x20260110u + static_cast<std::uint32_t>(b);
            info.memorySizeMB = 512;
            info.totalDeviceQty = static_cast<std::uint16_t>(
                std::min(config.portsPerBoard, config.ports - b * config.portsPerBoard));
            info.secondDeviceQty = 0;
            info.unused = 0;
            info.buildNumber = 1000u + static_cast<std::uint32_t>(b);
            boards.push_back(info);
        }
    }
    // The board count goes out as a 16-bit field in the board summary, so the list is capped at
    // 0xFFFF entries.
    if (boards.size() > 0xFFFF) boards.resize(0xFFFF);
    return boards;
}

}  // namespace

// The nickname starts cut to kNicknameBlockData bytes, the width of its answer and of the block
// that changes it; the board list is fixed here for the server's lifetime.
SimCommandServer::SimCommandServer(const SimMachineConfig& config, MachineClock& clock,
                                   SimJobModel& jobs, SimLog& log, SimCounters& counters)
    : config_(config),
      clock_(clock),
      jobs_(jobs),
      log_(log),
      counters_(counters),
      boards_(boardsOf(config)),
      nickname_(config.nickname.substr(0, kNicknameBlockData)) {}

SimCommandServer::Answer SimCommandServer::answer(const std::uint8_t* message, std::size_t size) {
    Answer a;
    // A well-formed command is counted even when its answer turns out empty, and is then also
    // counted as rejected below.
    if (const std::optional<CommandFrame> c = parseCommandFrame(message, size)) {
        ++counters_.commands;
        a.commandCode = c->code;
        // Only machine data carries a sub-code, its first payload byte, so faults can be chosen
        // per sub-command.
        if (c->code == kCmdMachineData && c->size > 0) a.subCode = c->payload[0];
        a.frame = answerCommand(c->code, c->payload, c->size);
    } else if (size >= wire::kAnswerHeadSize && message[wire::kStart] == kAnswerStart &&
               readBe16(message + wire::kLength) == size && message[wire::kStatus] == 0) {
        a.commandCode = kAnswerStart;  // a data block; faults for it are injected under '#'
        // A block is shaped like an answer: it starts with kAnswerStart, its length field equals
        // the whole message size and its status byte is 0; its data follows the answer head.
        a.frame =
            answerBlock(message + wire::kPayload, static_cast<int>(size) - wire::kAnswerHeadSize);
    } else {
        // Anything else is dropped and also cancels a pending block, so a garbled message cannot
        // be followed by a block that is still accepted.
        blockExpected_ = 0;
    }
    if (a.frame.empty()) ++counters_.rejected;
    return a;
}

// Unlike answer(), this takes only command frames, keeps no codes and leaves the rejected count
// alone; the command itself still takes effect.
std::vector<std::uint8_t> SimCommandServer::answerCommandFrame(const std::uint8_t* message,
                                                               std::size_t size) {
    const std::optional<CommandFrame> c = parseCommandFrame(message, size);
    if (!c) return {};
    ++counters_.commands;
    return answerCommand(c->code, c->payload, c->size);
}

std::vector<std::uint8_t> SimCommandServer::machineInfoPayload() const {
    // The payload starts at the answer's offset 4; every field is placed by its answer offset.
    using namespace wire::info;
    constexpr std::size_t at = wire::kPayload;
    // Sized from wire::kPayload up to wire::info::kEnd and zero-filled, so unset fields and the
    // tails of short strings are zero; model and firmware are cut to their field sizes.
    std::vector<std::uint8_t> p(kEnd - at, 0);
    std::memcpy(p.data() + kModelName - at, config_.model.data(),
                std::min(config_.model.size(), kModelNameSize));
    std::memcpy(p.data() + kVersion - at, config_.firmware.data(),
                std::min(config_.firmware.size(), kVersionSize));
    writeBe16(p.data() + kBufferSize - at, config_.bufferSize);
    writeBe16(p.data() + kPortCount - at, static_cast<std::uint16_t>(config_.ports));
    p[kDeviceType - at] = config_.kind;
    p[kLayoutKind - at] = config_.layoutKind;
    p[kFeatureBits - at] = static_cast<std::uint8_t>(config_.featureBits);
    return p;
}

std::vector<std::uint8_t> SimCommandServer::answerCommand(std::uint8_t code,
                                                          const std::uint8_t* payload, int n) {
    // Any command cancels a block announced before it; only a "W" go-ahead re-arms blockExpected_
    // after this.
    blockExpected_ = 0;
    switch (code) {
        case kCmdMachineInfo: {
            // A command with a fixed payload size gets no answer at all when the size differs,
            // rather than a refusal.
            if (n != 0) return {};
            const auto p = machineInfoPayload();
            return frame(code, 0, p.data(), p.size());
        }
        case kCmdMachineData: {
            bool answered = false;
            auto f = machineData(payload, n, answered);
            return answered ? f : std::vector<std::uint8_t>{};
        }
        case kCmdStatus: {
            if (n != 0) return {};
            const MachineStatus s = jobs_.status();
            return frame(code, 0, s.bytes.data(), s.bytes.size());
        }
        case kCmdLogRecord: {
            if (n != 4) return {};
            const std::uint32_t number = readBe32(payload);
            jobs_.service();
            // An unknown record number still gets an answer, with kStatusRefused and no payload;
            // only a served record counts in logRecordsSent.
            if (!log_.serves(number)) return frame(code, kStatusRefused, nullptr, 0);
            const LogRecord* r = log_.record(number);
            ++counters_.logRecordsSent;
            return frame(code, 0, r->data(), kLogRecordSize);
        }
        case kCmdDeviceInfo:
        case kCmdDeviceStatus:
            return deviceRecords(code, payload, n);
        case kCmdJobRequest: {
            if (n != 1) return {};
            // Echoes the request byte with the job code and stage as they stand after the request
            // was applied.
            const std::uint8_t st = jobRequest(payload[0]);
            const std::uint8_t p[3] = {payload[0], jobs_.jobCode(), jobs_.stage()};
            return frame(code, st, p, sizeof p);
        }
        default:
            return {};
    }
}

std::vector<std::uint8_t> SimCommandServer::machineData(const std::uint8_t* payload, int n,
                                                        bool& answered) {
    // `answered` turns true once the length fits the sub-code and stays true for every known
    // sub-code, refusals included; only a bad length or an unknown sub-code leaves the command
    // unanswered.
    answered = false;
    if (n < 1) return {};
    const std::uint8_t sub = payload[0];
    if (sub == kW_Boards ? n != 4 : n != 1) return {};
    answered = true;
    std::vector<std::uint8_t> p;
    std::uint8_t st = 0;
    switch (sub) {
        case kW_MachineId:
            p.assign(config_.machineId.begin(), config_.machineId.end());
            p.push_back(0);
            break;
        case kW_BoardSummary: {
            using namespace wire::boardSummary;
            constexpr std::size_t at = wire::kPayload;
            p.resize(kAnswerSize - at);
            // Board summary fields are little-endian, unlike the big-endian fields of most other
            // answers here.
            writeLe16(p.data() + kBoardQty - at, static_cast<std::uint16_t>(boards_.size()));
            writeLe16(p.data() + kPortsPerBoard - at,
                      static_cast<std::uint16_t>(config_.portsPerBoard));
            p[kPortsPerRow - at] = static_cast<std::uint8_t>(config_.portsPerRow);
            break;
        }
        case kW_Boards: {
            using namespace wire::command::boards;
            // Steps back from the payload to the start of the command frame so fields are read by
            // their frame offsets; this relies on `payload` pointing into the whole frame.
            const std::uint8_t* cmd = payload - wire::command::kPayload;
            const std::size_t first =
                static_cast<std::size_t>(cmd[kFirstLow] | (cmd[kFirstHigh] << 8));
            const std::size_t count = cmd[kCount];
            // A count of 0 gets an empty list whatever `first` says; with 3 boards, first 2 count
            // 2 ends at board 3 and is served, while first 3 count 2 would need board 4 and is
            // refused.
            if (count > static_cast<std::size_t>(kBoardsPerRequest) ||
                (count > 0 && (first < 1 || first - 1 + count > boards_.size()))) {
                // The refusal still goes out as an answer, with an empty payload.
                st = kStatusRefused;
                break;
            }
            p.resize(count * wire::board::kRecordSize);
            for (std::size_t i = 0; i < count; ++i)
                boards_[first - 1 + i].toWire(p.data() + i * wire::board::kRecordSize);
            break;
        }
        case kW_Nickname:
            putText(p, nickname_, kNicknameBlockData);
            break;
        case kW_ChangeNickname:
            st = config_.acceptsNickname ? kStatusGoAhead : kStatusRefused;
            break;
        case kW_SetClock:
            st = config_.acceptsClock ? kStatusGoAhead : kStatusRefused;
            break;
        case kW_LogSupport:
            // Log support answers kStatusYes, not 0, when the machine keeps a log.
            st = config_.keepsLog ? kStatusYes : kStatusRefused;
            break;
        case kW_LogRange: {
            using namespace wire::logRange;
            constexpr std::size_t at = wire::kPayload;
            p.resize(kAnswerSize - at);
            writeBe32(p.data() + kStartNo - at, log_.startNo());
            writeBe32(p.data() + kQty - at, log_.qty());
            break;
        }
        case kW_LogRangeDone:
            break;
        default:
            answered = false;
            return {};
    }
    auto f = frame(kCmdMachineData, st, p.data(), p.size());
    // Only an accepted "W" 5 or "W" 12 announces a block; answerCommand() cleared blockExpected_
    // first, so this value holds for the next message.
    if (st == kStatusGoAhead) blockExpected_ = sub;
    return f;
}

std::vector<std::uint8_t> SimCommandServer::answerBlock(const std::uint8_t* data, int m) {
    const std::uint8_t expected = blockExpected_;
    // Cleared before anything else, so each announcement admits exactly one block, accepted or
    // not.
    blockExpected_ = 0;
    std::uint8_t st = kStatusRefused;
    // The block must have exactly the announced size; a wrong size, or clock text that does not
    // parse, is answered with kStatusRefused and leaves the nickname or clock as it was.
    if (expected == kW_ChangeNickname && m == kNicknameBlockData) {
        nickname_ = fixedText(data, kNicknameBlockData);
        st = 0;
    } else if (expected == kW_SetClock && m == kClockTextSize) {
        if (const std::optional<LocalTime> t = parseClockText(data, m)) {
            clock_.set(*t);
            st = 0;
        }
    } else if (expected == 0) {
        // A block nothing announced gets no answer, and answer() counts it as rejected.
        return {};
    }
    // The host still holds "W" as its command, so the answer carries no check value.
    return frame(kCmdMachineData, st, nullptr, 0);
}

std::vector<std::uint8_t> SimCommandServer::deviceRecords(std::uint8_t code,
                                                          const std::uint8_t* payload, int n) {
    if (n != 4) return {};
    // An info entry holds the status record first and the device information after it; a status
    // entry is the status record alone.
    const std::size_t size = code == kCmdDeviceInfo ? kDeviceEntrySize : DeviceStatus::kSize;
    const std::uint8_t* cmd = payload - wire::command::kPayload;
    const std::size_t first =
        readBe16(cmd + wire::command::devices::kFirstHigh);  // high byte, then low byte
    const std::size_t count = cmd[wire::command::devices::kCount];
    // Ports count from 1 on the wire and from 0 in the job model: with 8 ports, first 7 count 2
    // gives ports 6 and 7, while count 3 reaches port 9 and is refused, as is any range whose
    // answer would exceed kMaxAnswerFrame; count 0 gets an empty payload.
    if (count > 0 && (first < 1 || first - 1 + count > static_cast<std::size_t>(config_.ports) ||
                      static_cast<int>(count * size) + wire::device::answerSize(0, 0) >
                          static_cast<int>(kMaxAnswerFrame)))
        return frame(code, kStatusRefused, nullptr, 0);
    std::vector<std::uint8_t> p(count * size);
    for (std::size_t i = 0; i < count; ++i) {
        const int port = static_cast<int>(first - 1 + i);
        const DeviceStatus s = jobs_.deviceStatus(port);
        std::memcpy(p.data() + i * size, s.data(), DeviceStatus::kSize);
        if (code == kCmdDeviceInfo) {
            const DeviceInfo d = jobs_.deviceInfo(port);
            std::memcpy(p.data() + i * size + DeviceStatus::kSize, d.data(), DeviceInfo::kSize);
        }
    }
    return frame(code, 0, p.data(), p.size());
}

std::uint8_t SimCommandServer::jobRequest(std::uint8_t request) {
    bool ok = false;
    // Each request maps to one job model call; an unknown request byte changes nothing and is
    // refused.
    switch (static_cast<JobRequest>(request)) {
        case JobRequest::Copy:
            ok = jobs_.startJob(kJobCopy);
            break;
        case JobRequest::Compare:
            ok = jobs_.startJob(kJobCompare);
            break;
        case JobRequest::CopyCompare:
            ok = jobs_.startJob(kJobCopyCompare);
            break;
        case JobRequest::GetId:
            ok = jobs_.startJob(kJobGetId);
            break;
        case JobRequest::Finish:
            ok = jobs_.finishJob();
            break;
        case JobRequest::NextRun:
            ok = jobs_.nextRun();
            break;
        case JobRequest::Stop:
            ok = jobs_.stopJob();
            break;
        default:
            break;
    }
    return ok ? 0 : kStatusRefused;
}

}  // namespace mx40d::sim
