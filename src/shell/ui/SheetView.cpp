#include "shell/ui/SheetView.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/ui/WindowNotice.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "protocol/WireLayout.h"
#include "shell/MachineTable.h"
#include "shell/MonitorCore.h"

namespace mx40d::ui {

SheetView::~SheetView() {
    delete machineWindow_.data();
    delete page_.data();
}

void SheetView::openSheet(const std::string& caption) {
    if (page_ == nullptr) {
        page_ = new QWidget;
        page_->setObjectName("TabSheet");
        auto* layout = new QVBoxLayout(page_);
        layout->setContentsMargins(0, 0, 0, 0);
        summary_ = new QLabel(page_);
        summary_->setObjectName("SheetSummary");
        summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        summary_->setMargin(10);
        layout->addWidget(summary_);
        pages_->addTab(page_, fromLatin1(caption));
    }
    built_ = false;
    jobCode_ = -1;
    records_ = 0;
    summary_->setText(QStringLiteral("Link..."));
    pages_->setCurrentWidget(page_);
}

void SheetView::closeSheet() {
    if (page_ == nullptr) return;
    const int index = pages_->indexOf(page_);
    if (index >= 0) pages_->removeTab(index);
    QWidget* page = page_.data();
    if (panel_ != nullptr && panel_->inModalDialog()) {
        // The machine went while the operator works in a dialog of its panel (the log report
        // window, say): the page goes when that dialog has closed.
        page->hide();
        panel_->deleteWhenModalEnds(page);
    } else {
        delete page;  // the panel with it, which writes its layout file
    }
    page_ = nullptr;
    summary_ = nullptr;
    panel_ = nullptr;
    built_ = false;
}

void SheetView::buildPanel(const MachineInfo& info, MachineRequests& requests,
                           const std::filesystem::path& logDatabasePath,
                           const std::filesystem::path& logDirectory) {
    info_ = info;
    built_ = true;
    // The window of the machine this controller served before is not this machine's.
    if (machineWindow_ != nullptr && machineWindow_->stale()) machineWindow_->hide();
    if (page_ == nullptr) return;
    summary_->hide();
    delete panel_;
    panel_ = new MachinePanel(
        page_,
        [this](const std::string& caption) {
            const int index = pages_->indexOf(page_);
            if (index >= 0) pages_->setTabText(index, fromLatin1(caption));
        },
        *ports_, &clock_);
    panel_->setHistoryLookup(historyLookup_);
    panel_->buildPanel(info, requests, logDatabasePath, logDirectory);
    panel_->show();  // now, not at the next turn of the event loop
    portsChanged();  // the machine window's tiles too, of a machine come again
}

void SheetView::setMachineStatus(const std::array<std::uint8_t, kMachineStatusSize>& status) {
    const int job = status[wire::status::kJobCode];
    if (job == jobCode_) return;
    jobCode_ = job;
    refresh();
}

void SheetView::applyDeviceBlock(int, const DeviceBlockEvent&) {
    portsChanged();
}

void SheetView::clearPortTable() {
    portsChanged();
}

void SheetView::portsChanged() {
    if (panel_ != nullptr) panel_->portsChanged();
    // A hidden machine window catches up when it is shown again.
    if (machineWindow_ != nullptr && !machineWindow_->stale() && machineWindow_->isVisible())
        machineWindow_->portsChanged(*ports_);
}

void SheetView::showJob(int jobCode, int jobStage) {
    if (panel_ != nullptr) panel_->showJob(jobCode, jobStage);
}

void SheetView::setIdle(bool idle) {
    if (panel_ != nullptr) panel_->setIdle(idle);
}

void SheetView::writeTestReport() {
    if (panel_ != nullptr) panel_->writeTestReport();
}

void SheetView::appendLogRecord(const std::uint8_t* record, bool stored) {
    if (panel_ != nullptr) panel_->appendLogRecord(record, stored);
    ++records_;
    refresh();
}

void SheetView::logDatabaseChanged() {
    if (panel_ != nullptr) panel_->logDatabaseChanged();
}

void SheetView::showLogNotice(const std::string& text) {
    if (panel_ != nullptr) panel_->showLogNotice(text);
}

TFormMachine* SheetView::machineWindow() const {
    return machineWindow_.data();
}

void SheetView::showMachineWindow(const std::string& caption, MachineInfo& info,
                                  MachineRequests& requests,
                                  const std::filesystem::path& logDatabasePath,
                                  const std::filesystem::path& logDirectory) {
    // The window belongs to the machine it was made for: when another machine has come to
    // this controller since, that machine gets a window of its own (with its own files).
    if (machineWindow_ != nullptr && machineWindow_->machineId() != info.machineId()) {
        machineWindow_->close();
        delete machineWindow_.data();
    }
    if (machineWindow_ == nullptr)
        machineWindow_ = new TFormMachine(pages_->window(), caption, logDatabasePath, logDirectory,
                                          info, requests, clock_);
    machineWindow_->show();
    machineWindow_->portsChanged(*ports_);
    machineWindow_->raise();
    machineWindow_->activateWindow();
}

void SheetView::refresh() {
    if (summary_ == nullptr || !built_ || panel_ != nullptr) return;
    const MachineInfo& info = live_ != nullptr ? *live_ : info_;
    summary_->setText(fromLatin1(sheetSummary(info, jobCode_, jobCode_ >= 0, records_)));
}

}  // namespace mx40d::ui
