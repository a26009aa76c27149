/*
 * The Find Drive window. Any edit of the search text, a choice list, a date checkbox or a date
 * calls search(), which turns the widgets into a query and hands it to searcher_ with a numbered
 * callback. Answers are brought to the GUI thread, and only the one for the latest number is
 * stored in finder_. FindDriveModel reads finder_ directly and is then reset. Opening a row shows
 * it in a log window kept per machine, or shows the hit's details in a message; a one-second timer
 * refreshes the index status only while the window is shown.
 */
#include "reports/ui/Form_finddrive.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"
#include "base/ui/WindowNotice.h"
#include "reports/ui/Form_logdata_hdd.h"

namespace mx40d::ui {

// The results table over the finder's rows; cells are Latin-1 texts.
class FindDriveModel final : public QAbstractTableModel {
  public:
    // Holds only a reference to the finder and stores no rows of its own, so the view learns of
    // new rows only through reset().
    FindDriveModel(const DriveFinder& finder, QObject* parent)
        : QAbstractTableModel(parent), finder_(finder) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: a valid parent has no children.
        return parent.isValid() ? 0 : finder_.rowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : DriveFinder::kColumns;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) return fromLatin1(finder_.cell(index.column(), index.row()));
        if (role == Qt::ToolTipRole) return fromLatin1(finder_.tip(index.row()));
        if (role == Qt::ForegroundRole && index.column() == DriveFinder::kResult)
            return finder_.hit(index.row()).result == 0 ? QColor(0, 128, 0) : QColor(255, 0, 0);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Only horizontal headers get text; the vertical header is hidden.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QString::fromLatin1(DriveFinder::heading(section));
        return {};
    }
    void reset() {
        // Nothing happens between begin and end because the data has already changed inside
        // finder_; the pair makes the view reload every row.
        beginResetModel();
        endResetModel();
    }

  private:
    const DriveFinder& finder_;
};

namespace {

const QDate kFirstDay(2000, 1, 1);
const QDate kLastDay(2255, 12, 31);

QComboBox* choiceList(QWidget* parent, const char* name, const std::vector<std::string>& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const std::string& t : items)
        c->addItem(fromLatin1(t));
    return c;
}

QDateEdit* dayPicker(QWidget* parent, const char* name, const QDate& day) {
    auto* d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setCalendarPopup(true);
    // Uses the locale's short date format with the year forced to four digits, so "M/d/yy" becomes
    // "M/d/yyyy".
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), "yyyy");
    d->setDisplayFormat(format);
    d->setDateRange(kFirstDay, kLastDay);
    d->setDate(day);
    // Each picker starts disabled; its checkbox enables it.
    d->setEnabled(false);
    return d;
}

CalendarDate calendarDate(const QDate& d) {
    return CalendarDate{d.year(), d.month(), d.day()};
}

}  // namespace

