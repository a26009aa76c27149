#include "shell/MonitorCore.h"

#include <cstdio>

#include "base/BusyFlag.h"
#include "base/MachineFiles.h"
#include "base/Text.h"
#include "protocol/Names.h"
#include "shell/MachineTable.h"

namespace mx40d {

MonitorCore::MonitorCore(const Clock& clock, UserNotice& notice, HidBackend& backend,
                         HotplugSource& hotplug, const Setup& setup)
    : clock_(clock), notice_(notice), hotplug_(hotplug), setup_(setup) {
    // The geometry file, the application log, then the branding (construction steps 4-7).
    storedGeometry_ = shell::readGeometryFile(geometryPath());
    const LocalTime now = clock_.localTime();
    appLogPath_ = setup_.workFolder / shell::appLogName(now);
    appLog_ = std::fopen(appLogPath_.c_str(), "a");
    if (appLog_ != nullptr) {
        const std::string line = shell::appLogOpenLine(now);
        std::fwrite(line.data(), 1, line.size(), appLog_);
        std::fflush(appLog_);
    }
    if (!setup_.programFile.empty()) branding_ = shell::readBranding(setup_.programFile);
    setOemCode(branding_.oemCode);

    // FormCreate's folders; a folder that cannot be made is found out by what uses it.
    databaseFolder_ = setup_.workFolder / shell::kDatabaseFolder;
    debugFolder_ = setup_.workFolder / shell::kDebugFolder;
    std::error_code ec;
    std::filesystem::create_directories(databaseFolder_, ec);
    std::filesystem::create_directories(debugFolder_, ec);
    hub_ = std::make_unique<MachineHub>(clock_, notice_, backend, databaseFolder_, debugFolder_);
}

MonitorCore::~MonitorCore() {
    close();
    destroy();
    if (appLog_ != nullptr) std::fclose(appLog_);
}

MonitorCore::StartupTick MonitorCore::timer3() {
    StartupTick t;
    if (timer3Busy_ || startupDone_ || closed_) return t;
    const BusyFlag busy(timer3Busy_);
    const int step = startupStep_;
    if (step == 0) {
        if (branding_.overwriteNaming()) {
            t.showLogo = true;
            startupStep_ = 1;
        } else {
            t.showPages = true;
            startupStep_ = 20;
        }
    } else if (step >= 1 && step <= kLogoSteps) {
        ++startupStep_;
    } else if (step == kRegistryStep) {
        startupStep_ = 21;
        if (!hub_->loadRegistry())
            t.closeWindow = true;
        else
            openDriveIndex();
    } else if (step == 21) {
        t.startTimers = true;
        startupStep_ = 22;
    } else if (step == 22) {
        // Events from before this moment are not the window's: the scan finds the machines
        // attached by now.
        hotplug_.poll([](const HotplugEvent&) {});
        startupStep_ = 23;
        hub_->registerAndScan();
    } else {
        t.hideLogoAndStop = true;
        startupDone_ = true;
    }
    return t;
}

void MonitorCore::timer1() {
    hub_->onTimer1();
}

void MonitorCore::timer2() {
    hub_->onTimer2();
    serviceDriveIndex();
}

void MonitorCore::serveArrived() {
    hub_->serveArrived();
}

std::optional<std::int64_t> MonitorCore::nextServiceDueMs() {
    return hub_->nextServiceDueMs();
}

void MonitorCore::hotplugReady() {
    if (startupStep_ >= 23)
        hub_->pollHotplug(hotplug_);
    else
        hotplug_.poll([](const HotplugEvent&) {});  // before step 22 events are not the window's
}

void MonitorCore::close() {
    if (closed_) return;
    closed_ = true;
    hub_->close();
    // A build or check in progress stops (the next start goes on from where it got to); the
    // rows that wait are written.
    indexWorker_.reset();
    if (driveIndex_ && !driveIndex_->flush())
        appLogLine("drive index: " + driveIndex_->error() +
                   "; it is brought up to date at the next start");
    driveIndex_.reset();
}

void MonitorCore::appLogLine(const std::string& text) {
    if (appLog_ == nullptr) return;
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), appLog_);
    std::fflush(appLog_);
}

