/*
 * Runs the conversation with one connected machine as a state machine that advances one step per
 * step() call, and only while active_ is set between start() and stop(). A start-up phase reads
 * the machine information, ID, board list, nickname and log range into the shared MachineInfo,
 * then a polling phase repeats status reads and fits queued requests and log-record downloads
 * between them. While idle_ is set, a decision step driven by pollStep_ picks the next command
 * through startState; otherwise a command step driven by commandState_ sends it and waits, going
 * back through becomeIdle once awaitAnswer accepts an answer. Requests are flags raised from
 * outside and consumed once by take(); results leave through the text and event sinks given to
 * start().
 */
#include "protocol/MachineProtocol.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "protocol/Checksums.h"
#include "protocol/Frames.h"

namespace mx40d {

namespace {

// The machine information answer with the check value behind it.
constexpr int kMachineInfoAnswerSize = wire::info::kAnswerSize;

// A copy of the answer's first `n` bytes with what the answer lacks left zero, so a short
// answer can never make a parser read stale bytes of an earlier one.
template <std::size_t N>
std::array<std::uint8_t, N> padded(const std::uint8_t* answer, int length) {
    // Value-initialised, so every byte past the copied part is zero.
    std::array<std::uint8_t, N> out{};
    // The copy is capped at N: with N of 64, a 30-byte answer fills bytes 0 to 29 and leaves the
    // rest zero, and a 100-byte answer gives only its first 64 bytes.
    std::memcpy(out.data(), answer, std::clamp<std::size_t>(length, 0, N));
    return out;
}

// Clock is the one request outside the group that raise() and checkRequestOwner() tie to a single
// machine ID.
bool isJobOrNickname(MachineProtocol::Request r) {
    return r != MachineProtocol::Request::Clock;
}

}  // namespace

// Lines the channel reports are routed through text(), so they reach the same sink as this class's
// own lines once start() has set one.
MachineProtocol::MachineProtocol(MachineInfo& machineInfo, const Clock& clock)
    : machineInfo_(machineInfo), clock_(clock), channel_(clock) {
    channel_.setTextSink([this](const std::string& t) { text(t); });
}

// Resets the per-connection state and restarts at the first start-up step. requests_ and
// requestOwner_ are kept on purpose. active_ is set last, so step() does nothing until the reset
// is complete.
void MachineProtocol::start(const MessageLink& link, TextSink onText, EventSink onEvent) {
    link_ = link;
    channel_.setLink(link);
    onText_ = std::move(onText);
    onEvent_ = std::move(onEvent);
    // The start-up phase with kSuSaveSecond makes the first step() record the current second
    // before any command is sent.
    phase_ = kStartUp;
    pollStep_ = kSuSaveSecond;
    idle_ = true;
    // Nothing of the machine served before carries over but its pending requests (which
    // the start-up checks against the machine it finds).
    commandState_ = 0;
    logSupported_ = false;
    boardCount_ = 0;
    statusCopy_.fill(0);
    statusBlock_.fill(0);
    logBatchLeft_ = 0;
    logRangeSeen_ = false;
    catchUpHeld_ = false;
    refusedChecks_ = 0;
    passingOver_ = false;
    jobCode_ = 0;
    jobStage_ = 0;
    setAside_ = 0;
    // Cleared so the repeat test in answerFits cannot match this machine's first answer against
    // the machine served before.
    lastTaken_.clear();
    lastTakenCmd_.clear();
    text("Device connect ! ");
    active_ = true;
}

// Only gates step(). Sinks, requests and phase are left as they are until the next start().
void MachineProtocol::stop() {
    active_ = false;
    text("Device disconnect ! ");
}

// The owner is set only when no job or nickname request is pending yet. Requests raised afterwards
// join that machine, and a Clock request never changes the owner.
void MachineProtocol::raise(Request r) {
    if (isJobOrNickname(r)) {
        bool any = false;
        for (int i = 0; i < kRequestCount; ++i)
            any = any || (isJobOrNickname(static_cast<Request>(i)) && requests_[i]);
        // Requests raised together belong to one machine; the first one names it.
        if (!any) requestOwner_ = connectedId_;
    }
    requests_[static_cast<int>(r)] = true;
}

// Maps each JobRequest onto the Request of the same name. A value outside the switch raises
// nothing.
void MachineProtocol::requestJob(JobRequest request) {
    switch (request) {
        case JobRequest::Copy:
            raise(Request::Copy);
            break;
        case JobRequest::Compare:
            raise(Request::Compare);
            break;
        case JobRequest::CopyCompare:
            raise(Request::CopyCompare);
            break;
        case JobRequest::GetId:
            raise(Request::GetId);
            break;
        case JobRequest::Finish:
            raise(Request::Finish);
            break;
        case JobRequest::NextRun:
            raise(Request::NextRun);
            break;
        case JobRequest::Stop:
            raise(Request::Stop);
            break;
    }
}

// Called in start-up as soon as the machine ID is known. If job or nickname requests are pending
// for a different ID, all of them are cleared; a pending Clock request survives. Either way, both
// IDs become this one, so requests raised from now on belong to it.
void MachineProtocol::checkRequestOwner(const std::string& id) {
    bool any = false;
    for (int i = 0; i < kRequestCount; ++i)
        any = any || (isJobOrNickname(static_cast<Request>(i)) && requests_[i]);
    if (any && requestOwner_ != id) {
        // A controller serves whichever machine comes next: a job asked for on one machine
        // must never start on another.
        for (int i = 0; i < kRequestCount; ++i)
            if (isJobOrNickname(static_cast<Request>(i))) requests_[i] = false;
        text(cformat("Pending requests for machine [%s] dropped: machine [%s] is connected",
                     requestOwner_.c_str(), id.c_str()));
    }
    connectedId_ = id;
    requestOwner_ = id;
}

// The text is stored before the flag is raised, because the nickname data block built later in
// pollCommand reads nickNameToSet_.
void MachineProtocol::setNickname(const std::string& t) {
    storeText(nickNameToSet_.data(), nickNameToSet_.size(), t);
    raise(Request::Nickname);
}

// resize pads a short clock text with '0' characters, or cuts a long one, to exactly
// kClockTextSize. That is the byte count the clock block in pollCommand sends.
void MachineProtocol::requestClockSet() {
    machineClock_ = clockText(clock_.localTime());
    machineClock_.resize(kClockTextSize, '0');
    raise(Request::Clock);
}

// Consumes a request: it returns true once per raise, and repeated raises before the take count as
// one.
bool MachineProtocol::take(Request r) {
    if (!pending(r)) return false;
    requests_[static_cast<int>(r)] = false;
    return true;
}

// Both sinks are optional. Without one, the line or event is dropped.
void MachineProtocol::text(const std::string& line) {
    if (onText_) onText_(line);
}

void MachineProtocol::event(const EngineEvent& e) {
    if (onEvent_) onEvent_(e);
}

// Every send starts the per-command counters afresh: the set-aside count and the once-per-command
// allowance for setting aside a repeat.
void MachineProtocol::send(const Command& c) {
    setAside_ = 0;
    repeatSetAside_ = false;
    channel_.sendCommand(c.code, c.payload.data(), c.length);
}

// The same reset as send(), for data blocks sent after a go-ahead.
void MachineProtocol::sendBlock(const std::uint8_t* block, int size) {
    setAside_ = 0;
    repeatSetAside_ = false;
    channel_.sendBlock(block, size);
}

// Returns false, with the reason in `why`, when the received answer is not taken as this command's
// answer. It tests, in order: a late answer to a checksummed command, the expected size, the
// machine ID's terminator, and an exact repeat of the previous "W" answer.
bool MachineProtocol::answerFits(std::string& why) const {
    const int n = answerLength();
    // The size each waiting state's answer has: exact where the command implies it, at
    // least the answer's head where the answer is not examined or of open length.
    int need = wire::kAnswerHeadSize;
    // When true, the size must equal `need`; when false, `need` is a minimum.
    bool exact = false;
    switch (commandState_) {
        // Only a minimum here. A longer or shorter-than-full info answer is later padded to full
        // size in kSuTakeInfo.
        case kStMachineInfoWait:
            need = kMachineInfoAnswerSize;
            break;
        case kStBoardSummaryWait:
            need = wire::boardSummary::kAnswerSize;
            exact = true;
            break;
        // Depends on count_, the number of boards the kStBoards command just asked for.
        case kStBoardsWait:
            need = wire::board::answerSize(count_);
            exact = true;
            break;
        case kStNicknameWait:
            need = wire::nickname::kAnswerSize;
            exact = true;
            break;
        case kStLogSupportWait:
        case kStChangeNicknameWait:
        case kStSetClockWait:
            need = wire::kStatusOnlyAnswerSize;
            exact = true;
            break;
        case kStLogRangeWait:
            need = wire::logRange::kAnswerSize;
            exact = true;
            break;
        case kStStatusWait:
            need = wire::status::kAnswerSize;
            exact = true;
            break;
        case kStLogRecordWait:
            need = wire::logRecord::kAnswerSize;
            exact = true;
            break;
        // Depends on recordSize_ and count_, set by deviceRead or by kStFirstDevice just before
        // the send.
        case kStFirstDeviceWait:
        case kStDeviceInfoWait:
        case kStDeviceStatusWait:
            need = wire::device::answerSize(recordSize_, count_);
            exact = true;
            break;
        // States not listed, such as the machine ID, log range done, job answers and data blocks,
        // need only the answer head.
        default:
            break;
    }
    // "W" and "R" answers carry no check value, so a late answer to "A", "B" or 0x80
    // (repeated after a time-out or a failed check) would pass for one. Such an answer is
    // recognised by its exact size together with a valid check value at its end.
    const std::uint8_t code = channel_.cmdCode();
    // Only answers to commands without their own check value are examined, since those are the
    // ones a stale checksummed answer could pass for.
    if (code == kCmdMachineData || code == kCmdJobRequest) {
        const bool staleInfo =
            n == kMachineInfoAnswerSize &&
            checkAnswer(kCmdMachineInfo, answer(), n).verdict == AnswerVerdict::Valid;
        const bool staleCrc32 =
            (n == wire::status::kAnswerSize || n == wire::logRecord::kAnswerSize) &&
            checkAnswer(kCmdStatus, answer(), n).verdict == AnswerVerdict::Valid;
        if (staleInfo || staleCrc32) {
            why = cformat("length=%d, an answer to another command", n);
            return false;
        }
    }
    // For example, with `need` of 10, an exact state rejects lengths 9 and 12. A minimum state
    // with `need` of 8 accepts 12 and rejects 6.
    if (exact ? n != need : n < need) {
        why = cformat("length=%d, expected %s%d", n, exact ? "" : "at least ", need);
        return false;
    }
    // The machine ID names the machine's files and its registry record, and its answer
    // carries no check value: an ID whose terminator did not come through is not taken (it
    // would file the machine under another name). It is set aside like any answer of the
    // wrong shape, and the command goes out again after the time-out.
    const auto idAt = static_cast<int>(wire::machineId::kText);
    // A length at or below the text offset means there is no ID text at all. Otherwise a zero byte
    // must appear somewhere from the offset to the end.
    if (commandState_ == kStMachineIdWait &&
        (n <= idAt ||
         std::memchr(answer() + idAt, 0, static_cast<std::size_t>(n - idAt)) == nullptr)) {
        why = cformat("length=%d, the machine ID is not terminated", n);
        return false;
    }
    // A repeat of the answer the command before got (sent twice by the machine, or the
    // answer to that command's repetition after a time-out) can have the size this answer
    // has: "W" 1 for an ID of four characters is as long as "W" 2's board summary.
    // Only answers with a payload are compared (a status alone proves nothing), only across
    // sub-codes ("W" 3 batches of identical boards are alike), and only once per command
    // sent: an identical answer that comes again is the machine's real answer.
    const std::size_t sub = wire::command::kPayload;
    // The repeat test applies only to "W" answers with a payload, outside the nickname and clock
    // block waits, and at most once per send. The previous answer must have the same length and
    // bytes and come from a command with a different sub-code.
    if (code == kCmdMachineData && commandState_ != kStNicknameBlockWait &&
        commandState_ != kStClockBlockWait && !repeatSetAside_ && n > wire::kStatusOnlyAnswerSize &&
        lastTaken_.size() == static_cast<std::size_t>(n) && lastTakenCmd_.size() > sub &&
        lastTakenCmd_[sub] != channel_.cmd()[sub] &&
        std::memcmp(lastTaken_.data(), answer(), lastTaken_.size()) == 0) {
        // The flag makes a second identical answer to the same command pass, since send() clears
        // it only on the next send.
        repeatSetAside_ = true;
        why = cformat("length=%d, a repeat of the answer to the command before", n);
        return false;
    }
    return true;
}

// Only "W" answers are kept for the repeat test. Any other accepted answer clears lastTaken_, so
// no comparison can reach back past it.
void MachineProtocol::rememberAnswer() {
    if (channel_.cmdCode() != kCmdMachineData) {
        lastTaken_.clear();
        return;
    }
    lastTaken_.assign(answer(), answer() + answerLength());
    lastTakenCmd_.assign(channel_.cmd(), channel_.cmd() + channel_.cmdSize());
}

// Returns true only for an answer that fits. It returns false both when nothing has arrived yet
// and when an answer was set aside; callers then return and try again on a later step().
bool MachineProtocol::awaitAnswer() {
    if (!channel_.receiveAnswer()) return false;
    std::string why;
    if (answerFits(why)) {
        setAside_ = 0;
        rememberAnswer();
        return true;
    }
    // A late answer to an earlier command (one that was repeated after a time-out) or an
    // answer of the wrong shape: not this command's answer. Keep waiting for the right one
    // without repeating the command, or one stale answer would stay in flight forever; the
    // time-out still runs from the last send.
    ++setAside_;
    std::string line = errorTimePrefix(clock_.localTime()) + " [Answer set aside] CMD:";
    for (int i = 0; i < channel_.cmdSize(); ++i)
        line += cformat(" %02Xh", channel_.cmd()[i]);
    line += ", " + why + "\r\n";
    text(line);
    // After kMaxSetAside consecutive set-asides within one command, the wait is abandoned through
    // giveUp().
    if (setAside_ >= kMaxSetAside) {
        giveUp();
        return false;
    }
    // The link's keepWaiting hook is optional and is called with the link's own context.
    if (link_.keepWaiting != nullptr) link_.keepWaiting(link_.context);
    return false;
}

// In start-up, no step can be skipped, so the same command is sent again and the wait state stays.
// In polling, the sequence ends and control returns to the decision step.
void MachineProtocol::giveUp() {
    setAside_ = 0;
    if (phase_ == kStartUp) {
        text(cformat("%d answers set aside in a row: command sent again", kMaxSetAside));
        channel_.resend();
        return;
    }
    text(cformat("%d answers set aside in a row: sequence ended", kMaxSetAside));
    if (link_.keepWaiting != nullptr) link_.keepWaiting(link_.context);
    becomeIdle();
    // The status poll's decision step would pass the answer up: there is none.
    if (pollStep_ == kPollTakeStatus) pollStep_ = kPollStatus;
}

// Does at most one decision or one command action per call. The owner must keep calling it to move
// the conversation on.
void MachineProtocol::step() {
    if (!active_) return;
    if (phase_ == kStartUp) {
        if (idle_)
            startupDecision();
        else
            startupCommand();
    } else if (phase_ == kPolling) {
        if (idle_)
            pollDecision();
        else
            pollCommand();
    }
}

// ---- Start-up phase ----------------------------------------------------------------------

void MachineProtocol::startupDecision() {
    // Each case does its own work and sets pollStep_ to the next case. Cases that start a command
    // are followed by command steps until becomeIdle, and the case after them takes the answer.
    MachineInfo& info = machineInfo_;
    switch (pollStep_) {
        case kSuSaveSecond:
            // Stores the current second; kSuWaitSecond below compares against it.
            startupWaitSecond_ = clock_.localTime().second;
            pollStep_ = kSuWaitSecond;
            break;
        case kSuWaitSecond: {
            // The first command leaves once the seconds have moved on by two.
            int s = clock_.localTime().second;
            // Handles the minute wrap. A saved second of 59 with 1 now gives 61, which is past 60,
            // so the wait ends. A saved 30 needs 32 or more.
            if (s < startupWaitSecond_) s += 60;
            if (s > startupWaitSecond_ + 1) pollStep_ = kSuAskInfo;
            break;
        }
        case kSuAskInfo:
            startState(kStMachineInfo);
            pollStep_ = kSuTakeInfo;
            break;
        case kSuTakeInfo: {
            // Padded to the full answer size so that a short answer leaves zeros, not bytes of an
            // older answer, in the parsed fields.
            const auto a = padded<kMachineInfoAnswerSize>(answer(), answerLength());
            parseMachineInfoAnswer(a.data(), kMachineInfoAnswerSize, info);
            text(cformat("deviceType = [%d]", info.deviceType()));
            text(cformat("modelName  = [%s]", info.modelName().c_str()));
            text(cformat("version    = [%s]", info.version().c_str()));
            text(cformat("controller_version_MAJOR = [%d]", info.controller_version_MAJOR()));
            text(cformat("controller_version_SUB   = [%d]", info.controller_version_SUB()));
            text(cformat("controller_version_MINOR = [%d]", info.controller_version_MINOR()));
            text(cformat("maxDeviceQty          = %d", info.maxDeviceQty()));
            text(cformat("systemTotalBufferSize = %d", info.systemTotalBufferSize()));
            // The next command is started in the same step that takes this answer.
            startState(kStMachineId);
            pollStep_ = kSuTakeMachineId;
            break;
        }
        case kSuTakeMachineId: {
            std::string id;
            parseMachineIdAnswer(answer(), answerLength(), id);
            info.setMachineId(id);
            text(cformat("Machine ID: [%s]", info.machineId().c_str()));
            // Runs before any later read, so requests queued for another machine are dropped
            // before this one's start-up completes.
            checkRequestOwner(info.machineId());
            startState(kStBoardSummary);
            pollStep_ = kSuTakeBoardSummary;
            break;
        }
        // The summary fields were already stored into info by the kStBoardSummaryWait case; this
        // step only logs them.
        case kSuTakeBoardSummary:
            text(cformat("boardQty          = %d", info.boardQty()));
            text(cformat("portQty_per_board = %d", info.portQty_per_board()));
            text(cformat("portQty_per_Row   = %d", info.portQty_per_Row()));
            startState(kStBoardsBegin);
            pollStep_ = kSuTakeBoards;
            break;
        case kSuTakeBoards:
            text("Board List:");
            // boardCount_ counts the parsed entries, so it can be less than boardQty when the
            // machine reports more than kMaxBoards or an answer held fewer boards.
            for (int i = 0; i < boardCount_; ++i) {
                const BoardInfo& b = boardList_[static_cast<std::size_t>(i)];
                text(cformat(
                    "%02d %s,%s, [FPGA:%X], %dMB, totalDeviceQty=%d,%d Build[%d]", i + 1,
                    fixedText(reinterpret_cast<const std::uint8_t*>(b.name), sizeof b.name).c_str(),
                    fixedText(reinterpret_cast<const std::uint8_t*>(b.text2), sizeof b.text2)
                        .c_str(),
                    b.fpgaVersion, b.memorySizeMB, b.totalDeviceQty, b.secondDeviceQty,
                    static_cast<int>(b.buildNumber)));
            }
            text("=============================");
            pollStep_ = kSuAskNickname;
            break;
        case kSuAskNickname:
            startState(kStNickname);
            pollStep_ = kSuTakeNickname;
            break;
        case kSuTakeNickname:
            text(cformat("nickName = [%s]", info.nickName().c_str()));
            pollStep_ = kSuAskLogSupport;
            break;
        case kSuAskLogSupport:
            startState(kStLogSupport);
            pollStep_ = kSuTakeLogRange;
            break;
        // The log range values are read only on the supported path, where kStLogRangeWait filled
        // them. The quantity is stored as the next new log number.
        case kSuTakeLogRange:
            if (logSupported_) {
                info.set_support_LogRecord(1);
                info.set_Machine_LOG_startNo(static_cast<std::int32_t>(logStartNo_));
                info.set_Machine_LOG_nextNewNo(static_cast<std::int32_t>(logQty_));
                text(cformat("LOG_startNo=%d", static_cast<int>(logStartNo_)));
                text(cformat("LOG_qty    =%d", static_cast<int>(logQty_)));
            } else {
                info.set_support_LogRecord(0);
            }
            pollStep_ = kSuAnnounce;
            break;
        // pollStep_ is advanced before the event, so the engine's state is already settled if the
        // owner acts inside it.
        case kSuAnnounce:
            pollStep_ = kSuToPolling;
            event(engine::MachineInfoRead{4, machineInfo_});
            break;
        // The first polling step is a decision: kPollBegin, then the status read.
        case kSuToPolling:
            phase_ = kPolling;
            pollStep_ = kPollBegin;
            idle_ = true;
            break;
        default:
            break;
    }
}

// Each send case moves to its wait case, and each wait case returns early until awaitAnswer
// accepts an answer.
void MachineProtocol::startupCommand() {
    MachineInfo& info = machineInfo_;
    switch (commandState_) {
        case kStMachineInfo:
            send(commands::machineInfo());
            commandState_ = kStMachineInfoWait;
            break;
        case kStMachineId:
            send(commands::machineData(kW_MachineId));
            commandState_ = kStMachineIdWait;
            break;
        case kStBoardSummary:
            send(commands::machineData(kW_BoardSummary));
            commandState_ = kStBoardSummaryWait;
            break;
        // Sends nothing. It resets the board cursor and list, and the next step sends the first
        // batch.
        case kStBoardsBegin:
            boardIndex_ = 0;
            boardCount_ = 0;
            commandState_ = kStBoards;
            break;
        case kStBoards: {
            // The list holds 256 boards; a machine reporting more is read up to that.
            const int target = std::min(info.boardQty(), kMaxBoards);
            // Asks for the boards still unread, at most kBoardsPerRequest at a time. With a target
            // of 20 and a batch size of 8, the requests cover boards 1 to 8, 9 to 16 and 17 to 20.
            count_ = std::clamp(target - boardIndex_, 0, kBoardsPerRequest);
            // Board numbers on the wire start at 1, so index 0 is sent as board 1.
            send(commands::boards(boardIndex_ + 1, count_));
            commandState_ = kStBoardsWait;
            break;
        }
        case kStNickname:
            send(commands::machineData(kW_Nickname));
            commandState_ = kStNicknameWait;
            break;
        case kStLogSupport:
            send(commands::machineData(kW_LogSupport));
            commandState_ = kStLogSupportWait;
            break;
        case kStLogRange:
            send(commands::machineData(kW_LogRange));
            commandState_ = kStLogRangeWait;
            break;
        case kStLogRangeDone:
            send(commands::machineData(kW_LogRangeDone));
            commandState_ = kStLogRangeDoneWait;
            break;
        case kStMachineInfoWait:
        case kStMachineIdWait:
        case kStNicknameWait:
        case kStLogRangeDoneWait:
            if (!awaitAnswer()) return;
            // The whole nickname field is cleared before the copy, so a shorter name leaves no
            // tail of the earlier one.
            if (commandState_ == kStNicknameWait) {
                std::uint8_t* nick = info.data() + MachineInfo::kNickName;
                std::memset(nick, 0, MachineInfo::kNickNameSize);
                std::memcpy(nick, answer() + wire::nickname::kText, wire::nickname::kSize);
            }
            becomeIdle();
            break;
        case kStBoardSummaryWait: {
            if (!awaitAnswer()) return;
            BoardSummary s;
            parseBoardSummaryAnswer(answer(), answerLength(), s);
            info.setBoardQty(s.boardQty);
            info.set_portQty_per_board(s.portQty_per_board);
            info.set_portQty_per_Row(static_cast<std::uint8_t>(s.portQty_per_Row));
            becomeIdle();
            break;
        }
        case kStBoardsWait: {
            if (!awaitAnswer()) return;
            // Caps what the parser may write, so the list never grows past kMaxBoards.
            const int whole = std::min(count_, kMaxBoards - boardCount_);
            boardCount_ +=
                parseBoardsAnswer(answer(), answerLength(), whole, boardList_.data() + boardCount_);
            // Advances by the number of boards asked for, not the number parsed. A short answer
            // therefore never causes the same boards to be asked for again.
            boardIndex_ += count_;
            if (boardIndex_ < std::min(info.boardQty(), kMaxBoards))
                commandState_ = kStBoards;
            else
                becomeIdle();
            break;
        }
        case kStLogSupportWait:
            if (!awaitAnswer()) return;
            // Only a yes status leads to the range read and then the range-done command. Any other
            // status ends the sequence with log support off.
            logSupported_ = answer()[wire::kStatus] == kStatusYes;
            if (logSupported_)
                commandState_ = kStLogRange;
            else
                becomeIdle();
            break;
        case kStLogRangeWait: {
            if (!awaitAnswer()) return;
            LogRange r;
            parseLogRangeAnswer(answer(), answerLength(), r);
            logStartNo_ = r.startNo;
            logQty_ = r.qty;
            // The range-done command's answer is handled in the shared wait case above, which just
            // becomes idle.
            commandState_ = kStLogRangeDone;
            break;
        }
        default:
            break;
    }
}

// ---- Polling phase -----------------------------------------------------------------------

void MachineProtocol::logCheck(bool duringJob) {
    // Works from the log start number and quantity held in statusCopy_. It picks the next record
    // to fetch and a batch size, and starts the log-record command, or returns with nothing
    // started when there is nothing to fetch. During a job, it also stores the quantity as the
    // next new number and fetches only one record per poll round.
    if (duringJob)
        machineInfo_.set_Machine_LOG_nextNewNo(
            static_cast<std::int32_t>(readLe32(&statusCopy_[wire::status::kLogQty])));
    const std::uint32_t startNo = readLe32(&statusCopy_[wire::status::kLogStartNo]);
    const std::uint32_t qty = readLe32(&statusCopy_[wire::status::kLogQty]);
    if (qty == 0) {
        logRangeSeen_ = false;  // the machine's log was cleared: nothing to catch up on
        return;
    }
    // The newest record the machine holds: a start of 100 with a quantity of 5 gives 104.
    lastMachineLogNo_ = startNo + qty - 1;
    logRangeSeen_ = true;
    const auto stored = static_cast<std::uint32_t>(machineInfo_.lastStoredLogNo());
    // Already up to date: nothing is started.
    if (stored == lastMachineLogNo_) return;
    // The record after the newest one stored; an empty database (-1) gives 0, which the range
    // test below moves to the machine's first record.
    nextLogNo_ = stored + 1;
    // Records the machine would not serve are passed over: the download goes on after them
    // (until a later record is stored, which leaves them behind for good).
    if (const auto over = passedOver()) {
        // passedOver() yields the number of a record passed over. If no record past it exists yet,
        // nothing is fetched this round.
        if (*over >= lastMachineLogNo_) return;  // nothing after them yet
        nextLogNo_ = *over + 1;
    } else {
        // With no pass-over in force, the flag set by noteRefusal is cleared.
        passingOver_ = false;
    }
    // Keeps the request inside the machine's range. If the machine holds 100 to 104 and 50 is the
    // newest stored record, the next would be 51, which is below 100, so the fetch starts at 100.
    if (nextLogNo_ > lastMachineLogNo_ || nextLogNo_ < startNo) nextLogNo_ = startNo;
    // Outside a job, up to 10 records per batch. From 100 with the last at 104, that gives 5; from
    // 100 with the last at 200, it gives 10.
    logBatchLeft_ = duringJob ? 1 : std::min<std::uint32_t>(lastMachineLogNo_ - nextLogNo_ + 1, 10);
    startState(kStLogRecord);
}

// Counts consecutive refusals of the same record number, and a different number starts the count
// again at 1. At kPassOverAfter, the count resets, the record and the newest stored number at that
// moment are remembered, and the owner is told.
void MachineProtocol::noteRefusal(std::uint32_t number) {
    if (refusedChecks_ > 0 && refusedNo_ == number) {
        ++refusedChecks_;
    } else {
        refusedNo_ = number;
        refusedChecks_ = 1;
    }
    if (refusedChecks_ < kPassOverAfter) return;
    refusedChecks_ = 0;
    passingOver_ = true;
    passedOverNo_ = number;
    passedOverAtStored_ = machineInfo_.lastStoredLogNo();
    text(cformat("LOG No.%u refused at %d log checks in a row: passed over, not stored", number,
                 kPassOverAfter));
    event(engine::LogRecordPassedOver{number});
}

// Chooses the next poll action. The loop always returns to kPollStatus, so each round begins with
// either the clock set or a status read.
void MachineProtocol::pollDecision() {
    switch (pollStep_) {
        case kPollBegin:
            pollStep_ = kPollStatus;
            break;
        case kPollStatus:
            // A pending clock set replaces this round's status read.
            if (take(Request::Clock)) {
                text(cformat("SET_MACHINE_CLOCK = [%s]", machineClock_.c_str()));
                startState(kStSetClock);
                pollStep_ = kPollClockDone;
            } else {
                startState(kStStatus);
                pollStep_ = kPollTakeStatus;
            }
            break;
        case kPollTakeStatus:
            // The status block follows the answer head, so the answer length minus the head gives
            // the block's length. Padding keeps a short block from carrying stale bytes.
            statusBlock_ = padded<kMachineStatusSize>(answer() + wire::status::kBlock,
                                                      answerLength() - wire::kAnswerHeadSize);
            event(engine::StatusPolled{MachineStatus{statusBlock_}});
            // The owner may have stopped (and even restarted) the engine inside the event.
            if (!active_ || phase_ != kPolling) break;
            // A nonzero job code routes the rest of the round to job handling instead of idle
            // requests and log batches.
            pollStep_ = jobCode_ != kJobIdle ? kPollJobRequests : kPollIdleRequests;
            break;
        case kPollIdleRequests:
            // The default next step is set first. If a request is taken below, it is overridden to
            // kPollStatus, so this round skips its log batch.
            pollStep_ = logSupported_ ? kPollLogBatch : kPollStatus;
            if (take(Request::Nickname))
                startState(kStChangeNickname);
            else if (take(Request::Copy))
                startState(kStCopy);
            else if (take(Request::Compare))
                startState(kStCompare);
            else if (take(Request::CopyCompare))
                startState(kStCopyCompare);
            else if (take(Request::GetId))
                startState(kStGetId);
            else
                break;
            // Reached only after a request was taken: its command runs, then the next round starts
            // with a status read.
            pollStep_ = kPollStatus;
            break;
        case kPollLogBatch:
            logCheck(false);
            pollStep_ = kPollStatus;
            break;
        case kPollJobRequests:
            // Job control requests take priority, in the order Finish, NextRun, Stop. Otherwise
            // the job stage picks which device read to run, and kStageEnd starts nothing.
            if (take(Request::Finish))
                startState(kStFinish);
            else if (take(Request::NextRun))
                startState(kStNextRun);
            else if (take(Request::Stop))
                startState(kStStop);
            else if (jobStage_ == kStageDetect)
                startState(kStFirstDevice);
            else if (jobStage_ == kStageCompare || jobStage_ == kStageCompareDone)
                startState(kStDeviceStatusBegin);
            else if (jobStage_ != kStageEnd)
                startState(kStDeviceInfoBegin);
            pollStep_ = kPollAfterJobRead;
            break;
        case kPollAfterJobRead:
            pollStep_ = logSupported_ ? kPollLogDuringJob : kPollStatus;
            break;
        case kPollLogDuringJob:
            logCheck(true);
            pollStep_ = kPollStatus;
            break;
        // The clock block's answer has been accepted; the owner is told and the loop resumes with
        // status reads.
        case kPollClockDone:
            text(cformat("SET_MACHINE_CLOCK = [%s] Finish !", machineClock_.c_str()));
            pollStep_ = kPollStatus;
            event(engine::ClockSet{});
            break;
        default:
            break;
    }
}

// Asks for the devices from boardIndex_ onwards, as many as fit in kMaxRecordBytes. If the limit
// were 1000 bytes with 40-byte records, that would be 25 per request. Once every device is
// covered, count_ is 0.
void MachineProtocol::deviceRead(std::uint8_t code, int recordSize) {
    recordSize_ = recordSize;
    const int maxDevices = machineInfo_.maxDeviceQty();
    count_ = std::clamp(maxDevices - boardIndex_, 0, wire::device::kMaxRecordBytes / recordSize);
    send(code == kCmdDeviceInfo ? commands::deviceInfo(boardIndex_ + 1, count_)
                                : commands::deviceStatus(boardIndex_ + 1, count_));
}

// Kind 0 is a device-info answer and anything else a device-status answer. boardIndex_ serves as
// the device cursor and moves past the devices just read.
void MachineProtocol::deviceAnswer(int kind) {
    const DeviceBlockEvent e =
        parseDeviceAnswer(answer(), answerLength(), kind, boardIndex_, count_);
    boardIndex_ += count_;
    if (kind == 0)
        event(engine::DeviceInfoRead{e});
    else
        event(engine::DeviceStatusRead{e});
}

namespace {
// The job request each "R" state sends, by state (220, 230, ... 280).
JobRequest jobRequestOf(int state) {
    // Indexed by the state's distance from kStCopy in steps of 10. A state 20 above kStCopy
    // selects CopyCompare, so the states must keep this order and spacing.
    static constexpr JobRequest kRequests[] = {
        JobRequest::Copy,    JobRequest::Compare, JobRequest::CopyCompare, JobRequest::GetId,
        JobRequest::NextRun, JobRequest::Finish,  JobRequest::Stop};
    return kRequests[(state - MachineProtocol::kStCopy) / 10];
}
}  // namespace

// Send cases move to their wait cases directly or by adding 1 to the state number. Wait cases
// return early until an answer is taken.
void MachineProtocol::pollCommand() {
    switch (commandState_) {
        case kStChangeNickname:
            send(commands::machineData(kW_ChangeNickname));
            commandState_ = kStChangeNicknameWait;
            break;
        case kStChangeNicknameWait:
        case kStSetClockWait:
            if (!awaitAnswer()) return;
            // A go-ahead status moves to the next state number, where the data block is sent. Any
            // other status ends the exchange without sending the data.
            if (answer()[wire::kStatus] == kStatusGoAhead)
                commandState_ += 1;
            else
                becomeIdle();
            break;
        case kStNicknameBlock: {
            // Four bytes of room beyond the data. buildDataBlock returns the number of bytes to
            // send.
            std::uint8_t block[4 + kNicknameBlockData];
            const int n = buildDataBlock(nickNameToSet_.data(), kNicknameBlockData, block);
            sendBlock(block, n);
            commandState_ = kStNicknameBlockWait;
            break;
        }
        case kStSetClock:
            send(commands::machineData(kW_SetClock));
            commandState_ = kStSetClockWait;
            break;
        case kStClockBlock: {
            std::uint8_t block[4 + kClockTextSize];
            const int n = buildDataBlock(
                reinterpret_cast<const std::uint8_t*>(machineClock_.data()), kClockTextSize, block);
            sendBlock(block, n);
            commandState_ = kStClockBlockWait;
            break;
        }
        case kStNicknameBlockWait:
        case kStClockBlockWait:
        case kStStatusWait:
            if (!awaitAnswer()) return;
            becomeIdle();
            break;
        case kStLogRecord:
            send(commands::logRecord(nextLogNo_));
            commandState_ = kStLogRecordWait;
            break;
        case kStLogRecordWait: {
            // Skips awaitAnswer: any answer received here is judged below, and a refusal ends the
            // batch instead of being set aside.
            if (!channel_.receiveAnswer()) return;
            const std::uint32_t asked = nextLogNo_;
            // It counts as the record only at the full record size and with the record number that
            // was asked for.
            const bool isRecord = answerLength() == wire::logRecord::kAnswerSize &&
                                  readBe32(answer() + wire::logRecord::kRecord) == asked;
            if (!isRecord) {
                // A well-framed answer that is not the record asked for: the machine refuses
                // it (it no longer holds it) or answers something else. Nothing is stored;
                // the next log check works from a fresh status block.
                text(errorTimePrefix(clock_.localTime()) +
                     cformat(" [LOG No.%u not served] length=%d, log batch ended\r\n", asked,
                             answerLength()));
                // The batch ends before noteRefusal runs, so a pass-over it records takes effect
                // from the next log check.
                holdCatchUp();
                becomeIdle();
                noteRefusal(asked);
                break;
            }
            // An accepted record clears both the set-aside count and the refusal streak.
            setAside_ = 0;
            refusedChecks_ = 0;
            // The next number and the batch countdown move on before the record is handed out. The
            // batch ends when the countdown reaches zero.
            ++nextLogNo_;
            --logBatchLeft_;
            if (logBatchLeft_ == 0)
                becomeIdle();
            else
                commandState_ = kStLogRecord;
            const std::uint8_t type = machineInfo_.deviceType();
            // The record goes to the log-record callback only for device types isServedKind
            // accepts, and only when a callback is set.
            if (isServedKind(type) && onLogRecord_)
                onLogRecord_(static_cast<int>(kLogRecordSize), answer() + wire::logRecord::kRecord);
            break;
        }
        case kStCopy:
        case kStCompare:
        case kStCopyCompare:
        case kStGetId:
        case kStNextRun:
        case kStFinish:
        case kStStop:
            // Sends the job request that jobRequestOf maps from this state, then adds 1 to the
            // state number to reach its wait case.
            send(commands::jobRequest(jobRequestOf(commandState_)));
            commandState_ += 1;
            break;
        case kStCopyWait:
        case kStCompareWait:
        case kStCopyCompareWait:
        case kStGetIdWait:
        case kStNextRunWait:
        case kStFinishWait:
        case kStStopWait:
            if (!awaitAnswer()) return;
            becomeIdle();
            // The engine goes idle before the event, so an owner reacting to the job answer finds
            // the next poll decision ready.
            event(engine::JobAnswered{answer(), answerLength()});
            break;
        case kStStatus:
            send(commands::status());
            commandState_ = kStStatusWait;
            break;
        // Reads only device 1's info record, which sets the device sizes for answerFits.
        case kStFirstDevice:
            boardIndex_ = 0;
            recordSize_ = kDeviceInfoRecordSize;
            count_ = 1;
            send(commands::deviceInfo(1, 1));
            commandState_ = kStFirstDeviceWait;
            break;
        case kStFirstDeviceWait:
            if (!awaitAnswer()) return;
            becomeIdle();
            deviceAnswer(0);
            event(engine::DevicePass{});
            break;
        case kStDeviceInfoBegin:
        case kStDeviceStatusBegin:
            boardIndex_ = 0;
            // Resets the device cursor and moves to the next state number, where the first request
            // is sent.
            commandState_ += 1;
            break;
        case kStDeviceInfo:
            deviceRead(kCmdDeviceInfo, kDeviceInfoRecordSize);
            commandState_ = kStDeviceInfoWait;
            break;
        case kStDeviceStatus:
            deviceRead(kCmdDeviceStatus, kDeviceStatusRecordSize);
            commandState_ = kStDeviceStatusWait;
            break;
        case kStDeviceInfoWait:
        case kStDeviceStatusWait:
            if (!awaitAnswer()) return;
            // Moves to the matching Next state number. That state tells the info pass from the
            // status pass when the answer is parsed.
            commandState_ += 1;
            deviceAnswer(commandState_ == kStDeviceInfoNext ? 0 : 1);
            break;
        case kStDeviceInfoNext:
        case kStDeviceStatusNext:
            // Goes back two states to send the next request until the cursor reaches maxDeviceQty.
            // With 50 devices and 25 per request, that makes two requests, then DevicePass.
            if (boardIndex_ < machineInfo_.maxDeviceQty()) {
                commandState_ -= 2;
            } else {
                becomeIdle();
                event(engine::DevicePass{});
            }
            break;
        default:
            break;
    }
}

}  // namespace mx40d
