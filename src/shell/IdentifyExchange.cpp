#include "shell/IdentifyExchange.h"

#include "base/Text.h"
#include "protocol/Commands.h"
#include "protocol/Frames.h"
#include "protocol/WireLayout.h"

namespace mx40d {

IdentifyExchange::IdentifyExchange(const Clock& clock, UserNotice& notice)
    : clock_(clock), notice_(notice) {}

void IdentifyExchange::bind(HidTransport& link, StatusSink sink) {
    link_ = &link;
    sink_ = std::move(sink);
    report("Device connect ! ");
}

void IdentifyExchange::report(const std::string& text) {
    // Texts are formatted into a buffer of fixed size; longer ones are cut.
    statusText_.assign(text, 0, kStatusTextSize - 1);
    if (sink_) sink_(statusText_);
}

bool IdentifyExchange::sendCommand(std::uint8_t letter, const std::uint8_t* payload, int n) {
    if (link_ == nullptr) return false;
    const int size = buildCommandFrame(letter, payload, n, sentFrame_.data());
    if (size == 0) return false;
    sentFrameSize_ = size;
    sendTime_ = ticks();
    ++sentCommands_;
    link_->send(sentFrameSize_, sentFrame_.data());
    link_->flushWrites();  // its answer is waited for right here
    return true;
}

bool IdentifyExchange::failureExit() {
    sendTime_ = ticks();
    link_->send(sentFrameSize_, sentFrame_.data());
    link_->flushWrites();  // its answer is waited for right here
    return false;
}

bool IdentifyExchange::waitReply(std::uint8_t* buffer, int& length, std::uint32_t limitMs) {
    if (link_ == nullptr) return false;
    int lastReceived = 0;
    for (;;) {
        if (abandoned_) return false;
        if (link_->awaitingResponse()) link_->pollReceive();
        notice_.processPendingEvents();
        // The link may have been removed while the events ran; it is still ours, but there is
        // no machine behind it any more.
        if (abandoned_) return false;

        int got = 0;
        if (link_->receive(got, buffer)) {
            lastReceived = got;
            if (got > 3) {
                // The frames' own check, with the identification's own order: the status byte
                // before the check value.
                const LocalTime now = clock_.localTime();
                const AnswerCheck check = checkAnswer(kCmdMachineInfo, buffer, got);
                if (check.verdict == AnswerVerdict::WrongHeader) {
                    ++wrongData_;
                    report(wrongHeaderText(now, buffer, got));
                    return failureExit();
                }
                if (check.verdict == AnswerVerdict::WrongLength) {
                    ++wrongLength_;
                    report(wrongLengthText(now, buffer, got));
                    return failureExit();
                }
                if (buffer[wire::kStatus] != 0) return failureExit();
                if (check.verdict == AnswerVerdict::Valid) {
                    length = got;
                    return true;
                }
                report(wrongCrc16Text(now, sentFrame_.data(), got, check.computed));
                return failureExit();
            }
        }

        if (ticks() - sendTime_ > limitMs) {
            std::string text = " [Cmd Time Out] CMD:";
            for (int i = 0; i < sentFrameSize_; ++i)
                text += cformat(" %02Xh", sentFrame_[i]);
            text += cformat(", already get %d bytes", lastReceived);
            report(text + "\r\n");
            return false;
        }
    }
}

}  // namespace mx40d