void MonitorCore::openDriveIndex() {
    if (!setup_.driveIndex) return;
    auto index = std::make_unique<DriveIndex>();
    if (!index->open(driveIndexPath(), DriveIndex::Mode::Own)) {
        appLogLine("drive index not kept: " + index->error());
        return;
    }
    if (index->found() != DriveIndex::Found::Ready && index->found() != DriveIndex::Found::Missing)
        appLogLine(std::string("drive index ") + DriveIndex::foundText(index->found()) +
                   ": made again from the log databases");
    driveIndex_ = std::move(index);
    indexWorker_ = std::make_unique<IndexWorker>(driveIndexPath());
    std::vector<IndexedMachine> machines = indexedMachines(hub_->registry(), databaseFolder_);
    for (const IndexedMachine& m : machines)
        indexedIds_.insert(m.machineId);
    indexWorker_->synchronize(std::move(machines));
    synchronizing_ = true;
    hub_->setOnRecordStored([this](const MachineInfo& machine, const std::uint8_t* record,
                                   std::uint64_t place) { recordStored(machine, record, place); });
}

void MonitorCore::recordStored(const MachineInfo& machine, const std::uint8_t* record,
                               std::uint64_t place) {
    if (!driveIndex_) return;
    const std::string id = machine.machineId();
    driveIndex_->recordStored(id, machine.deviceType(), place, record);
    // A machine first seen this run may have a database from before: checked once.
    if (indexedIds_.insert(id).second)
        indexWorker_->synchronize(
            {{id, machine.deviceType(), machinefiles::logDatabase(databaseFolder_, id)}}, true);
}

void MonitorCore::serviceDriveIndex() {
    if (!driveIndex_) return;
    const std::int64_t now = clock_.nowMs();
    if (driveIndex_->pending() > 0 && now >= nextIndexFlushMs_) {
        nextIndexFlushMs_ = now + kIndexFlushMs;
        if (driveIndex_->flush()) {
            indexWritten_ = true;
            if (indexFailureTold_) appLogLine("drive index written again");
            indexFailureTold_ = false;
        } else if (!driveIndex_->busy() && !indexFailureTold_) {
            // Told once; the rows wait (up to what the index keeps waiting) and the next
            // start brings the index up to date.
            indexFailureTold_ = true;
            appLogLine("drive index: " + driveIndex_->error());
        }
    }
    if (driveIndex_->dropped() > droppedTold_) {
        if (droppedTold_ == 0)
            appLogLine(
                "drive index behind the log databases: it is brought up to date at the "
                "next start");
        droppedTold_ = driveIndex_->dropped();
    }
    if (indexWritten_ && now >= nextCheckpointMs_) {
        indexWritten_ = false;
        nextCheckpointMs_ = now + kIndexCheckpointMs;
        indexWorker_->checkpoint();
    }
    if (synchronizing_) {
        const IndexWorker::Status st = indexWorker_->status();
        if (st.open && !st.synchronizing && (st.synchronized || !st.error.empty())) {
            synchronizing_ = false;
            appLogLine(st.synchronized
                           ? cformat("drive index in line with the log databases (%llu records)",
                                     static_cast<unsigned long long>(st.progress.total))
                           : "drive index: " + st.error);
        } else if (!st.open && !st.error.empty()) {
            synchronizing_ = false;
            appLogLine("drive index: " + st.error);
        }
    }
}

void MonitorCore::destroy() {
    hub_->closeAllSlots();
}

bool MonitorCore::writeGeometry(const shell::Geometry& g) const {
    return shell::writeGeometryFile(geometryPath(), branding_.model, g);
}

std::string sheetSummary(const MachineInfo& info, int jobCode, bool jobKnown,
                         std::uint64_t recordsThisConnection) {
    std::string s = cformat("Machine : %s\nModel   : %s %s\nID      : %s\nPorts   : %d\n",
                            MachineTable::displayName(info).c_str(), info.modelName().c_str(),
                            info.version().c_str(), info.machineId().c_str(), info.maxDeviceQty());
    s += "State   : " + (jobKnown ? jobName(jobCode) : std::string("reading the machine")) + "\n";
    if (info.support_LogRecord() == 1)
        s += cformat(
            "Log     : %s (newest record held here / records on the machine), "
            "%llu copied this connection\n",
            MachineTable::logCountText(info).c_str(),
            static_cast<unsigned long long>(recordsThisConnection));
    else
        s += "Log     : the machine keeps no job log\n";
    return s;
}

}  // namespace mx40d
