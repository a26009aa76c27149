/*
 * Builds the Certificates dialog's widgets in code. On Make Certificates it turns the two picked
 * days into a sortable range that covers whole days and picks either every machine (scope
 * "STATION") or the one chosen. It then hands a filled copy of the job to runner(). The work runs
 * off the GUI thread, and its outcome is posted back through a queued call on the application
 * object. showOutcome shows that outcome, clears making_ and re-enables the button; making_
 * refuses a second start while one is running.
 */
#include "reports/ui/Form_certificates.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "archive/DriveIndex.h"
#include "base/Text.h"
#include "base/ui/DialogSeams.h"
#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"
#include "base/ui/WindowNotice.h"

namespace mx40d::ui {

TForm_Certificates::TForm_Certificates(const Clock& clock, CertificateJob job, QWidget* parent)
    : QDialog(parent), clock_(clock), job_(std::move(job)) {
    setObjectName("Form_Certificates");
    setWindowTitle(QStringLiteral("Certificates"));
    ComboBox_machine = new QComboBox(this);
    ComboBox_machine->setObjectName("ComboBox_machine");
    // Both date pickers start at today's date as clock_ gives it.
    const LocalTime t = clock_.localTime();
    const QDate today(t.year, t.month, t.day);
    const auto date = [&](const char* name) {
        auto* d = new QDateEdit(today, this);
        d->setObjectName(name);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        return d;
    };
    DateTimePicker_from = date("DateTimePicker_from");
    DateTimePicker_to = date("DateTimePicker_to");
    Edit_destination = new QLineEdit(this);
    Edit_destination->setObjectName("Edit_destination");
    Edit_destination->setPlaceholderText(QStringLiteral("where the drives go next"));
    Edit_folder = new QLineEdit(this);
    Edit_folder->setObjectName("Edit_folder");
    // The default output folder is CERTIFICATES under the job's work folder.
    Edit_folder->setText(QString::fromStdString((job_.workFolder / "CERTIFICATES").string()));
    Button_folder = new QPushButton(QStringLiteral("..."), this);
    Button_folder->setObjectName("Button_folder");
    Button_make = new QPushButton(QStringLiteral("Make Certificates"), this);
    Button_make->setObjectName("Button_make");
    Memo_result = new QPlainTextEdit(this);
    Memo_result->setObjectName("Memo_result");
    Memo_result->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Machine:"), ComboBox_machine);
    form->addRow(QStringLiteral("From:"), DateTimePicker_from);
    form->addRow(QStringLiteral("To:"), DateTimePicker_to);
    form->addRow(QStringLiteral("Destination:"), Edit_destination);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Edit_folder, 1);
    folderRow->addWidget(Button_folder);
    form->addRow(QStringLiteral("Folder:"), folderRow);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Button_make);
    layout->addWidget(Memo_result, 1);
    resize(640, 420);
    connect(Button_folder, &QPushButton::clicked, this, guarded([this] {
                const QString chosen = DialogSeams::chooseFolder()(
                    this, QStringLiteral("Save Certificates Into"), Edit_folder->text());
                // An empty answer from the folder chooser leaves the field as it was.
                if (!chosen.isEmpty()) Edit_folder->setText(chosen);
            }));
    connect(Button_make, &QPushButton::clicked, this, guarded([this] { makeCertificates(); }));
}

void TForm_Certificates::setMachines(std::vector<CertificateMachine> machines) {
    machines_ = std::move(machines);
    // Combo index 0 is "All machines" and machine i sits at index i+1. The previous choice is kept
    // if it still exists; otherwise the combo falls back to 0.
    const int was = ComboBox_machine->currentIndex();
    ComboBox_machine->clear();
    ComboBox_machine->addItem(QStringLiteral("All machines"));
    for (const CertificateMachine& m : machines_)
        ComboBox_machine->addItem(fromLatin1(m.name + " (" + m.machineId + ")"));
    ComboBox_machine->setCurrentIndex(was > 0 && was < ComboBox_machine->count() ? was : 0);
}

std::filesystem::path TForm_Certificates::folder() const {
    // QString::toStdString yields UTF-8 bytes.
    return Edit_folder->text().toStdString();
}

bool TForm_Certificates::makeCertificates() {
    const QDate f = DateTimePicker_from->date(), t = DateTimePicker_to->date();
    if (f > t) {
        WindowNotice(this).showMessage("Error", "Illegal Date !");
        return false;
    }
    // The start of the first day and 23:59:59 of the last make the range include both ends whole.
    const std::int64_t from = driveindex::sortableDate(f.year(), f.month(), f.day(), 0, 0, 0);
    const std::int64_t to = driveindex::sortableDate(t.year(), t.month(), t.day(), 23, 59, 59);
    std::vector<CertificateMachine> these = machines_;
    std::string scope = "STATION";
    const int chosen = ComboBox_machine->currentIndex();
    // Maps the combo index back to machines_. A single machine's ID becomes the scope instead of
    // "STATION".
    if (chosen > 0 && chosen <= static_cast<int>(machines_.size())) {
        these = {machines_[static_cast<std::size_t>(chosen - 1)]};
        scope = these[0].machineId;
    }
    // Checked after the date test, so a click during a running make returns false and changes
    // nothing.
    if (making_) return false;
    // A copy is filled in, so job_ keeps its template values for the next run.
    CertificateJob job = job_;
    job.destination = toLatin1(Edit_destination->text());
    job.now = clock_.localTime();
    job.out = folder();
    making_ = true;
    Button_make->setEnabled(false);
    Memo_result->setPlainText(QStringLiteral("Making the certificates..."));
    // The worker holds only a QPointer, so a result arriving after the dialog is destroyed is
    // dropped.
    QPointer<TForm_Certificates> self(this);
    // Everything the worker needs is captured by value, so it reads no widget or member of the
    // dialog.
    runner()([self, job, these, from, to, scope] {
        const CertificateOutcome done = makeRangeCertificates(job, these, from, to, scope);
        // Queued on qApp, the result is handled on the GUI thread, where the widgets may be
        // touched.
        QMetaObject::invokeMethod(
            qApp,
            [self, done, folder = job.out] {
                if (self) self->showOutcome(done, folder);
            },
            Qt::QueuedConnection);
    });
    return true;
}

std::function<void(std::function<void()>)>& TForm_Certificates::runner() {
    // The default runner starts a new QThread for each job, and that thread deletes itself after
    // it finishes. The function is static and returned by reference, so it can be replaced.
    static std::function<void(std::function<void()>)> run = [](std::function<void()> work) {
        QThread* thread = QThread::create(std::move(work));
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    };
    return run;
}

void TForm_Certificates::showOutcome(const CertificateOutcome& done,
                                     const std::filesystem::path& folder) {
    // Reset before the success test, so both paths allow a new make.
    making_ = false;
    Button_make->setEnabled(true);
    if (!done.ok) {
        Memo_result->setPlainText(fromLatin1("Certificates not made: " + done.error));
        WindowNotice(this).showMessage("Error", "Certificates not made: " + done.error);
        return;
    }
    std::string text = cformat("%d drive certificates and the lot's, in %s\n", done.drives,
                               folder.string().c_str());
    // This count line appears only when some drives in the range have no certificate.
    if (done.withoutCertificate > 0)
        text += cformat(
            "%d drives of the range have none (failed, or not a sanitization): the "
            "lot lists them\n",
            done.withoutCertificate);
    // Lists the made files by name only; the folder is already on the first line.
    for (const std::filesystem::path& p : done.files)
        text += p.filename().string() + "\n";
    Memo_result->setPlainText(fromLatin1(text));
}

}  // namespace mx40d::ui
