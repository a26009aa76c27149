/*
 * Builds the "Station" dialog as a form of line edits, a notices check box and a key label, and
 * edit() drives it. It reads the kept StationDetails from the work folder, fills the fields, shows
 * the dialog modally through DialogSeams::exec and, on OK, gathers the fields into new details and
 * saves them with the clock's time. After that save it loads or makes the station's signing key
 * and refreshes the label that shows the key's subject and fingerprint. Each failure is shown in
 * an error box and ends edit with false.
 */
#include "reports/ui/Form_station.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "archive/DriveIndex.h"
#include "base/ui/DialogSeams.h"
#include "base/ui/Latin1.h"
#include "base/ui/WindowNotice.h"
#include "reports/StationKey.h"

namespace mx40d::ui {

namespace {

QLineEdit* field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMinimumWidth(320);
    return e;
}

// Fields are read back as Latin-1 bytes, the same encoding fromLatin1 used when they were filled.
std::string text(const QLineEdit* e) {
    return toLatin1(e->text());
}

}  // namespace

TForm_Station::TForm_Station(const Clock& clock, std::filesystem::path workFolder, QWidget* parent)
    : QDialog(parent), clock_(clock), workFolder_(std::move(workFolder)) {
    setObjectName("Form_Station");
    setWindowTitle(QStringLiteral("Station"));
    auto* form = new QFormLayout;
    Edit_organisation = field(this, "Edit_organisation");
    Edit_location = field(this, "Edit_location");
    Edit_operator = field(this, "Edit_operator");
    Edit_title = field(this, "Edit_title");
    Edit_contact = field(this, "Edit_contact");
    Edit_archive = field(this, "Edit_archive");
    Edit_archive->setPlaceholderText(QStringLiteral("none; or host=... dbname=... or service=..."));
    Edit_station = field(this, "Edit_station");
    form->addRow(QStringLiteral("Organisation:"), Edit_organisation);
    form->addRow(QStringLiteral("Location:"), Edit_location);
    form->addRow(new QLabel(QStringLiteral("Operator on duty"), this));
    form->addRow(QStringLiteral("Name:"), Edit_operator);
    form->addRow(QStringLiteral("Title:"), Edit_title);
    form->addRow(QStringLiteral("Contact:"), Edit_contact);
    form->addRow(
        new QLabel(QStringLiteral("Site archive (the password in libpq's password file)"), this));
    form->addRow(QStringLiteral("Connection:"), Edit_archive);
    form->addRow(QStringLiteral("Station name:"), Edit_station);
    CheckBox_notices =
        new QCheckBox(QStringLiteral("Desktop notices when a job ends or a drive fails"), this);
    CheckBox_notices->setObjectName("CheckBox_notices");
    form->addRow(CheckBox_notices);
    Label_key = new QLabel(this);
    Label_key->setObjectName("Label_key");
    Label_key->setWordWrap(true);
    Label_key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Button_ok = new QPushButton(QStringLiteral("OK"), this);
    Button_ok->setObjectName("Button_ok");
    Button_ok->setDefault(true);
    Button_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_cancel->setObjectName("Button_cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_ok);
    buttons->addWidget(Button_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(
        QStringLiteral("Certificates name the operator on duty when each job ended."), this));
    layout->addWidget(Label_key);
    layout->addLayout(buttons);
    // OK accepts and Cancel rejects; edit reads that result from the modal run.
    connect(Button_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TForm_Station::edit() {
    std::string error;
    // When the kept details cannot be read, the dialog is never shown and nothing is saved.
    const std::optional<StationDetails> kept = readStationDetails(workFolder_, error);
    if (!kept) {
        WindowNotice(this).showMessage("Error", error);
        return false;
    }
    Edit_organisation->setText(fromLatin1(kept->organisation));
    Edit_location->setText(fromLatin1(kept->location));
    Edit_operator->setText(fromLatin1(kept->onDuty.name));
    Edit_title->setText(fromLatin1(kept->onDuty.title));
    Edit_contact->setText(fromLatin1(kept->onDuty.contact));
    Edit_archive->setText(fromLatin1(kept->archive));
    Edit_station->setText(fromLatin1(kept->stationName));
    CheckBox_notices->setChecked(kept->desktopNotices);
    // The label shows the key as it is before the operator changes anything.
    showKey();
    if (DialogSeams::exec()(this) != QDialog::Accepted) return false;
    StationDetails details;
    details.organisation = text(Edit_organisation);
    details.location = text(Edit_location);
    details.onDuty = {text(Edit_operator), text(Edit_title), text(Edit_contact)};
    details.archive = text(Edit_archive);
    details.stationName = text(Edit_station);
    details.desktopNotices = CheckBox_notices->isChecked();
    const LocalTime t = clock_.localTime();
    // The save is stamped with driveindex's sortable form of the clock's local time.
    const std::int64_t now =
        driveindex::sortableDate(t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (!saveStationDetails(workFolder_, details, now, error)) {
        WindowNotice(this).showMessage("Error", error);
        return false;
    }
    // The station's key, made with the details in its certificate's subject when there is
    // none yet.
    StationKey key;
    // The key is loaded, or made with the organisation and location just saved when there is none
    // yet, only after the details were written.
    if (!key.loadOrMake(workFolder_, details.organisation, details.location)) {
        WindowNotice(this).showMessage("Error", key.error());
        return false;
    }
    // Shown again so a key made just now appears with its subject and fingerprint.
    showKey();
    return true;
}

void TForm_Station::showKey() {
    StationKey key;
    std::error_code ec;
    // The error_code overload does not throw; a check that fails counts the key as not there yet.
    if (!std::filesystem::exists(workFolder_ / stationkey::kKeyFile, ec)) {
        Label_key->setText(
            QStringLiteral("The station's key for signing certificates is made when the details "
                           "are saved."));
        return;
    }
    // A key file that exists but cannot be loaded shows the key's own error instead of its
    // subject.
    Label_key->setText(key.load(workFolder_)
                           ? QStringLiteral("Certificates are signed by %1, SHA-256 %2")
                                 .arg(QString::fromStdString(key.subject()),
                                      QString::fromStdString(key.fingerprint()))
                           : fromLatin1("The station's key cannot be used: " + key.error()));
}

}  // namespace mx40d::ui
