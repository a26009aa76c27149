#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/Clock.h"
#include "reports/CertificateMaker.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mx40d::ui {

// The "Certificates" window: the signed certificates of a machine or of the whole station over
// a date range (each drive's, and the lot's), with the lot's destination, into a folder.
class TForm_Certificates final : public QDialog {
    Q_OBJECT
  public:
    // `job` gives the work and DATABASE folders and the monitor's version; its time and
    // folder are set when the certificates are made.
    TForm_Certificates(const Clock& clock, CertificateJob job, QWidget* parent = nullptr);

    // The machines offered: "All machines" (the station), then each by name and ID.
    void setMachines(std::vector<CertificateMachine> machines);
    // The folder certificates go into (the last one chosen).
    std::filesystem::path folder() const;
    // Starts making the certificates of the range chosen, off the window's thread; the
    // outcome shows in Memo_result when it is done (a failure in a box too). False when the
    // range is refused or a making is under way.
    bool makeCertificates();
    bool making() const { return making_; }
    // How the making runs away from the window's thread; tests run it at once.
    static std::function<void(std::function<void()>)>& runner();

    QComboBox* ComboBox_machine = nullptr;
    QDateEdit* DateTimePicker_from = nullptr;
    QDateEdit* DateTimePicker_to = nullptr;
    QLineEdit* Edit_destination = nullptr;
    QLineEdit* Edit_folder = nullptr;
    QPushButton* Button_folder = nullptr;
    QPushButton* Button_make = nullptr;
    QPlainTextEdit* Memo_result = nullptr;

  private:
    void showOutcome(const CertificateOutcome& done, const std::filesystem::path& folder);
    const Clock& clock_;
    bool making_ = false;
    CertificateJob job_;
    std::vector<CertificateMachine> machines_;
};

}  // namespace mx40d::ui
