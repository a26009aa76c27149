#pragma once

#include <QObject>
#include <QPointer>

#include "base/Clock.h"
#include "controller/MachineView.h"
#include "machine_ui/PortTable.h"

class QLabel;
namespace mx40d::ui {
class MachinePanel;
class TFormMachine;
}  // namespace mx40d::ui
class QTabWidget;
class QWidget;

namespace mx40d::ui {

// A controller's page in the main window's PageControl1: "Link..." while the machine is read
// out, then the machine's name; until the machine panel is built in it, the page shows the
// machine's name, model, ports, state and log count.
class SheetView final : public MachineView {
  public:
    // The clock dates the log reports of the machine's windows. `ports` is the machine's port
    // table, kept and fed by its place on the floor; the panel and the machine window's tiles
    // draw it.
    SheetView(QTabWidget* pages, const Clock& clock, PortTable& ports)
        : pages_(pages), clock_(clock), ports_(&ports) {}
    ~SheetView() override;

    void openSheet(const std::string& caption) override;
    void closeSheet() override;
    void buildPanel(const MachineInfo& info, MachineRequests& requests,
                    const std::filesystem::path& logDatabasePath,
                    const std::filesystem::path& logDirectory) override;
    void setMachineStatus(const std::array<std::uint8_t, kMachineStatusSize>& status) override;
    void applyDeviceBlock(int jobCode, const DeviceBlockEvent& block) override;
    void clearPortTable() override;
    void showJob(int jobCode, int jobStage) override;
    void setIdle(bool idle) override;
    void writeTestReport() override;
    void appendLogRecord(const std::uint8_t* record, bool stored) override;
    void logDatabaseChanged() override;
    void showLogNotice(const std::string& text) override;
    void showMachineWindow(const std::string& caption, MachineInfo& info, MachineRequests& requests,
                           const std::filesystem::path& logDatabasePath,
                           const std::filesystem::path& logDirectory) override;

    QWidget* page() const { return page_; }
    MachinePanel* panel() const { return panel_; }
    TFormMachine* machineWindow() const;
    // The machine's information as the controller keeps it; set by the window.
    void setLiveInfo(const MachineInfo* info) { live_ = info; }
    // How the panel's port rows ask about the drives they show.
    void setHistoryLookup(DriveHistoryLookup lookup) { historyLookup_ = std::move(lookup); }

  private:
    void refresh();
    void portsChanged();

    QTabWidget* pages_;
    const Clock& clock_;
    QPointer<QWidget> page_;
    QPointer<TFormMachine> machineWindow_;
    QLabel* summary_ = nullptr;
    MachinePanel* panel_ = nullptr;
    MachineInfo info_;
    const MachineInfo* live_ = nullptr;
    DriveHistoryLookup historyLookup_;
    PortTable* ports_;
    bool built_ = false;
    int jobCode_ = -1;
    std::uint64_t records_ = 0;
};

}  // namespace mx40d::ui
