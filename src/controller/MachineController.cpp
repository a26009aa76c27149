#include "controller/MachineController.h"

#include <cstring>

#include "base/ByteOrder.h"
#include "base/MachineFiles.h"
#include "base/Text.h"
#include "store/LogDatabase.h"

namespace mx40d {

namespace {

std::string timePrefix(const LocalTime& t) {
    return cformat("%4d-%02d-%02d %02d:%02d:%02d: ", t.year, t.month, t.day, t.hour, t.minute,
                   t.second);
}

}  // namespace

MachineController::MachineController(const Clock& clock, UserNotice& notice, MachineView* view)
    : clock_(clock),
      notice_(notice),
      view_(view != nullptr ? view : &nullView_),
      machineInfo_(std::make_unique<MachineInfo>()),
      engine_(std::make_unique<MachineProtocol>(*machineInfo_, clock)) {
    openBanner("OPEN");
}

MachineController::~MachineController() {
    if (active_) engine_->stop();
    if (debugFile_ != nullptr) {
        closeDebugFile();
    }
    if (sheetOpen_) view_->closeSheet();
}

void MachineController::setView(MachineView* view) {
    view_ = view != nullptr ? view : &nullView_;
}

void MachineController::openBanner(const char* what) {
    const LocalTime t = clock_.localTime();
    const std::string rule(60, '=');
    const std::string text = "\n" + rule + "\n" +
                             cformat("%s Orvane DEBUG FILE at %4d-%02d-%02d %02d:%02d:%02d", what,
                                     t.year, t.month, t.day, t.hour, t.minute, t.second) +
                             "\n" + rule + "\n";
    if (debugFile_ != nullptr) {
        std::fwrite(text.data(), 1, text.size(), debugFile_);
        std::fflush(debugFile_);
    } else {
        debugBuffer_ += text;
    }
}

std::filesystem::path MachineController::logDatabaseFile(const std::filesystem::path& logDirectory,
                                                         const std::string& machineId) {
    return machinefiles::logDatabase(logDirectory, machineId);
}

std::filesystem::path MachineController::debugFile(const std::filesystem::path& debugDirectory,
                                                   const std::string& machineId,
                                                   const LocalTime& t) {
    return machinefiles::debugFile(debugDirectory, machineId, t);
}

void MachineController::writeText(const std::string& text) {
    const std::string line = timePrefix(clock_.localTime()) + text + "\n";
    if (debugFile_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), debugFile_);
        std::fflush(debugFile_);
        return;
    }
    // Until the debug file opens the lines wait in a buffer of 64 KiB; once it is (nearly)
    // full, further lines are dropped.
    if (debugBuffer_.size() + std::max(kDebugLineReserve, line.size()) >= kDebugBufferSize) return;
    debugBuffer_ += line;
}

void MachineController::openDebugFile() {
    const std::filesystem::path path =
        debugFile(debugDirectory_, machineInfo_->machineId(), clock_.localTime());
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return;  // lines keep going to the buffer
    debugFile_ = f;
    debugFilePath_ = path;
    std::fwrite(debugBuffer_.data(), 1, debugBuffer_.size(), debugFile_);
    std::fflush(debugFile_);
    debugBuffer_.clear();
}

void MachineController::closeDebugFile() {
    openBanner("CLOSE");
    std::fclose(debugFile_);
    debugFile_ = nullptr;
    debugFilePath_.clear();
}

void MachineController::connect(const MessageLink& link, MachineEventSink onMachineEvent,
                                const std::filesystem::path& debugDirectory,
                                const std::filesystem::path& logDirectory, int usbSlot,
                                int controllerIndex) {
    if (active_) disconnect();
    ++connection_;
    onMachineEvent_ = std::move(onMachineEvent);
    debugDirectory_ = debugDirectory;
    logDirectory_ = logDirectory;
    usbSlot_ = usbSlot;
    controllerIndex_ = controllerIndex;
    // Nothing of the machine served before carries over: a new page learns the running job
    // from this machine's first status block, and its panel is built at its own event 1.
    currentJob_ = -1;
    jobStage_ = -1;
    deviceDataComplete_ = false;
    status_.fill(0);
    panelBuilt_ = false;
    databaseUsable_ = false;
    logDatabasePath_.clear();
    if (debugBuffer_.empty()) openBanner("OPEN");
    engine_->start(
        link, [this](const std::string& t) { writeText(t); },
        [this](const EngineEvent& e) { onEngineEvent(e); });
    engine_->setLogRecordSink([this](int size, const std::uint8_t* r) { onLogRecord(size, r); });
    if (!sheetOpen_) {
        view_->openSheet("Link...");
        sheetOpen_ = true;
    }
    writeText("Machine connect ! ");
    active_ = true;
}