TForm_FindDrive::TForm_FindDrive(const Clock& clock, std::filesystem::path logDirectory,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), clock_(clock), logDirectory_(std::move(logDirectory)) {
    setObjectName("Form_FindDrive");
    setWindowTitle(QStringLiteral("Find Drive"));
    resize(1280, 640);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Find:"), this));
    Edit_find = new QLineEdit(this);
    Edit_find->setObjectName("Edit_find");
    Edit_find->setPlaceholderText(QStringLiteral("Serial No. or Model"));
    Edit_find->setClearButtonEnabled(true);
    top->addWidget(Edit_find, 1);
    ComboBox_field = choiceList(this, "ComboBox_field", DriveFinder::fieldChoices());
    ComboBox_match = choiceList(this, "ComboBox_match", DriveFinder::matchChoices());
    top->addWidget(ComboBox_field);
    top->addWidget(ComboBox_match);
    layout->addLayout(top);

    auto* filters = new QHBoxLayout;
    ComboBox_machine = choiceList(this, "ComboBox_machine", finder_.machineChoices());
    ComboBox_machine->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(ComboBox_machine);
    const LocalTime now = clock_.localTime();
    const QDate today(now.year, now.month, now.day);
    CheckBox_from = new QCheckBox(QStringLiteral("From:"), this);
    CheckBox_from->setObjectName("CheckBox_from");
    DateTimePicker_from = dayPicker(this, "DateTimePicker_from", today);
    CheckBox_to = new QCheckBox(QStringLiteral("To:"), this);
    CheckBox_to->setObjectName("CheckBox_to");
    DateTimePicker_to = dayPicker(this, "DateTimePicker_to", today);
    filters->addWidget(CheckBox_from);
    filters->addWidget(DateTimePicker_from);
    filters->addWidget(CheckBox_to);
    filters->addWidget(DateTimePicker_to);
    ComboBox_job = choiceList(this, "ComboBox_job", DriveFinder::jobChoices());
    ComboBox_result = choiceList(this, "ComboBox_result", DriveFinder::resultChoices());
    filters->addWidget(ComboBox_job);
    filters->addWidget(ComboBox_result);
    filters->addStretch(1);
    layout->addLayout(filters);

    model_ = new FindDriveModel(finder_, this);
    StringGrid_hits = new QTableView(this);
    StringGrid_hits->setObjectName("StringGrid_hits");
    StringGrid_hits->setModel(model_);
    StringGrid_hits->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid_hits->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StringGrid_hits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid_hits->setAlternatingRowColors(true);
    StringGrid_hits->verticalHeader()->hide();
    StringGrid_hits->verticalHeader()->setDefaultSectionSize(
        StringGrid_hits->fontMetrics().height() + 6);
    StringGrid_hits->horizontalHeader()->setStretchLastSection(true);
    // One width per column, in the finder's column order.
    const int widths[DriveFinder::kColumns] = {150, 180, 45, 150, 60, 180, 70, 170, 90, 90};
    for (int c = 0; c < DriveFinder::kColumns; ++c)
        StringGrid_hits->setColumnWidth(c, widths[c]);
    StringGrid_hits->installEventFilter(this);  // Ctrl+C copies the hits selected
    layout->addWidget(StringGrid_hits, 1);

    auto* bottom = new QHBoxLayout;
    Label_count = new QLabel(this);
    Label_count->setObjectName("Label_count");
    Label_index = new QLabel(this);
    Label_index->setObjectName("Label_index");
    Button_copy = new QPushButton(QStringLiteral("Copy Lines"), this);
    Button_copy->setObjectName("Button_copy");
    Button_open = new QPushButton(QStringLiteral("Open"), this);
    Button_open->setObjectName("Button_open");
    Button_certificate = new QPushButton(QStringLiteral("Certificate"), this);
    Button_certificate->setObjectName("Button_certificate");
    bottom->addWidget(Label_count, 1);
    bottom->addWidget(Label_index);
    bottom->addWidget(Button_copy);
    bottom->addWidget(Button_open);
    bottom->addWidget(Button_certificate);
    layout->addLayout(bottom);

    // One handler serves every filter widget, so any change runs a fresh search.
    const auto again = guarded([this] { search(); });
    connect(Edit_find, &QLineEdit::textChanged, this, again);
    for (QComboBox* c :
         {ComboBox_field, ComboBox_match, ComboBox_machine, ComboBox_job, ComboBox_result})
        connect(c, &QComboBox::currentIndexChanged, this, again);
    // A checkbox both enables its picker and reruns the search, so ticking or unticking applies or
    // drops that date bound.
    connect(CheckBox_from, &QCheckBox::toggled, DateTimePicker_from, &QWidget::setEnabled);
    connect(CheckBox_to, &QCheckBox::toggled, DateTimePicker_to, &QWidget::setEnabled);
    connect(CheckBox_from, &QCheckBox::toggled, this, again);
    connect(CheckBox_to, &QCheckBox::toggled, this, again);
    connect(DateTimePicker_from, &QDateEdit::dateChanged, this, again);
    connect(DateTimePicker_to, &QDateEdit::dateChanged, this, again);
    // Activating a row opens it, like the Open button does for the first selected row.
    connect(StringGrid_hits, &QTableView::activated, this,
            guarded([this](const QModelIndex& i) { openHit(i.row()); }));
    connect(Button_open, &QPushButton::clicked, this, guarded([this] {
                const std::vector<int> rows = selectedRows();
                if (!rows.empty()) openHit(rows.front());
            }));
    connect(Button_copy, &QPushButton::clicked, this, guarded([this] { copySelectedLines(); }));
    connect(Button_certificate, &QPushButton::clicked, this, guarded([this] {
                const std::vector<int> rows = selectedRows();
                if (!rows.empty()) certifyHit(rows.front());
            }));

    // Started in showEvent and stopped in hideEvent.
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(1000);
    connect(statusTimer_, &QTimer::timeout, this, guarded([this] { refreshIndexStatus(); }));
}

TForm_FindDrive::~TForm_FindDrive() {
    // The log windows go before the machine records they read.
    for (auto& [id, w] : logWindows_)
        delete w.window;
}

void TForm_FindDrive::setMachines(std::vector<StationMachine> machines) {
    finder_.setMachines(std::move(machines));
    // Blocks currentIndexChanged while the list is rebuilt, so the rebuild starts no search; the
    // model is reset once at the end.
    const QSignalBlocker quiet(ComboBox_machine);
    const int was = ComboBox_machine->currentIndex();
    ComboBox_machine->clear();
    for (const std::string& t : finder_.machineChoices())
        ComboBox_machine->addItem(fromLatin1(t));
    ComboBox_machine->setCurrentIndex(was >= 0 && was < ComboBox_machine->count() ? was : 0);
    model_->reset();
}

DriveFinder::Choices TForm_FindDrive::choices() const {
    DriveFinder::Choices c;
    c.text = toLatin1(Edit_find->text());
    c.field = ComboBox_field->currentIndex();
    c.match = ComboBox_match->currentIndex();
    c.machine = ComboBox_machine->currentIndex();
    // An unticked date leaves its bound at the Choices default.
    if (CheckBox_from->isChecked()) c.from = calendarDate(DateTimePicker_from->date());
    if (CheckBox_to->isChecked()) c.to = calendarDate(DateTimePicker_to->date());
    c.job = ComboBox_job->currentIndex();
    c.result = ComboBox_result->currentIndex();
    return c;
}

