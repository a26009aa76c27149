/*
 * Drives one command at a time over a MessageLink. sendCommand frames and stores the command and
 * stamps the send time; the owner then calls receiveAnswer repeatedly until it returns true. Each
 * time-out or failed check goes through fail, which reports a text, counts a resend, restarts the
 * clock and sends the stored command again, so the owner only has to keep polling.
 */
#include "protocol/FrameChannel.h"

namespace mx40d {

// Allocated once with kDataBufferSize bytes. Every answer the link delivers is written into it and
// is overwritten by the next.
FrameChannel::FrameChannel(const Clock& clock) : clock_(clock), dataBuffer_(kDataBufferSize, 0) {}

bool FrameChannel::sendCommand(std::uint8_t code, const std::uint8_t* payload, int n) {
    const int size = buildCommandFrame(code, payload, n, cmd_.data());
    // A rejected payload leaves cmd_, cmdSize_ and the timer untouched, so a later resend repeats
    // the previous command.
    if (size == 0) return false;
    cmdSize_ = size;
    // The timer starts before the link is checked, so with no link set receiveAnswer still ends in
    // a time-out.
    sendTime_ = clock_.nowMs();
    if (link_.send == nullptr) return false;
    return link_.send(link_.context, cmdSize_, cmd_.data());
}

bool FrameChannel::sendBlock(const std::uint8_t* data, int size) {
    // cmd_ is not replaced, so a retry after a bad answer to the block sends the command frame
    // again, not the block.
    sendTime_ = clock_.nowMs();
    if (link_.send == nullptr) return false;
    return link_.send(link_.context, size, data);
}

void FrameChannel::restartTimer() {
    sendTime_ = clock_.nowMs();
}

void FrameChannel::resend() {
    ++resends_;
    sendTime_ = clock_.nowMs();
    if (link_.send != nullptr && cmdSize_ > 0) link_.send(link_.context, cmdSize_, cmd_.data());
}

void FrameChannel::fail(const std::string& text) {
    ++resends_;
    if (onText_) onText_(text);
    sendTime_ = clock_.nowMs();
    if (link_.send != nullptr && cmdSize_ > 0) link_.send(link_.context, cmdSize_, cmd_.data());
}

bool FrameChannel::receiveAnswer() {
    int size = 0;
    const bool arrived =
        link_.receive != nullptr && link_.receive(link_.context, size, dataBuffer_.data());
    if (!arrived) {
        // Integer division decides the time-out: 5999 ms gives 5 and waits on, while 6000 ms gives
        // 6 and fails.
        const std::int64_t seconds = (clock_.nowMs() - sendTime_) / 1000;
        if (seconds <= kTimeOutSeconds) return false;
        // Nothing arrived, so 0 bytes are reported. fail restarts the timer, so the next time-out
        // comes at least another 6 seconds later.
        fail(timeOutText(clock_.localTime(), cmd_.data(), cmdSize_, 0));
        return false;
    }
    answerLength_ = size;
    const AnswerCheck check = checkAnswer(cmdCode(), dataBuffer_.data(), size);
    const LocalTime now = clock_.localTime();
    switch (check.verdict) {
        case AnswerVerdict::TooShort:
            // Not examined, but the real answer may be right behind it: the link is read on.
            if (link_.keepWaiting != nullptr) link_.keepWaiting(link_.context);
            // The timer is not restarted here, so a run of short pieces still ends in a time-out.
            return false;
        case AnswerVerdict::Valid:
            return true;
        case AnswerVerdict::WrongHeader:
            fail(wrongHeaderText(now, dataBuffer_.data()));
            return false;
        case AnswerVerdict::WrongLength:
            fail(wrongLengthText(now, dataBuffer_.data(), size));
            return false;
        case AnswerVerdict::WrongCrc16:
            // The CRC texts are given the stored command frame rather than the answer, along with
            // the answer's size.
            fail(wrongCrc16Text(now, cmd_.data(), size, check.computed));
            return false;
        case AnswerVerdict::WrongCrc32:
            fail(wrongCrc32Text(now, cmd_.data(), size, check.received, check.computed));
            return false;
    }
    return false;
}

}  // namespace mx40d