void MachineController::disconnect() {
    if (!active_) return;
    ++connection_;
    engine_->stop();
    writeText("Machine disconnect ! ");
    if (sheetOpen_) {
        view_->closeSheet();
        sheetOpen_ = false;
    }
    panelBuilt_ = false;
    // The next connection opens the file anew (perhaps of another month) and starts with its
    // own banner.
    if (debugFile_ != nullptr) closeDebugFile();
    raise(window_event::OffLine{});
    active_ = false;
}

void MachineController::step() {
    if (active_) engine_->step();
}

void MachineController::raise(const MachineEvent& event) {
    if (onMachineEvent_) onMachineEvent_(controllerIndex_, event);
}

void MachineController::onEngineEvent(const EngineEvent& event) {
    const std::uint64_t connection = connection_;
    if (const auto* read = std::get_if<engine::MachineInfoRead>(&event)) {
        // Only duplicators and erasers are served; anything else is ignored altogether.
        if (!isServedKind(machineInfo_->deviceType())) return;
        onMachineInfo(read->number);
    } else if (std::holds_alternative<engine::ClockSet>(event)) {
        raise(window_event::ClockSet{});
    } else if (std::holds_alternative<engine::DevicePass>(event)) {
        deviceDataComplete_ = true;
    } else if (const auto* polled = std::get_if<engine::StatusPolled>(&event)) {
        status_ = polled->status.hostBytes();
        engine_->setStatusCopy(status_);
        if (panelBuilt_) view_->setMachineStatus(status_);
        // A database another program changed is found within a second, also while nothing
        // is stored in it.
        if (databaseUsable_ && clock_.nowMs() >= nextDatabaseLookMs_) {
            nextDatabaseLookMs_ = clock_.nowMs() + kDatabaseLookMs;
            databaseAsStored();
        }
    } else if (const auto* passed = std::get_if<engine::LogRecordPassedOver>(&event)) {
        onRecordPassedOver(passed->number);
    } else if (const auto* info = std::get_if<engine::DeviceInfoRead>(&event)) {
        if (panelBuilt_) view_->applyDeviceBlock(currentJob_, info->block);
    } else if (const auto* st = std::get_if<engine::DeviceStatusRead>(&event)) {
        if (panelBuilt_) view_->applyDeviceBlock(currentJob_, st->block);
    }
    if (stillConnected(connection)) trackJob();
}

void MachineController::onMachineInfo(int number) {
    MachineInfo& info = *machineInfo_;
    const std::uint64_t connection = connection_;
    // The main window's handler and the message boxes below turn the event loop, in which
    // the machine may be removed: whatever follows is for this connection only.
    raise(window_event::OnLine{number, info});
    if (!stillConnected(connection)) return;
    appendFailureTold_ = false;
    passOverTold_ = false;
    openDebugFile();
    logDatabasePath_ = logDatabaseFile(logDirectory_, info.machineId());
    writeText(cformat("machineInfo->support_LogRecord = %d", info.support_LogRecord()));
    if (info.support_LogRecord() == 1) {
        writeText(cformat("machineInfo->Machine_LOG_startNo=%d", info.Machine_LOG_startNo()));
        writeText(cformat("machineInfo->Machine_LOG_nextNewNo  =%d", info.Machine_LOG_nextNewNo()));
        if (machinefiles::adoptEarlierName(logDirectory_, info.machineId(),
                                           machinefiles::kLogDatabaseSuffix))
            writeText("log database renamed from its earlier name");
        const DatabaseResult r = openLogDatabase();
        if (!databaseUsable_) {
            notice_.showMessage("DATABASE", get_DatabaseResultText(r));
            if (!stillConnected(connection)) return;
        }
    }
    if (!panelBuilt_) {
        view_->buildPanel(info, *engine_, logDatabasePath_, logDirectory_);
        panelBuilt_ = true;
    }
    engine_->requestClockSet();
}

