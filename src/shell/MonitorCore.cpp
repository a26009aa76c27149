#include "shell/MonitorCore.h"

#include <chrono>
#include <cstdio>
#include <future>

#include "archive/SiteArchive.h"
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
    // Every controller's page is fed through its place on the floor.
    static_assert(Floor::kSlots == MachineHub::kControllerCount);
    for (int i = 0; i < MachineHub::kControllerCount; ++i) {
        floor_.slot(i).setLiveInfo(&hub_->controller(i).machineInfo());
        hub_->controller(i).setView(&floor_.slot(i));
    }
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
        else {
            openDriveIndex();
            restartArchive();
        }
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

std::vector<int> MonitorCore::descriptorsReadable(const std::vector<int>& slots) {
    return hub_->descriptorsReadable(slots);
}

std::optional<std::int64_t> MonitorCore::nextServiceDueMs() {
    return hub_->nextServiceDueMs();
}

void MonitorCore::hotplugReady() {
    takeHotplug(false);
}

void MonitorCore::hotplugTick() {
    takeHotplug(true);
}

void MonitorCore::takeHotplug(bool unwatchedOnly) {
    if (startupStep_ >= 23) {
        hub_->pollHotplug(hotplug_, unwatchedOnly);
        return;
    }
    // Before step 22 events are not the window's.
    if (unwatchedOnly)
        hotplug_.pollUnwatched([](const HotplugEvent&) {});
    else
        hotplug_.poll([](const HotplugEvent&) {});
}

void MonitorCore::close() {
    if (closed_) return;
    closed_ = true;
    hub_->close();
    // A build or check in progress stops at its next step (the next start goes on from the
    // rows it made). The records stored last are added, unless the worker is busy with more
    // than them: the next start's check adds them then.
    if (indexWorker_ && !indexBehind_.empty() && !indexWorker_->status().synchronizing) {
        std::vector<IndexedMachine> behind;
        for (auto& [id, m] : indexBehind_)
            behind.push_back(std::move(m));
        indexBehind_.clear();
        auto added = std::make_shared<std::promise<void>>();
        indexWorker_->catchUp(behind, [added] { added->set_value(); });
        added->get_future().wait_for(std::chrono::milliseconds(kIndexLastWaitMs));
    }
    indexWorker_.reset();
    archiveWorker_.reset();
}

void MonitorCore::restartArchive() {
    archiveWorker_.reset();
    std::string error;
    const std::optional<StationDetails> details = readStationDetails(setup_.workFolder, error);
    if (!details || details->archive.empty()) return;
    archiveWorker_ = std::make_unique<ArchiveWorker>(
        details->archive,
        details->stationName.empty() ? defaultStationName() : details->stationName, *details,
        databaseFolder_, setup_.workFolder, kArchiveTimeoutMs);
}

void MonitorCore::openDriveIndex() {
    if (!setup_.driveIndex) return;
    // Opened, checked and written on the worker's thread: nothing of it waits here.
    indexWorker_ = std::make_unique<IndexWorker>(driveIndexPath(), DriveIndex::Mode::Own);
    indexWorker_->synchronize(indexedMachines(hub_->registry(), databaseFolder_));
    hub_->setOnRecordStored([this](const MachineInfo& machine, const std::uint8_t*, std::uint64_t) {
        recordStored(machine);
    });
}

void MonitorCore::recordStored(const MachineInfo& machine) {
    const std::string id = machine.machineId();
    if (indexBehind_.count(id) == 0)
        indexBehind_[id] = {id, machine.deviceType(),
                            machinefiles::logDatabase(databaseFolder_, id)};
}

void MonitorCore::serviceDriveIndex() {
    if (!indexWorker_) return;
    const std::int64_t now = clock_.nowMs();
    if (now >= nextIndexRetryMs_) {
        // What a catch-up could not add (a full disk, another program holding the index) is
        // tried again now and then.
        nextIndexRetryMs_ = now + kIndexRetryMs;
        indexWorker_->retry();
    }
    if (indexBehind_.empty()) return;
    if (now < nextIndexCatchUpMs_) return;
    // The records stored since, gathered for a second: the worker reads them
    // back from the log databases (a machine first seen this run is checked whole).
    nextIndexCatchUpMs_ = now + kIndexCatchUpMs;
    std::vector<IndexedMachine> behind;
    for (auto& [id, m] : indexBehind_)
        behind.push_back(std::move(m));
    indexBehind_.clear();
    indexWorker_->catchUp(behind);
    if (archiveWorker_) archiveWorker_->wake();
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
