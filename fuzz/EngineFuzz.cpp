// The engine stepping through start-up and polling while the machine answers anything: every
// input is a stream of answers handed over one per step in which the engine waits, with the
// clock moving on. Each answer is an operation byte, two length bytes, then the answer.
//
// The operation byte: bit 0 makes the answer well-framed for the command last sent ('#', its
// length, and the check value that command's answer carries), so mutated payloads reach the
// parsers behind the checks; bits 1..4 pick something the operator or the owner does once the
// answer has been taken, before the next step (a job, a nickname, the clock, the end of a log
// batch, a pull and a new start). Nothing may crash, read out of bounds or store a log record not
// asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "protocol/Checksums.h"
#include "protocol/Commands.h"
#include "protocol/Frames.h"
#include "protocol/MachineProtocol.h"

namespace {

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::vector<std::uint8_t> lastSent;
    int pendingOp = -1;  // the operation byte of the answer about to be handed over
};

void frameFor(const std::vector<std::uint8_t>& sent, std::uint8_t* answer, std::size_t n) {
    if (n < 4 || sent.size() < 4) return;
    answer[0] = mx40d::kAnswerStart;
    mx40d::writeBe16(answer + 1, static_cast<std::uint16_t>(n - 3));
    switch (mx40d::checkKindFor(sent[3])) {
        case mx40d::CheckKind::Crc16:
            if (n >= 6) mx40d::writeBe16(answer + n - 2, mx40d::crc16(answer, n - 2));
            break;
        case mx40d::CheckKind::Crc32:
            if (n >= 8) mx40d::writeBe32(answer + n - 4, mx40d::crc32(answer, n - 4));
            break;
        case mx40d::CheckKind::None:
            break;
    }
}

bool receive(void* ctx, int& length, std::uint8_t* buffer) {
    auto* s = static_cast<Stream*>(ctx);
    if (s->at + 3 > s->size) return false;
    const std::uint8_t op = s->data[s->at];
    std::size_t n = mx40d::readBe16(s->data + s->at + 1) % 8192;
    s->at += 3;
    n = std::min(n, s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    if (op & 1) frameFor(s->lastSent, buffer, n);
    s->pendingOp = op >> 1;
    length = static_cast<int>(n);
    return n > 0;
}

bool send(void* ctx, int length, const std::uint8_t* data) {
    auto* s = static_cast<Stream*>(ctx);
    s->lastSent.assign(data, data + length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mx40d::FakeClock clock;
    mx40d::MachineInfo info;
    mx40d::MachineProtocol engine(info, clock);
    Stream stream{data, size, 0, {}, -1};
    mx40d::MessageLink link{&receive, &send, &stream, nullptr};
    engine.setLogRecordSink([&](int n, const std::uint8_t* record) {
        // Only the record asked for is ever stored.
        const std::uint32_t no = mx40d::readBe32(record);
        if (n != 256 || no != engine.nextLogNo() - 1) __builtin_trap();
        info.setLastStoredLogNo(static_cast<std::int32_t>(no));
    });
    const auto textSink = [](const std::string&) {};
    const auto eventSink = [&](const mx40d::EngineEvent& e) {
        if (const auto* p = std::get_if<mx40d::engine::StatusPolled>(&e)) {
            engine.setStatusCopy(p->status.hostBytes());
            engine.setJobCode(p->status.jobCode());
            engine.setJobStage(p->status.stage());
        }
    };
    engine.start(link, textSink, eventSink);
    using mx40d::JobRequest;
    static constexpr JobRequest kJobs[] = {
        JobRequest::Copy,   JobRequest::Compare, JobRequest::CopyCompare, JobRequest::GetId,
        JobRequest::Finish, JobRequest::NextRun, JobRequest::Stop};
    for (int i = 0; i < 4000 && stream.at < size; ++i) {
        const int op = stream.pendingOp;
        stream.pendingOp = -1;
        if (op >= 1 && op <= 7) {
            engine.requestJob(kJobs[op - 1]);
        } else if (op == 8) {
            engine.setNickname(
                std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 70)));
        } else if (op == 9) {
            engine.requestClockSet();
        } else if (op == 10) {
            engine.endLogBatch();
        } else if (op == 11) {
            engine.stop();
            engine.start(link, textSink, eventSink);
        }
        engine.step();
        clock.advance(i % 7 == 0 ? 1500 : 10);
    }
    return 0;
}