DatabaseResult MachineController::openLogDatabase() {
    MachineInfo& info = *machineInfo_;
    // Nothing is known of the local records until the database says otherwise, so a database
    // that cannot be read makes the download start at the machine's first record.
    info.setLastStoredLogNo(-1);
    const DatabaseResult r = open_LogDatabase(logDatabasePath_, info);
    databaseUsable_ = r == DatabaseResult::Pass;
    storedRecords_ = 0;
    if (const auto end = logDatabaseEnd(logDatabasePath_); end && databaseUsable_)
        storedRecords_ = end->records;
    nextDatabaseLookMs_ = clock_.nowMs() + kDatabaseLookMs;
    return r;
}

std::optional<DatabaseResult> MachineController::databaseAsStored() {
    nextDatabaseLookMs_ = clock_.nowMs() + kDatabaseLookMs;
    const std::optional<LogDatabaseEnd> found = logDatabaseEnd(logDatabasePath_);
    if (found == expectedEnd()) return std::nullopt;
    return reopenLogDatabase(found);
}

LogDatabaseEnd MachineController::expectedEnd() const {
    // As the controller left it: as many records, the last of them the one stored last.
    LogDatabaseEnd expected{storedRecords_, std::nullopt};
    if (storedRecords_ > 0)
        expected.lastNumber = static_cast<std::uint32_t>(machineInfo_->lastStoredLogNo());
    return expected;
}

DatabaseResult MachineController::reopenLogDatabase(const std::optional<LogDatabaseEnd>& found) {
    MachineInfo& info = *machineInfo_;
    // Whatever the batch in flight brings would not follow the database's last record.
    engine_->endLogBatch();
    const std::int32_t before = info.lastStoredLogNo();
    const DatabaseResult r = open_LogDatabase(logDatabasePath_, info);
    if (r != DatabaseResult::Pass) {
        // Not usable now (another program holds the name, or it cannot be read): nothing is
        // stored and the machine keeps its records until the database can be opened, as when
        // a record cannot be written. The operator hears of it once, not at every attempt.
        info.setLastStoredLogNo(before);
        writeText(cformat("log database changed and cannot be opened again (%s)",
                          get_DatabaseResultText(r).c_str()));
        if (!appendFailureTold_) {
            appendFailureTold_ = true;
            notice_.showMessage("DATABASE", get_DatabaseResultText(r));
        }
        return r;
    }
    if (!found)
        writeText(
            cformat("log database of %zu records was gone: made again, the download "
                    "resumes after LOG No.%d",
                    storedRecords_, info.lastStoredLogNo()));
    else if (found->records == storedRecords_)
        writeText(
            cformat("log database of %zu records was rewritten: opened again, the "
                    "download resumes after LOG No.%d",
                    storedRecords_, info.lastStoredLogNo()));
    else
        writeText(
            cformat("log database holds %zu records where %zu were stored: opened again, "
                    "the download resumes after LOG No.%d",
                    found->records, storedRecords_, info.lastStoredLogNo()));
    const auto end = logDatabaseEnd(logDatabasePath_);
    storedRecords_ = end ? end->records : 0;
    if (panelBuilt_) view_->logDatabaseChanged();
    return r;
}

void MachineController::onRecordPassedOver(std::uint32_t number) {
    if (passOverTold_) return;
    passOverTold_ = true;
    // Numbered as the log area numbers its lines, and as the debug file names it.
    if (panelBuilt_)
        view_->showLogNotice(cformat(
            "Record %07u (LOG No.%u) not served by the machine: passed over", number + 1, number));
}

