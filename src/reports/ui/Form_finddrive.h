#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "reports/DriveFinder.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace mx40d::ui {

class FindDriveModel;
class TForm_HDD_LogData;

// The Find Drive window: a search over the station's drive index that fills its results table
// as the operator types, with the newest hits first and how many there are in all. A hit
// opens its machine's log report window on the hit's day with its job block selected, or the
// record's own details where the report does not show it; Ctrl+C or "Copy Lines" copies the
// hits selected. Everything it decides is DriveFinder's.
class TForm_FindDrive final : public QWidget {
    Q_OBJECT

  public:
    // Runs a search; the answer may come later and on another thread. A search that waits
    // may be dropped for a newer one.
    using Searcher =
        std::function<void(DriveQuery query, std::function<void(DriveSearchResult)> answer)>;

    // The log report windows it opens keep their places in `logDirectory`; the clock dates
    // their reports.
    TForm_FindDrive(const Clock& clock, std::filesystem::path logDirectory,
                    QWidget* parent = nullptr);
    ~TForm_FindDrive() override;

    void setSearcher(Searcher searcher) { searcher_ = std::move(searcher); }
    // The line that says how the drive index is (empty: nothing to say), asked for now and
    // then while the window is shown.
    void setIndexStatus(std::function<std::string()> status) { indexStatus_ = std::move(status); }
    // Makes the certificate of a hit and says what became of it (where it was saved, or why
    // the drive has none).
    void setCertificateMaker(std::function<std::string(const DriveHit&)> make) {
        certificateMaker_ = std::move(make);
    }
    // The station's machines, for the machine list, the names of the hits and their reports.
    void setMachines(std::vector<StationMachine> machines);

    const DriveFinder& finder() const { return finder_; }
    // Searches for what the controls hold now.
    void search();
    void refreshIndexStatus();
    // Opens hit `row` (its log report window, or its details).
    void openHit(int row);
    // The certificate of a hit, its outcome said in a box.
    void certifyHit(int row);
    // The rows selected in the results table.
    std::vector<int> selectedRows() const;
    void copySelectedLines();
    // The log report window opened for a machine, if any.
    TForm_HDD_LogData* logWindow(const std::string& machineId) const;

    QLineEdit* Edit_find = nullptr;
    QComboBox* ComboBox_field = nullptr;
    QComboBox* ComboBox_match = nullptr;
    QComboBox* ComboBox_machine = nullptr;
    QCheckBox* CheckBox_from = nullptr;
    QDateEdit* DateTimePicker_from = nullptr;
    QCheckBox* CheckBox_to = nullptr;
    QDateEdit* DateTimePicker_to = nullptr;
    QComboBox* ComboBox_job = nullptr;
    QComboBox* ComboBox_result = nullptr;
    QTableView* StringGrid_hits = nullptr;
    QLabel* Label_count = nullptr;
    QLabel* Label_index = nullptr;
    QPushButton* Button_copy = nullptr;
    QPushButton* Button_open = nullptr;
    QPushButton* Button_certificate = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void answered(std::uint64_t search, DriveSearchResult result);
    DriveFinder::Choices choices() const;

    const Clock& clock_;
    std::filesystem::path logDirectory_;
    DriveFinder finder_;
    FindDriveModel* model_ = nullptr;
    Searcher searcher_;
    std::function<std::string()> indexStatus_;
    std::function<std::string(const DriveHit&)> certificateMaker_;
    QTimer* statusTimer_ = nullptr;
    std::uint64_t searches_ = 0;  // searches asked for; only the last one's answer is shown
    // A log report window per machine, with the machine's record as it was when the window
    // was made (the window reads it as long as it lives; the machines given later replace
    // the finder's own).
    struct LogWindow {
        std::unique_ptr<MachineInfo> info;
        TForm_HDD_LogData* window = nullptr;
    };
    std::map<std::string, LogWindow> logWindows_;
};

}  // namespace mx40d::ui
