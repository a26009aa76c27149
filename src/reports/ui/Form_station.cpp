#include "reports/ui/Form_station.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui/DialogSeams.h"
#include "base/ui/Latin1.h"
#include "base/ui/WindowNotice.h"

namespace mx40d::ui {

namespace {

QLineEdit* field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMinimumWidth(320);
    return e;
}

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
    form->addRow(QStringLiteral("Organisation:"), Edit_organisation);
    form->addRow(QStringLiteral("Location:"), Edit_location);
    form->addRow(new QLabel(QStringLiteral("Operator on duty"), this));
    form->addRow(QStringLiteral("Name:"), Edit_operator);
    form->addRow(QStringLiteral("Title:"), Edit_title);
    form->addRow(QStringLiteral("Contact:"), Edit_contact);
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
    layout->addLayout(buttons);
    connect(Button_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TForm_Station::edit() {
    std::string error;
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
    if (DialogSeams::exec()(this) != QDialog::Accepted) return false;
    const StationDetails details{text(Edit_organisation),
                                 text(Edit_location),
                                 {text(Edit_operator), text(Edit_title), text(Edit_contact)}};
    const LocalTime t = clock_.localTime();
    const std::int64_t now =
        ((((static_cast<std::int64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) *
             100 +
         t.minute) *
            100 +
        t.second;
    if (!saveStationDetails(workFolder_, details, now, error)) {
        WindowNotice(this).showMessage("Error", error);
        return false;
    }
    return true;
}

}  // namespace mx40d::ui