void MachineController::onLogRecord(int size, const std::uint8_t* record) {
    MachineInfo& info = *machineInfo_;
    const std::uint32_t number = readBe32(record);
    if (!databaseUsable_) {
        // A database that could not be opened is left as it is (it may be another program's
        // file or a damaged one the operator has to look at). The records are shown and the
        // download moves past them once; they stay on the machine for the next connection.
        info.setLastStoredLogNo(static_cast<std::int32_t>(number));
        if (panelBuilt_) view_->appendLogRecord(record, false);
        return;
    }
    // Stored only behind the records stored before it, checked in the same opening of the
    // file: a database another program changed is opened again first, and the download
    // resumes from its last record.
    const std::int32_t before = info.lastStoredLogNo();
    const LogAppend appended = append_LogRecordBehind(
        logDatabasePath_, record, static_cast<std::size_t>(size), expectedEnd(), &info);
    if (appended.changed) {
        const DatabaseResult reopened = reopenLogDatabase(appended.found);
        if (reopened == DatabaseResult::Pass)
            writeText(
                cformat("LOG No.%u not stored: fetched again after the database's last", number));
        else
            writeText(cformat("append_LogRecord FAIL: LOG No.%u not stored (%s)", number,
                              get_DatabaseResultText(reopened).c_str()));
        return;
    }
    nextDatabaseLookMs_ = clock_.nowMs() + kDatabaseLookMs;
    const DatabaseResult r = appended.result;
    const std::uint64_t connection = connection_;
    if (r != DatabaseResult::Pass) {
        // Not stored: nothing after it may be stored either, or it would be lost for good.
        // The next log check fetches it again, so the download goes on by itself once the
        // database can be written. The operator hears of it once, not at every retry.
        info.setLastStoredLogNo(before);
        engine_->endLogBatch();
        writeText(cformat("append_LogRecord FAIL: LOG No.%u not stored (%s)", number,
                          get_DatabaseResultText(r).c_str()));
        if (!appendFailureTold_) {
            appendFailureTold_ = true;
            notice_.showMessage("DATABASE", get_DatabaseResultText(r));
        }
        return;
    }
    ++storedRecords_;
    if (appendFailureTold_) {
        appendFailureTold_ = false;
        writeText(cformat("append_LogRecord works again from LOG No.%u", number));
    }
    raise(window_event::LogRecordAdded{static_cast<int>(MachineInfo::kSize), info, record,
                                       storedRecords_ - 1});
    if (stillConnected(connection) && panelBuilt_) view_->appendLogRecord(record, true);
}

void MachineController::trackJob() {
    if (!panelBuilt_) return;
    const int machineJob = status_[wire::status::kJobCode];
    if (machineJob != currentJob_) {
        currentJob_ = machineJob;
        if (isCopyJobCode(machineJob) || machineJob == kJobGetId) jobStage_ = kStageIdle;
        engine_->setJobCode(currentJob_);
        engine_->setJobStage(jobStage_);
        view_->clearPortTable();
        view_->showJob(currentJob_, jobStage_);
        view_->setIdle(currentJob_ == 0);
        return;
    }
    if (isCopyJobCode(currentJob_))
        applyStageTable(false);
    else if (currentJob_ == kJobGetId)
        applyStageTable(true);
}

// Stage tables: A for copy and compare jobs, B for the identify job. Each stage that tests
// the flag waits for one complete pass of device data before moving on.
void MachineController::applyStageTable(bool tableB) {
    if (jobStage_ == status_[wire::status::kStage]) return;
    bool& flag = deviceDataComplete_;
    switch (jobStage_) {
        case kStageIdle:
            view_->clearPortTable();
            flag = false;
            jobStage_ = tableB ? kStageCopy : kStageDetect;
            break;
        case kStageDetect:
            if (!tableB && flag) jobStage_ = kStageCopy;
            break;
        case kStageCopy:
            if (flag) {
                flag = false;
                jobStage_ = kStageCopyDone;
            }
            break;
        case kStageCopyDone:
            if (flag) {
                if (!tableB) view_->writeTestReport();
                jobStage_ = kStageCompare;
            }
            break;
        case kStageCompare:
            flag = false;
            jobStage_ = kStageCompareDone;
            break;
        case kStageCompareDone:
            if (flag) {
                if (tableB) view_->writeTestReport();
                jobStage_ = kStageEnd;
            }
            break;
        case kStageEnd:
            view_->clearPortTable();
            jobStage_ = kStageIdle;
            break;
        default:
            break;
    }
    engine_->setJobStage(jobStage_);
    view_->showJob(currentJob_, jobStage_);
}

void MachineController::showMachineWindow(const std::string& caption) {
    view_->showMachineWindow(caption, *machineInfo_, *engine_, logDatabasePath_, logDirectory_);
}

}  // namespace mx40d
