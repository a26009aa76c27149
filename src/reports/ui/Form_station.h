#pragma once

#include <QDialog>

#include <filesystem>

#include "base/Clock.h"
#include "store/Station.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mx40d::ui {

// The "Station" dialog: the organisation, the station's location and the operator on duty,
// kept in the work folder. A change of the operator on duty is added to the duty log at the
// moment it is saved.
class TForm_Station final : public QDialog {
    Q_OBJECT
  public:
    TForm_Station(const Clock& clock, std::filesystem::path workFolder, QWidget* parent = nullptr);

    // Shows the details as they are kept and, when the operator accepts, saves them: false
    // when nothing was saved (cancelled, or the files could not be written: said in a box).
    bool edit();

    QLineEdit* Edit_organisation = nullptr;
    QLineEdit* Edit_location = nullptr;
    QLineEdit* Edit_operator = nullptr;
    QLineEdit* Edit_title = nullptr;
    QLineEdit* Edit_contact = nullptr;
    QLineEdit* Edit_archive = nullptr;
    QLineEdit* Edit_station = nullptr;
    // Desktop notices when a job ends or a drive fails, while the window is not in front.
    QCheckBox* CheckBox_notices = nullptr;
    // The station's key: its certificate's subject and fingerprint, made once the details
    // are saved.
    QLabel* Label_key = nullptr;
    QPushButton* Button_ok = nullptr;
    QPushButton* Button_cancel = nullptr;

  private:
    void showKey();
    const Clock& clock_;
    std::filesystem::path workFolder_;
};

}  // namespace mx40d::ui