void TForm_FindDrive::search() {
    refreshIndexStatus();
    // Without a searcher only the status label is refreshed.
    if (!searcher_) return;
    // Each search gets a new number, which travels back with its answer.
    const std::uint64_t id = ++searches_;
    QPointer<TForm_FindDrive> self(this);
    searcher_(finder_.query(choices()), [self, id](DriveSearchResult result) {
        // The answer is taken on the window's thread, if the window is still there.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            if (self != nullptr) self->answered(id, std::move(result));
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, result = std::move(result)]() mutable {
                if (self != nullptr) self->answered(id, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void TForm_FindDrive::answered(std::uint64_t search, DriveSearchResult result) {
    // Answers for older searches are ignored, so a slow answer never overwrites a newer one.
    if (search != searches_) return;  // a newer search is on its way
    finder_.setResult(std::move(result));
    model_->reset();
    Label_count->setText(fromLatin1(finder_.countText()));
    refreshIndexStatus();
}

void TForm_FindDrive::refreshIndexStatus() {
    const std::string status = indexStatus_ ? indexStatus_() : std::string();
    Label_index->setText(fromLatin1(status));
    // An empty status hides the label.
    Label_index->setVisible(!status.empty());
}

std::vector<int> TForm_FindDrive::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : StringGrid_hits->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // Rows come back sorted, so selecting rows 5 and 2 gives {2, 5} and Open shows row 2. With no
    // selection, the current cell's row is used.
    std::sort(rows.begin(), rows.end());
    if (rows.empty() && StringGrid_hits->currentIndex().isValid())
        rows.push_back(StringGrid_hits->currentIndex().row());
    return rows;
}

void TForm_FindDrive::copySelectedLines() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    QApplication::clipboard()->setText(fromLatin1(finder_.copyText(rows)));
}

TForm_HDD_LogData* TForm_FindDrive::logWindow(const std::string& machineId) const {
    const auto it = logWindows_.find(machineId);
    return it != logWindows_.end() ? it->second.window : nullptr;
}

void TForm_FindDrive::openHit(int row) {
    if (row < 0 || row >= finder_.rowCount()) return;
    const DriveHit& hit = finder_.hit(row);
    // A hit of the site's archive is another station's record, or this station's as the
    // archive holds it: its own details, not this station's log database.
    const StationMachine* machine = hit.station.empty() ? finder_.machine(hit.machineId) : nullptr;
    if (machine != nullptr && machine->info.support_LogRecord() == 1) {
        // One log window per machine ID, made on first use and kept. It is given the entry's own
        // copy of the machine info, which lives as long as the entry.
        LogWindow& w = logWindows_[hit.machineId];
        if (w.window == nullptr) {
            w.info = std::make_unique<MachineInfo>(machine->info);
            w.window = new TForm_HDD_LogData(*w.info, "Log Report", machine->database,
                                             logDirectory_, clock_, this);
            // Captioned as a machine window's log window is.
            w.window->setWindowTitle(
                fromLatin1("LogData (" + machine->name + "(" + machine->info.version() + "))"));
        }
        TForm_HDD_LogData* window = w.window;
        // hit.at is read as digits YYYYMMDDhhmmss: dividing by 10^10 gives the year, by 10^8
        // modulo 100 the month, and by 10^6 modulo 100 the day. The time part is not used.
        const CalendarDate day{static_cast<int>(hit.at / 10000000000),
                               static_cast<int>(hit.at / 100000000 % 100),
                               static_cast<int>(hit.at / 1000000 % 100)};
        // When the log window cannot show the record, control falls through to the details
        // message.
        if (window->showRecord(day, hit.place)) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
    // A record the log report does not show (a failed erase), or of a machine the station
    // no longer knows: its own details.
    WindowNotice(this).showMessage("Message", finder_.details(row));
}

void TForm_FindDrive::certifyHit(int row) {
    // An out-of-range row or no certificate maker does nothing.
    if (row < 0 || row >= finder_.rowCount() || !certificateMaker_) return;
    WindowNotice(this).showMessage("Message", certificateMaker_(finder_.hit(row)));
}

void TForm_FindDrive::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshed at once, without waiting for the first timer tick.
    refreshIndexStatus();
    statusTimer_->start();
}

void TForm_FindDrive::hideEvent(QHideEvent* event) {
    statusTimer_->stop();
    QWidget::hideEvent(event);
}

bool TForm_FindDrive::eventFilter(QObject* watched, QEvent* event) {
    // The platform's Copy keys on the grid copy the selected lines. The event is consumed, so the
    // view's own copy handling does not run.
    if (watched == StringGrid_hits && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        runGuarded([this] { copySelectedLines(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace mx40d::ui
