/*
 * Builds the log report dialog of one machine by hand: a File menu of saves, a top band with start
 * and end date pickers and buttons, a ReportView showing the session's text, and a find bar that
 * starts hidden. Each save or report handler reads the two pickers, hands the dates or a chosen
 * file to LogReportSession, then calls textChanged (which makes the view drop its selection and
 * scroll to the top) and shows the session's notices in boxes. The window's place is read from its
 * per-machine settings file when it is built and written back from done. Finding searches the
 * session's text directly and selects the match in the view.
 */
#include "reports/ui/Form_logdata_hdd.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/Fonts.h"
#include "base/MachineFiles.h"
#include "base/WindowBounds.h"
#include "base/ui/DialogSeams.h"
#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"
#include "base/ui/WindowNotice.h"
#include "reports/ui/ReportView.h"

namespace mx40d::ui {

namespace {

// The earliest and latest days a log record can carry (its year is 2000 plus one byte).
const QDate kFirstDay(2000, 1, 1);
const QDate kLastDay(2255, 12, 31);

// Makes one of the two date fields of the top band at x `left`, with a calendar popup and limited
// to the days a record can carry, so a picked date always converts to a valid CalendarDate.
QDateEdit* datePicker(QWidget* parent, const char* name, int left) {
    auto* d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setCalendarPopup(true);
    // The short date of the operator's locale, with the year in full.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // Example: a short format of "M/d/yy" becomes "M/d/yyyy"; a format that already holds "yyyy"
    // is left alone, since replacing "yy" inside it would double the year.
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), "yyyy");
    d->setDisplayFormat(format);
    d->setDateRange(kFirstDay, kLastDay);
    d->setGeometry(left, 24, 186, 28);
    return d;
}

// Copies the fields with no check; the pickers' range keeps the year between 2000 and 2255.
CalendarDate calendarDate(const QDate& d) {
    return CalendarDate{d.year(), d.month(), d.day()};
}

}  // namespace

// The designed place and size are set first, so a kept place read further down overrides them;
// FormCreate runs last, once both pickers exist.
TForm_HDD_LogData::TForm_HDD_LogData(const MachineInfo& machine, const std::string& caption,
                                     const std::filesystem::path& logDatabase,
                                     const std::filesystem::path& logDirectory, const Clock& clock,
                                     QWidget* parent)
    : QDialog(parent), clock_(clock), session_(machine, logDatabase) {
    // The form as designed.
    setObjectName("Form_HDD_LogData");
    setWindowTitle(fromLatin1(caption));
    setSizeGripEnabled(true);
    move(297, 255);
    resize(1202, 471);
    // Child widgets, the text area among them, inherit this font unless they set their own, so the
    // report's columns are measured with it.
    QFont font(QString::fromStdString(displayFont("Courier New")));
    font.setPixelSize(16);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    layout->setMenuBar(MainMenu1);
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName("File1");
    // Adds an entry to the File menu, in call order, and gives it the object name that finds it
    // later.
    const auto item = [&](const char* name, const char* text) {
        QAction* a = File1->addAction(QString::fromLatin1(text));
        a->setObjectName(name);
        return a;
    };
    SaveToTextFile1 = item("SaveToTextFile1", "Save as Text");
    SaveToCSVFile1 = item("SaveToCSVFile1", "Save as CSV");
    SaveToXMLFile1 = item("SaveToXMLFile1", "Save as XML");
    SaveasPDF1 = item("SaveasPDF1", "Save as PDF");
    SaveToJSONFile1 = item("SaveToJSONFile1", "Save as JSON");
    // Every handler runs inside the boundary that shows an exception escaping it.
    connect(SaveToTextFile1, &QAction::triggered, this,
            guarded([this] { SaveToTextFile1Click(); }));
    connect(SaveToCSVFile1, &QAction::triggered, this, guarded([this] { SaveToCSVFile1Click(); }));
    connect(SaveToXMLFile1, &QAction::triggered, this, guarded([this] { SaveToXMLFile1Click(); }));
    connect(SaveasPDF1, &QAction::triggered, this, guarded([this] { SaveasPDF1Click(); }));
    connect(SaveToJSONFile1, &QAction::triggered, this,
            guarded([this] { SaveToJSONFile1Click(); }));

    // The band along the top with the dates and the buttons.
    Splitter1 = new QWidget(this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setFixedHeight(65);
    layout->addWidget(Splitter1);
    Label1 = new QLabel(QStringLiteral("Start:"), Splitter1);
    Label1->setObjectName("Label1");
    Label1->move(16, 8);
    Label2 = new QLabel(QStringLiteral("End:"), Splitter1);
    Label2->setObjectName("Label2");
    Label2->move(224, 8);
    DateTimePicker_start = datePicker(Splitter1, "DateTimePicker_start", 16);
    DateTimePicker_end = datePicker(Splitter1, "DateTimePicker_end", 224);
    const auto button = [&](const char* name, const char* text, int left, int width) {
        auto* b = new QPushButton(QString::fromLatin1(text), Splitter1);
        b->setObjectName(name);
        b->setGeometry(left, 16, width, 41);
        // In a QDialog a push button is auto-default unless told otherwise, and Enter would then
        // press it; turning that off keeps Enter for the find field.
        b->setAutoDefault(false);
        return b;
    };
    Button_generateReport = button("Button_generateReport", "Generate Report", 432, 185);
    Button_saveTextFile = button("Button_saveTextFile", "Save Protected Text File", 640, 281);
    Button_outputAllLog = button("Button_outputAllLog", "output all Log", 944, 193);
    connect(Button_generateReport, &QPushButton::clicked, this,
            guarded([this] { Button_generateReportClick(); }));
    connect(Button_saveTextFile, &QPushButton::clicked, this,
            guarded([this] { Button_saveTextFileClick(); }));

    // The view keeps only a pointer to the session's text, so every change the session makes to it
    // must be followed by textChanged to reset the view's offsets and scroll bars.
    Memo1 = new ReportView(this);
    Memo1->setObjectName("Memo1");
    Memo1->setLines(&session_.text());
    layout->addWidget(Memo1, 1);
    // Ctrl+F typed in the text area comes back through findRequested; both it and the window's
    // shortcut end in showFindBar.
    connect(Memo1, &ReportView::findRequested, this, &TForm_HDD_LogData::showFindBar);

    // Ctrl+F: find in the report.
    findBar = new QWidget(this);
    findBar->setObjectName("findBar");
    auto* bar = new QHBoxLayout(findBar);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(new QLabel(QStringLiteral("Find:"), findBar));
    findText = new QLineEdit(findBar);
    findText->setObjectName("findText");
    bar->addWidget(findText, 1);
    auto* previous = new QPushButton(QStringLiteral("Previous"), findBar);
    previous->setObjectName("findPrevious");
    previous->setAutoDefault(false);
    auto* next = new QPushButton(QStringLiteral("Next"), findBar);
    next->setObjectName("findNext");
    next->setAutoDefault(false);
    findMatchCase = new QCheckBox(QStringLiteral("Match case"), findBar);
    findMatchCase->setObjectName("findMatchCase");
    findStatus = new QLabel(findBar);
    findStatus->setObjectName("findStatus");
    findStatus->setMinimumWidth(120);
    auto* closeFind = new QToolButton(findBar);
    closeFind->setObjectName("findClose");
    closeFind->setText(QStringLiteral("x"));
    for (QWidget* w : {static_cast<QWidget*>(previous), static_cast<QWidget*>(next),
                       static_cast<QWidget*>(findMatchCase), static_cast<QWidget*>(findStatus),
                       static_cast<QWidget*>(closeFind)})
        bar->addWidget(w);
    layout->addWidget(findBar);
    findBar->hide();
    // Enter searches forward and Shift+Enter backward; returnPressed carries no modifiers, so they
    // are read from the keyboard as the signal is handled.
    connect(findText, &QLineEdit::returnPressed, this, guarded([this] {
                findNext(!(QApplication::keyboardModifiers() & Qt::ShiftModifier));
            }));
    connect(next, &QPushButton::clicked, this, guarded([this] { findNext(true); }));
    connect(previous, &QPushButton::clicked, this, guarded([this] { findNext(false); }));
    // Focus goes back to the text area so that its own keys (copy, cursor moves) work again once
    // the bar is gone.
    connect(closeFind, &QToolButton::clicked, this, [this] {
        findBar->hide();
        Memo1->setFocus();
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &TForm_HDD_LogData::showFindBar);
    auto* again = new QShortcut(QKeySequence::FindNext, this);
    connect(again, &QShortcut::activated, this, guarded([this] { findNext(true); }));
    auto* back = new QShortcut(QKeySequence::FindPrevious, this);
    connect(back, &QShortcut::activated, this, guarded([this] { findNext(false); }));

    // Creation: the place kept for this machine, the hidden buttons, the menu of its kind.
    machineId_ = machine.machineId();
    settingsPath_ = machinefiles::logWindowSettings(logDirectory, machineId_);
    // When no place is kept for this machine the designed place and size stay.
    if (const auto b = readWindowBounds(settingsPath_, machineId_)) {
        move(b->left, b->top);
        resize(b->width, b->height);
    }
    // Both stay hidden; the protected-text button, if shown, saves the same way as "Save as Text".
    Button_saveTextFile->hide();
    Button_outputAllLog->hide();
    // The CSV, XML and PDF entries appear only when the session offers them; "Save as Text" and
    // "Save as JSON" are always listed.
    SaveToCSVFile1->setVisible(session_.offersExport(LogReportSession::Export::Csv));
    SaveToXMLFile1->setVisible(session_.offersExport(LogReportSession::Export::Xml));
    SaveasPDF1->setVisible(session_.offersPdf());
    FormCreate();
}

void TForm_HDD_LogData::FormCreate() {
    // Both dates start at the clock's today, so Generate Report with no change covers one day,
    // today.
    const LocalTime now = clock_.localTime();
    const QDate today(now.year, now.month, now.day);
    DateTimePicker_start->setDate(today);
    DateTimePicker_end->setDate(today);
}

// Accept and reject both end in done, so the place is written however the dialog is closed, before
// the base class hides it.
void TForm_HDD_LogData::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TForm_HDD_LogData::FormClose() {
    // A place that cannot be written is not reported.
    writeWindowBounds(settingsPath_, machineId_, WindowBounds{y(), x(), width(), height()});
}

void TForm_HDD_LogData::clearText() {
    // The session empties its text; the view must then be told, since it still holds offsets into
    // the old text.
    session_.clearText();
    textChanged();
}

void TForm_HDD_LogData::textChanged() {
    // The view copies nothing, so this only resets its selection and scroll and repaints from the
    // session's text as it is now.
    Memo1->textChanged();
}

CalendarDate TForm_HDD_LogData::startDate() const {
    return calendarDate(DateTimePicker_start->date());
}

CalendarDate TForm_HDD_LogData::endDate() const {
    return calendarDate(DateTimePicker_end->date());
}

void TForm_HDD_LogData::showNotices(const std::vector<Notice>& notices) {
    // One box per notice, in the order the session gave them.
    for (const Notice& n : notices)
        WindowNotice(this).showMessage(n.caption, n.text);
}

void TForm_HDD_LogData::showNotices(const std::optional<Notice>& notice) {
    if (notice) WindowNotice(this).showMessage(notice->caption, notice->text);
}

// The save-file dialog comes through DialogSeams; an empty answer means cancelled and gives an
// empty path, which each caller takes as "do nothing".
std::filesystem::path TForm_HDD_LogData::askFile(const char* suffix, const char* filter) {
    SaveFileRequest r;
    r.caption = windowTitle();
    r.defaultSuffix = QString::fromLatin1(suffix);
    r.filter = QString::fromLatin1(filter);
    const QString chosen = DialogSeams::saveFile()(this, r);
    if (chosen.isEmpty()) return {};
    // The file system's own spelling of the name.
    const QByteArray name = QFile::encodeName(chosen);
    return std::filesystem::path(
        std::string(name.constData(), static_cast<std::size_t>(name.size())));
}

void TForm_HDD_LogData::Button_generateReportClick() {
    // The screen form of the report for the picked range, dated by the clock's local time; the
    // view is refreshed before the notices are shown.
    const auto notices =
        session_.generateReport(startDate(), endDate(), ReportForm::Screen, clock_.localTime());
    textChanged();
    showNotices(notices);
}

// Both pickers are set to `day`, so a later Generate Report without changes gives the same report.
bool TForm_HDD_LogData::showRecord(const CalendarDate& day, std::uint64_t place) {
    const QDate date(day.year, day.month, day.day);
    DateTimePicker_start->setDate(date);
    DateTimePicker_end->setDate(date);
    std::optional<ReportSpan> found;
    const auto notices = session_.generateReportShowing(day, place, clock_.localTime(), found);
    textChanged();
    showNotices(notices);
    // The selection is set only after textChanged, because textChanged resets it to offset 0.
    if (found) Memo1->select(found->begin, found->end);
    return found.has_value();
}

void TForm_HDD_LogData::SaveToTextFile1Click() {
    // A notice here means there is nothing to save; the operator is not asked for a file then.
    if (const auto n = session_.checkSomethingToSave()) {
        showNotices(n);
        return;
    }
    const std::filesystem::path file = askFile("txt", "Text files (*.txt)");
    if (file.empty()) return;
    showNotices(session_.saveProtectedText(file));
}

void TForm_HDD_LogData::SaveasPDF1Click() {
    const std::filesystem::path file = askFile("pdf", "PDF files (*.pdf)");
    if (file.empty()) return;
    // Saving may rewrite the session's text (it takes the picked dates), so the view is refreshed
    // after it.
    const auto notices = session_.saveAsPdf(file, startDate(), endDate(), clock_.localTime());
    textChanged();
    showNotices(notices);
}

// An export runs in two steps around the file dialog: beginExport checks and prepares with the
// picked dates (a notice stops it there), and finishExport writes to the chosen file. A cancelled
// dialog must call cancelExport so the begun export is dropped.
void TForm_HDD_LogData::exportClick(LogReportSession::Export kind) {
    if (const auto n = session_.beginExport(kind, startDate(), endDate())) {
        showNotices(n);
        return;
    }
    const std::filesystem::path file =
        askFile(LogReportSession::exportSuffix(kind), LogReportSession::exportFilter(kind));
    if (file.empty()) {
        session_.cancelExport();
        return;
    }
    const auto notice = session_.finishExport(file);
    textChanged();
    showNotices(notice);
}

void TForm_HDD_LogData::showFindBar() {
    // Selecting the whole field lets the next search be typed straight over the last one.
    findBar->show();
    findText->setFocus(Qt::ShortcutFocusReason);
    findText->selectAll();
}

bool TForm_HDD_LogData::findNext(bool forward) {
    // The needle is Latin-1 bytes, the same units as the offsets of the session's text; an empty
    // field finds nothing and leaves the status as it was.
    const std::string needle = toLatin1(findText->text());
    if (needle.empty()) return false;
    // From the end of what is selected (or from the first line in sight) onward, or from its
    // start backward.
    std::size_t from;
    // With a selection, forward starts one past its start, so the match already selected (e.g. at
    // offsets 40 to 45, from 41) is not found again; backward passes its start unchanged.
    if (Memo1->selectionBegin() < Memo1->selectionEnd())
        from = forward ? Memo1->selectionBegin() + 1 : Memo1->selectionBegin();
    else if (session_.text().lineCount() > 0)
        from = session_.text().lineStart(
            std::min(Memo1->firstVisibleLine(), session_.text().lineCount() - 1));
    else
        from = 0;
    // Case is matched only when the check box is ticked; no match leaves the selection where it
    // was.
    const auto at = session_.text().find(needle, from, forward, findMatchCase->isChecked());
    if (!at) {
        findStatus->setText(QStringLiteral("Not found"));
        return false;
    }
    findStatus->setText(QString());
    // Selecting the match also scrolls the view to it.
    Memo1->select(*at, *at + needle.size());
    return true;
}

}  // namespace mx40d::ui
