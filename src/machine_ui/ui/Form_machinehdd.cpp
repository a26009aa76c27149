/*
 * Implements a machine's page and its separate machine window. `LogListModel` serves the machine's
 * log as one flat list: rows read from the log database, then records held in memory that are not
 * stored yet, with a failure line where the file cannot be read. `MachinePanel` builds the page
 * from the machine's info and its saved layout, draws the port grid from a `PortTable` through a
 * `PortRowsSeen`, asks the drive index for the histories of drives the rows show, turns button
 * presses into requests, batches incoming log records behind a timer, and writes its layout back
 * when it is destroyed. `TFormMachine` is the window with either a grid or a field of tiles, a
 * nickname menu and a log window, and saves its place when it closes. `buildPanel` must run before
 * the panel draws anything, since the rendering methods test `built_`.
 */
#include "machine_ui/ui/Form_machinehdd.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "base/Fonts.h"
#include "base/MachineFiles.h"
#include "base/WindowBounds.h"
#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"
#include "machine_ui/MachineWindowLayout.h"
#include "machine_ui/ui/Dialogs.h"
#include "machine_ui/ui/Form_machinessd.h"
#include "machine_ui/ui/GridLines.h"
#include "reports/ReportText.h"
#include "reports/ui/Form_logdata_hdd.h"
#include "store/LogDatabase.h"

namespace mx40d::ui {

namespace {

// The background of the upper panel, its header and the log panel.
const QColor kSkyBlue(166, 202, 240);
const QColor kPassGreen(0, 128, 0);
const QColor kFailRed(255, 0, 0);
// The rows of drives seen before: amber for one that failed a job, pale blue for one already
// erased; light enough that the cells' own colours read on them.
const QColor kFailedBefore(255, 214, 140);
const QColor kErasedBefore(196, 222, 255);
// The pixel width of the lines `GridLines::install` draws between the port grid's cells.
constexpr int kPortGridLineWidth = 2;
constexpr int kLogRecord = static_cast<int>(kLogRecordSize);

// Unlike the dialogs' helper this sizes in points, with an optional bold weight.
QFont designed(const char* family, int pointSize, bool bold = false) {
    QFont f(QString::fromStdString(displayFont(family)));
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

// A plain child widget paints no background of its own; without `setAutoFillBackground` the Window
// colour set here would never show.
void paint(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

// ---- log area ----------------------------------------------------------------------------

namespace {
// The text of any row whose record cannot be read from the database.
constexpr const char* kLogReadFailure = "FAIL in Reading Log File !";
}  // namespace

std::size_t LogListModel::storedRows() const {
    return stored_.count();
}

// A list model has only top-level rows, so any valid parent has none. Example: with
// `firstUnstored()` at 10 and three records in memory (3 × kLogRecordSize bytes) the list has 13
// rows.
int LogListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(firstUnstored() + unstored_.size() / kLogRecordSize);
}

// Rows from `firstUnstored()` on come from memory, at offset (row − firstUnstored()) ×
// kLogRecordSize; rows at or past `storedRows()` but before `firstUnstored()` show the failure
// text; the rest are read from the database by index.
std::string LogListModel::line(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const auto r = static_cast<std::size_t>(row);
    if (r >= firstUnstored())
        return format_LogListLine(LogRecord(
            kind_, unstored_.data() + (r - firstUnstored()) * kLogRecordSize, kLogRecordSize));
    if (r >= storedRows()) return kLogReadFailure;
    LogRecord::Bytes bytes{};
    if (!stored_.read(r, bytes.data())) {
        // The file changed under the list: the list follows it once control is back in the
        // event loop (a model does not change while a view asks it for data).
        if (!resyncPlanned_) {
            resyncPlanned_ = true;
            auto* self = const_cast<LogListModel*>(this);
            // `line` is const because views call it while painting, so the model is cast to
            // non-const to schedule the call; `resyncPlanned_` makes a burst of failed reads
            // during one paint plan a single resync, and the timer is dropped if the model is
            // destroyed first.
            QTimer::singleShot(0, self, guarded([self] { self->resync(); }));
        }
        return kLogReadFailure;
    }
    return format_LogListLine(LogRecord(kind_, bytes.data(), kLogRecordSize));
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return fromLatin1(line(index.row()));
}

// Reopening happens inside a model reset so views drop every row they knew; records held in memory
// are discarded with it. The answer is false when the database could not be read.
bool LogListModel::load(const std::filesystem::path& database) {
    beginResetModel();
    unstored_.clear();
    stored_.open(database);
    endResetModel();
    return !failed();
}

// Counts stored rows before and after the refresh and tells views only what moved at the end of
// the stored range. Example: 100 rows before and 104 after inserts rows 100–103, ahead of any rows
// held in memory; 104 before and 100 after removes rows 100–103. A change in the failure state
// resets the whole list instead, since the failure row appears or disappears.
void LogListModel::resync(bool changed) {
    resyncPlanned_ = false;
    const std::size_t had = storedRows();
    const bool failedBefore = failed();
    const LogRecordRows::Change change = stored_.refresh(changed);
    if (change == LogRecordRows::Change::None) return;
    const std::size_t now = storedRows();
    if (failed() != failedBefore) {
        // The failure line comes or goes.
        beginResetModel();
        endResetModel();
        return;
    }
    if (now > had) {
        beginInsertRows({}, static_cast<int>(had), static_cast<int>(now - 1));
        endInsertRows();
    } else if (now < had) {
        beginRemoveRows({}, static_cast<int>(now), static_cast<int>(had - 1));
        endRemoveRows();
    }
    // A file that only grew keeps the lines it had; any other change may have rewritten them.
    if (change == LogRecordRows::Change::Other && rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

// A stored record is not copied: the resync reads it from the database. A record not stored yet is
// kept as raw bytes and becomes one new last row.
void LogListModel::append(const std::uint8_t* record, bool stored) {
    if (stored) {
        resync();  // a row of the database now
        return;
    }
    const int row = rowCount();
    beginInsertRows({}, row, row);
    unstored_.insert(unstored_.end(), record, record + kLogRecordSize);
    endInsertRows();
}

// ---- the panel ---------------------------------------------------------------------------

namespace {
// The clock a panel uses when it is given none; a function-local static, so it lives as long as
// the program and every such panel shares it.
const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}
}  // namespace

// The panel places itself in the sheet's layout when the sheet has one; otherwise the caller must
// place it.
MachinePanel::MachinePanel(QWidget* sheet, std::function<void(const std::string&)> setCaption,
                           PortTable& ports, const Clock* clock)
    : QWidget(sheet),
      setCaption_(std::move(setCaption)),
      clock_(clock != nullptr ? *clock : systemClock()),
      ports_(ports) {
    setObjectName("MachinePanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (sheet != nullptr && sheet->layout() != nullptr) sheet->layout()->addWidget(this);
}

// Only a built panel has a port grid whose column widths can be saved.
MachinePanel::~MachinePanel() {
    if (built_) writePanelLayoutFile();
}

// Runs once per panel and in this order: the saved layout first, because it gives the output file,
// the panel height and the column widths used below; then which controls exist; then the widgets;
// and last the first drawing of ports and controls. A machine with an empty nickname is captioned
// with its model name.
void MachinePanel::buildPanel(const MachineInfo& info, MachineRequests& requests,
                              const std::filesystem::path& logDatabasePath,
                              const std::filesystem::path& logDirectory) {
    info_ = info;
    requests_ = &requests;
    logDatabasePath_ = logDatabasePath;
    logDirectory_ = logDirectory;
    layoutPath_ = machinefiles::panelLayout(logDirectory, info.machineId());
    layout_ = readPanelLayout(layoutPath_, info.machineId());
    outputFile_ = layout_.outputFile;
    const std::string nick = info.nickName();
    if (setCaption_) setCaption_(nick.empty() ? info.modelName() : nick);

    const bool jobControls = info.featureFlag(1) == 1;
    const bool logArea = info.support_LogRecord() == 1;
    controls_.build(jobControls, logArea);

    // A machine that keeps a log gets the splitter between its upper panel and its log area;
    // without a log the upper panel fills the page.
    QWidget* upperParent = this;
    if (logArea) {
        splitter_ = new QSplitter(Qt::Vertical, this);
        splitter_->setObjectName("splitter");
        splitter_->setChildrenCollapsible(false);
        splitter_->setStyleSheet(QStringLiteral("QSplitter::handle { background: black; }"));
        layout()->addWidget(splitter_);
        upperParent = splitter_;
        // Keeps the height the operator drags the upper panel to, so the layout file gets it; a
        // splitter with no first size leaves the stored height as it was.
        connect(splitter_, &QSplitter::splitterMoved, this,
                [this] { layout_.panelHeight = splitter_->sizes().value(0, layout_.panelHeight); });
    }

    // The upper panel: job box, job buttons, port grid.
    upperPanel_ = new QFrame(upperParent);
    // Without a log area there is no splitter, and the upper panel goes straight into the panel's
    // own layout.
    if (!logArea) layout()->addWidget(upperPanel_);
    upperPanel_->setObjectName("upperPanel");
    upperPanel_->setFrameShape(QFrame::Box);
    upperPanel_->setLineWidth(1);
    paint(upperPanel_, kSkyBlue);
    auto* upper = new QVBoxLayout(upperPanel_);
    upper->setContentsMargins(10, 10, 10, 10);
    auto* header = new QWidget(upperPanel_);
    header->setObjectName("headerPanel");
    header->setFixedHeight(65);
    paint(header, kSkyBlue);
    upper->addWidget(header);
    jobBox_ = new QLineEdit(QStringLiteral(" "), header);
    jobBox_->setObjectName("jobBox");
    jobBox_->setGeometry(0, 6, 450, 30);
    jobBox_->setFont(designed("Book Antiqua", 24, true));
    {
        QPalette p = jobBox_->palette();
        p.setColor(QPalette::Text, QColor(0, 0, 255));
        jobBox_->setPalette(p);
    }
    jobBox_->setReadOnly(true);
    jobBox_->setFocusPolicy(Qt::NoFocus);
    // Each job button 20 pixels right of the control before it; "Setting" or "Change Machine
    // Name" 50 pixels right of the last one.
    const auto makeButton = [&](JobControls::Button b, int left, int width) {
        auto* button = new QPushButton(QString::fromLatin1(JobControls::caption(b)), header);
        button->setObjectName(QString::fromLatin1(JobControls::caption(b)));
        button->setGeometry(left, 6, width, 30);
        button->setFont(designed("Book Antiqua", 14));
        connect(button, &QPushButton::clicked, this, guarded([this, b] { press(b); }));
        buttons_[static_cast<std::size_t>(b)] = button;
        return button;
    };
    // Several buttons share a place (Copy, NextRun and Stop at 470; Compare and Finish at 640):
    // `renderControls` shows only the ones `controls_` calls visible, so they take turns there.
    // Setting sits at 1180, 50 pixels right of GetId's end at 1130.
    if (jobControls) {
        makeButton(JobControls::Copy, 470, 150);
        makeButton(JobControls::Compare, 640, 150);
        makeButton(JobControls::CopyCompare, 810, 150);
        makeButton(JobControls::GetId, 980, 150);
        makeButton(JobControls::NextRun, 470, 150);
        makeButton(JobControls::Finish, 640, 150);
        makeButton(JobControls::Setting, 1180, 100);
        QPushButton* stop = makeButton(JobControls::Stop, 470, 150);
        QFont f = designed("Book Antiqua", 16);
        stop->setFont(f);
        QPalette p = stop->palette();
        p.setColor(QPalette::ButtonText, QColor(255, 0, 0));
        stop->setPalette(p);
    } else {
        makeButton(JobControls::ChangeMachineName, 500, 250);
    }
    portGrid_ = new QTableWidget(upperPanel_);
    portGrid_->setObjectName("portGrid");
    portGrid_->setFocusPolicy(Qt::NoFocus);
    portGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    portGrid_->verticalHeader()->hide();
    portGrid_->verticalHeader()->setDefaultSectionSize(32);
    portGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    portGrid_->setFont(designed("Book Antiqua", 14));
    GridLines::install(portGrid_, kPortGridLineWidth);
    upper->addWidget(portGrid_);
    // A machine of the eraser kind keeps its upper panel, grid included, but never shows it.
    if (info.deviceType() == kEraserKind) upperPanel_->hide();

    // The log area.
    if (logArea) {
        logPanel_ = new QFrame(splitter_);
        logPanel_->setObjectName("logPanel");
        logPanel_->setFrameShape(QFrame::Box);
        paint(logPanel_, kSkyBlue);
        auto* lower = new QVBoxLayout(logPanel_);
        lower->setContentsMargins(10, 10, 10, 10);
        auto* logHeader = new QWidget(logPanel_);
        logHeader->setObjectName("logHeaderPanel");
        logHeader->setFixedHeight(40);
        lower->addWidget(logHeader);
        auto* label = new QLabel(QStringLiteral("Log Data:"), logHeader);
        label->setObjectName("Log Data:");
        label->setFont(designed("Century Schoolbook", 16));
        label->move(0, 5);
        label->adjustSize();
        auto* generate = new QPushButton(QStringLiteral("Generate Log Report"), logHeader);
        generate->setObjectName("Generate Log Report");
        generate->setGeometry(200, 0, 250, 34);
        generate->setFont(designed("Century Schoolbook", 14));
        connect(generate, &QPushButton::clicked, this,
                guarded([this] { press(JobControls::GenerateLogReport); }));
        // Kept with the job buttons so `renderControls` also decides whether it is shown and
        // enabled.
        buttons_[JobControls::GenerateLogReport] = generate;
        // What the operator is told of the log without a box that would stop every machine
        // (a record the machine does not serve): a line beside the button.
        logNotice_ = new QLabel(logHeader);
        logNotice_->setObjectName("logNotice");
        logNotice_->setFont(designed("Century Schoolbook", 12));
        {
            QPalette p = logNotice_->palette();
            p.setColor(QPalette::WindowText, kFailRed);
            logNotice_->setPalette(p);
        }
        logNotice_->setGeometry(470, 0, 800, 34);
        logNotice_->hide();
        // Uniform item sizes let the view lay out thousands of log lines without measuring each
        // one.
        logArea_ = new QListView(logPanel_);
        logArea_->setObjectName("logArea");
        logArea_->setUniformItemSizes(true);
        logArea_->setWordWrap(false);
        logArea_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        logArea_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        logArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        logArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont mono(QString::fromStdString(displayFont("Courier New")));
        mono.setPixelSize(14);
        logArea_->setFont(mono);
        logModel_ = new LogListModel(info.deviceType(), logArea_);
        logArea_->setModel(logModel_);
        logArea_->installEventFilter(this);  // Ctrl+C copies the lines selected
        lower->addWidget(logArea_);
        // Loaded after the model is set on the view, so the view learns the rows through the
        // model's reset.
        logModel_->load(logDatabasePath_);
        // The upper panel keeps its size and the log takes any growth. The splitter has no height
        // yet, so these sizes only give proportions; `showEvent` gives the upper panel its saved
        // height once the page has a size.
        splitter_->setStretchFactor(0, 0);
        splitter_->setStretchFactor(1, 1);
        splitter_->setSizes({layout_.panelHeight, 10000});
    }

    // One grid row per table port, the PortTable's heading row being drawn by the grid's own
    // header; each width comes from the saved layout.
    portGrid_->setColumnCount(PortTable::kColumns);
    portGrid_->setRowCount(ports_.ports());
    QStringList headings;
    for (int c = 0; c < PortTable::kColumns; ++c) {
        headings << QString::fromLatin1(PortTable::heading(c));
        portGrid_->setColumnWidth(c, layout_.columnWidths[static_cast<std::size_t>(c)]);
    }
    portGrid_->setHorizontalHeaderLabels(headings);
    // Set before drawing, since `renderPorts` draws nothing until the panel is built.
    built_ = true;
    renderPorts();
    renderControls();
}

// Buttons this machine never made are null in `buttons_` and skipped; each one made takes its
// visibility and enablement from `controls_` on every call.
void MachinePanel::renderControls() {
    jobBox_->setText(fromLatin1(controls_.jobText()));
    for (int b = 0; b < JobControls::kButtonCount; ++b) {
        QPushButton* button = buttons_[static_cast<std::size_t>(b)];
        if (button == nullptr) continue;
        const auto which = static_cast<JobControls::Button>(b);
        button->setVisible(controls_.visible(which));
        button->setEnabled(controls_.enabled(which));
    }
}

// Draws only the rows the table changed since this grid last looked. Table row 0 is the heading,
// shown by the grid's header, so table row r is grid row r − 1. Cells are made the first time
// their row is drawn; each cell takes the colour of its result and a background and tooltip from
// the row's drive mark. Histories are asked for afterwards, because rows just drawn may show
// serials the index has not been asked about.
void MachinePanel::renderPorts() {
    if (!built_) return;
    for (const int row : gridSeen_.changed(ports_)) {
        if (row == 0) continue;
        for (int c = 0; c < PortTable::kColumns; ++c) {
            QTableWidgetItem* item = portGrid_->item(row - 1, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                portGrid_->setItem(row - 1, c, item);
            }
            item->setText(fromLatin1(ports_.cell(c, row)));
            const PortTable::Colour colour = ports_.colour(c, row);
            item->setForeground(colour == PortTable::Colour::Pass   ? QBrush(kPassGreen)
                                : colour == PortTable::Colour::Fail ? QBrush(kFailRed)
                                                                    : QBrush());
            const DriveMark& mark = ports_.mark(row);
            item->setBackground(mark.kind == DriveMark::Kind::FailedBefore   ? QBrush(kFailedBefore)
                                : mark.kind == DriveMark::Kind::ErasedBefore ? QBrush(kErasedBefore)
                                                                             : QBrush());
            item->setToolTip(fromLatin1(mark.tip));
        }
    }
    askDriveHistories();
}

// Each key comes out of the table once per drive put in, so each drive's history is asked for
// once; the answers update the rows showing that serial and draw them again.
void MachinePanel::askDriveHistories() {
    const std::vector<std::string> wanted = ports_.takeHistoryWanted();
    if (!historyLookup_) return;
    for (const std::string& key : wanted) {
        // The answer may come on the index's thread: it is taken on this one, if the panel is
        // still there.
        QPointer<MachinePanel> self(this);
        // The QPointer turns null when the panel is destroyed, so an answer that arrives later
        // changes nothing.
        historyLookup_(key, [self, key](std::optional<DriveHistory> history) {
            const auto take = [self, key](const std::optional<DriveHistory>& h) {
                if (self == nullptr) return;
                self->ports_.setDriveHistory(key, h);
                self->renderPorts();
            };
            // An answer on the GUI thread is taken at once; any other thread queues it to the
            // application object, whose event loop runs on the GUI thread, moving the history into
            // the queued call.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                take(history);
                return;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [take, history = std::move(history)] { take(history); }, Qt::QueuedConnection);
        });
    }
}

// Job buttons become requests to the machine; Finish and NextRun first take the controls out of
// the idle state, so the buttons are redrawn for it before the request goes. Nothing happens
// before `buildPanel` has given the panel its requests.
void MachinePanel::press(JobControls::Button b) {
    if (requests_ == nullptr) return;
    switch (b) {
        case JobControls::Copy:
            requests_->requestJob(JobRequest::Copy);
            break;
        case JobControls::Compare:
            requests_->requestJob(JobRequest::Compare);
            break;
        case JobControls::CopyCompare:
            requests_->requestJob(JobRequest::CopyCompare);
            break;
        case JobControls::GetId:
            requests_->requestJob(JobRequest::GetId);
            break;
        case JobControls::Finish:
            setIdle(false);
            requests_->requestJob(JobRequest::Finish);
            break;
        case JobControls::NextRun:
            setIdle(false);
            requests_->requestJob(JobRequest::NextRun);
            break;
        case JobControls::Stop:
            requests_->requestJob(JobRequest::Stop);
            break;
        case JobControls::Setting:
            settingsExchange();
            break;
        case JobControls::ChangeMachineName:
            nicknameExchange();
            break;
        case JobControls::GenerateLogReport:
            openLogReportWindow();
            break;
        default:
            break;
    }
}

// Only a window laid out as tiles draws here. Rows count from 1, so row r is tile r − 1; the
// heading row and rows beyond the last tile are skipped.
void TFormMachine::portsChanged(const PortTable& ports) {
    if (tiles_.empty()) return;
    for (const int row : tilesSeen_.changed(ports)) {
        const int port = row - 1;
        if (port >= 0 && port < static_cast<int>(tiles_.size()))
            tiles_[static_cast<std::size_t>(port)]->showPort(ports.glance(port));
    }
}

void MachinePanel::portsChanged() {
    renderPorts();
}

// Makes the port's Status cell current, selects its whole row and scrolls just enough to bring it
// into view.
void MachinePanel::selectPort(int port) {
    if (!built_ || port < 0 || port >= portGrid_->rowCount()) return;
    portGrid_->setCurrentCell(port, PortTable::kStatus);
    portGrid_->selectRow(port);
    portGrid_->scrollToItem(portGrid_->item(port, 0), QAbstractItemView::EnsureVisible);
}

void MachinePanel::showJob(int jobCode, int jobStage) {
    controls_.showJob(jobCode, jobStage);
    renderControls();
}

void MachinePanel::setIdle(bool idle) {
    controls_.setIdle(idle);
    renderControls();
}

// With no output file chosen no report is written.
void MachinePanel::writeTestReport() {
    if (!outputFile_.empty()) ports_.writeTestReport(outputFile_);  // skipped silently on failure
}

// Only the first record of a batch samples the scroll bar: whether the list was at its end and
// where it stood. Records already in the database only set a flag. A record not stored yet first
// brings in the stored rows still pending, because stored rows come before the rows held in memory
// and the order would break otherwise. One timer per batch then flushes the rows and the scroll.
void MachinePanel::appendLogRecord(const std::uint8_t* record, bool stored) {
    if (logModel_ == nullptr || !isServedKind(info_.deviceType())) return;
    QScrollBar* bar = logArea_->verticalScrollBar();
    if (!logScrollPending_) {
        logFollowsEnd_ = bar->value() >= bar->maximum();
        logScrollFrom_ = bar->value();
    }
    // Records stored in the database come into the list together, once per kLogScrollMs: a
    // log catching up does not lay out and paint the list for every record.
    if (stored) {
        logRowsPending_ = true;
    } else {
        if (logRowsPending_) {
            logRowsPending_ = false;
            logModel_->resync();
        }
        logModel_->append(record, false);
    }
    if (logScrollPending_) return;
    logScrollPending_ = true;
    QTimer::singleShot(kLogScrollMs, this, guarded([this] { flushLogScroll(); }));
}

// Brings in the stored rows of the batch, then follows the end only if the list was at its end
// when the batch began and has not moved up since.
void MachinePanel::flushLogScroll() {
    if (!logScrollPending_) return;
    logScrollPending_ = false;
    if (logRowsPending_) {
        logRowsPending_ = false;
        logModel_->resync();  // the rows the database gained
    }
    // Not when the operator has scrolled up since: the list stays where they looked.
    if (!logFollowsEnd_ || logArea_ == nullptr ||
        logArea_->verticalScrollBar()->value() < logScrollFrom_)
        return;
    // A list nobody sees is not laid out for it (ten machines catching up would lay out
    // nine hidden lists four times a second): it goes to its end when it is shown.
    if (!logArea_->isVisible()) {
        logEndOnShow_ = true;
        return;
    }
    logArea_->scrollToBottom();
}

// Unlike the append path, the refresh is told that the file changed.
void MachinePanel::logDatabaseChanged() {
    if (logModel_ != nullptr) logModel_->resync(true);
}

// The label has a fixed width of 800 pixels, so a long notice may be cut there; the tooltip
// carries all of it.
void MachinePanel::showLogNotice(const std::string& text) {
    if (logNotice_ == nullptr) return;
    logNotice_->setText(fromLatin1(text));
    logNotice_->setToolTip(fromLatin1(text));
    logNotice_->show();
}

// Counts nested modal dialogs. A page asked to be deleted while any of them runs is deleted only
// after the outermost one returns, and then through the event loop. The answer is false whenever a
// deletion is pending, so callers stop using the panel's members; for example, two nested dialogs
// with a deletion asked in the inner one return false from both, and `deleteLater` runs only in
// the outer one.
template <class Show>
bool MachinePanel::modal(Show show) {
    ++modalDepth_;
    show();
    --modalDepth_;
    if (modalDepth_ > 0 || pageToDelete_ == nullptr) return pageToDelete_ == nullptr;
    // Deleted when control is back in the event loop, after every caller has returned.
    pageToDelete_->deleteLater();
    return false;
}

void MachinePanel::deleteWhenModalEnds(QWidget* page) {
    pageToDelete_ = page;
}

// The report window is made on first use, owned by the panel and reused; its text is cleared
// before every showing.
void MachinePanel::openLogReportWindow() {
    if (!built_ || !controls_.exists(JobControls::GenerateLogReport)) return;
    if (logWindow_ == nullptr)
        logWindow_ =
            new TForm_HDD_LogData(info_, "", logDatabasePath_, logDirectory_, clock_, this);
    logWindow_->setWindowTitle(QStringLiteral("Log Report"));
    logWindow_->clearText();
    modal([this] { DialogSeams::exec()(logWindow_); });
}

// The buffers are cut to the dialog's 255-byte limit. When the panel is being deleted nothing is
// applied. Only a changed nickname is stored, shown in the caption and sent to the machine; the
// output file is kept in the panel and reaches the layout file when the panel is destroyed.
void MachinePanel::settingsExchange() {
    std::string nickname = info_.nickName().substr(0, 255);
    std::string output = outputFile_.substr(0, 255);
    if (!modal([&] { TFormSetting::shared().show(nickname, output); })) return;
    if (nickname != info_.nickName()) {
        info_.setNickName(nickname);
        if (setCaption_) setCaption_(nickname);
        requests_->setNickname(nickname);
    }
    if (output != outputFile_) outputFile_ = output;
}

void MachinePanel::nicknameExchange() {
    std::string name = info_.nickName();
    bool ok = false;
    if (!modal([&] { ok = TForm_nickname::shared().ask(name); }) || !ok) return;
    info_.setNickName(name);
    if (setCaption_) setCaption_(name);
    requests_->setNickname(name);  // on every OK, also when unchanged
}

// Saves every grid column's current width. The splitter's first size is taken only after
// `showEvent` has sized it; before that it holds the proportions set in `buildPanel`, not a height
// the operator chose, and the stored height is kept instead.
void MachinePanel::writePanelLayoutFile() {
    std::vector<int> widths;
    for (int c = 0; c < portGrid_->columnCount(); ++c)
        widths.push_back(portGrid_->columnWidth(c));
    // The height the operator last gave the upper panel (the splitter keeps its sizes while
    // hidden, as the page is when it goes).
    if (splitter_ != nullptr && sized_ && splitter_->sizes().value(0) > 0)
        layout_.panelHeight = splitter_->sizes().value(0);
    writePanelLayout(layoutPath_, info_.machineId(), layout_.panelHeight, widths, outputFile_);
}

// On the first show with a height, the upper panel gets its saved height, leaving the log at least
// 40 pixels. Example: a splitter 500 high with a 5-pixel handle leaves 495; a saved 300 gives 300
// and 195; a saved 480 gives 455 and 40.
void MachinePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The upper panel keeps the height it had (the splitter would share the page out).
    if (!sized_ && built_ && logPanel_ != nullptr && splitter_->height() > 0) {
        sized_ = true;
        const int total = splitter_->height() - splitter_->handleWidth();
        const int upper = std::min(layout_.panelHeight, std::max(total - 40, 0));
        splitter_->setSizes({upper, std::max(total - upper, 1)});
    }
}

// Returning true keeps a Copy key press from the list itself, so only the selected lines are
// copied.
bool MachinePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logArea_ && event->type() == QEvent::Show && logEndOnShow_) {
        logEndOnShow_ = false;
        // Before it is first painted: the list has its size for the page by now, and lays
        // its rows out here.
        logArea_->scrollToBottom();
    }
    if (watched == logArea_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelectedLines();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Selected rows come in the order they were picked; sorting puts them in list order, as the index
// order follows rows in one column.
void MachinePanel::copySelectedLines() {
    QStringList lines;
    QModelIndexList rows = logArea_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& i : rows)
        lines << fromLatin1(logModel_->line(i.row()));
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

// ---- the machine window -------------------------------------------------------------------

TFormMachine::TFormMachine(QWidget* owner, const std::string& caption,
                           const std::filesystem::path& logDatabasePath,
                           const std::filesystem::path& logDirectory, MachineInfo& machineInfo,
                           MachineRequests& requests, const Clock& clock)
    : QMainWindow(owner, Qt::Window),
      machineInfo_(machineInfo),
      record_(machineInfo),
      requests_(requests),
      clock_(clock),
      machineId_(machineInfo.machineId()),
      logDatabasePath_(logDatabasePath),
      logDirectory_(logDirectory) {
    // The form as designed.
    setObjectName("FormMachine");
    // The designed place and size, replaced below by the place kept for this machine when one can
    // be read.
    move(227, 262);
    resize(1306, 480);
    QFont font(QString::fromStdString(displayFont("Courier New")));
    font.setPixelSize(16);
    setFont(font);
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    System = MainMenu1->addMenu(QStringLiteral("System"));
    System->setObjectName("System");
    MENU_Machine = MainMenu1->addMenu(QStringLiteral("Machine"));
    MENU_Machine->setObjectName("MENU_Machine");
    ChangeNickname1 = MENU_Machine->addAction(QStringLiteral("Change Nickname"));
    ChangeNickname1->setObjectName("ChangeNickname1");
    LogData = MainMenu1->addMenu(QStringLiteral("LogData"));
    LogData->setObjectName("LogData");
    OpenLogWindow1 = LogData->addAction(QStringLiteral("OpenLogWindow"));
    OpenLogWindow1->setObjectName("OpenLogWindow1");
    connect(ChangeNickname1, &QAction::triggered, this,
            guarded([this] { ChangeNickname1Click(); }));
    connect(OpenLogWindow1, &QAction::triggered, this, guarded([this] { OpenLogWindow1Click(); }));

    // The client area holds the splitter (the band with the job box above the port grid) or,
    // for a machine of layout kind 1, the field of tiles.
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(client);
    Splitter1 = new QSplitter(Qt::Vertical, client);
    clientLayout->addWidget(Splitter1);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    auto* band = new QWidget(Splitter1);
    band->setObjectName("JobBand");
    StringGrid1 = new QTableWidget(Splitter1);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Starting heights of the job band and the grid.
    Splitter1->setSizes({177, 303});

    // Construction: the place kept for this machine, then the grid or the tiles.
    geometryPath_ = machinefiles::machineWindowLayout(logDirectory, machineId_);
    // Nothing is read when no place was kept or it cannot be read; the designed geometry then
    // stays.
    if (const auto b = readWindowBounds(geometryPath_, machineId_)) {
        move(b->left, b->top);
        resize(b->width, b->height);
    }
    const MachineWindowLayout layout(machineInfo);
    QWidget* jobBoxParent = band;
    // In the tile layout the grid and splitter are hidden and a scrolling field holds the tiles.
    // The field's minimum size covers the farthest tile plus 15 pixels to the right and 10 below,
    // and never less than 460 by 70, so the job box at (16, 16), 433 wide, still fits on it.
    if (layout.tiles()) {
        StringGrid1->hide();
        Splitter1->hide();
        // The tiles fill columns of six; a field wider than the window scrolls.
        auto* area = new QScrollArea(client);
        area->setObjectName("TileArea");
        clientLayout->addWidget(area);
        auto* field = new QWidget(area);
        field->setObjectName("TileField");
        int right = 0, bottom = 0;
        for (int i = 0; i < layout.ports(); ++i) {
            const MachineWindowLayout::TilePlace place = MachineWindowLayout::tilePlace(i);
            tiles_.push_back(new PortTile(field, place.left, place.top, place.number));
            right = std::max(right, place.left + PortTile::kWidth + 15);
            bottom = std::max(bottom, place.top + PortTile::kHeight + 10);
        }
        field->setMinimumSize(std::max(right, 460), std::max(bottom, 70));
        area->setWidget(field);
        area->setWidgetResizable(true);
        jobBoxParent = field;
    } else {
        StringGrid1->setColumnCount(MachineWindowLayout::kGridColumns);
        StringGrid1->setRowCount(layout.ports());
        QStringList headings;
        for (int c = 0; c < MachineWindowLayout::kGridColumns; ++c) {
            headings << QString::fromLatin1(MachineWindowLayout::kGridHeadings[c]);
            StringGrid1->setColumnWidth(c, MachineWindowLayout::kGridWidths[c]);
        }
        StringGrid1->setHorizontalHeaderLabels(headings);
        StringGrid1->verticalHeader()->hide();
        // The first column is the grid's fixed column: shaded as its heading is, and never
        // selected.
        const QBrush fixed = StringGrid1->palette().brush(QPalette::Button);
        // The label cells may be enabled but not selected, as a fixed column's cells are.
        for (int n = 1; n <= layout.ports(); ++n) {
            auto* item = new QTableWidgetItem(fromLatin1(MachineWindowLayout::rowLabel(n)));
            item->setBackground(fixed);
            item->setFlags(Qt::ItemIsEnabled);
            StringGrid1->setItem(n - 1, 0, item);
        }
        // The grid's current cell is its first cell that is not fixed.
        if (layout.ports() > 0) StringGrid1->setCurrentCell(0, 1);
    }
    Edit_CurrentJob = new QLineEdit(jobBoxParent);
    Edit_CurrentJob->setObjectName("Edit_CurrentJob");
    Edit_CurrentJob->setReadOnly(true);
    Edit_CurrentJob->setFocusPolicy(Qt::NoFocus);
    Edit_CurrentJob->setGeometry(16, 16, 433, 40);
    QFont jobFont(QString::fromStdString(displayFont("Copperplate Gothic Bold")));
    jobFont.setPixelSize(27);
    Edit_CurrentJob->setFont(jobFont);
    setWindowTitle(fromLatin1(caption));
    // The LogData menu shows only when the layout allows it.
    LogData->menuAction()->setVisible(layout.logMenu());
    MENU_Machine->setEnabled(true);
    LogData->setEnabled(true);
}

// `stale()` is tested again after the dialog, because the window's record may change while the
// dialog is open. The record kept for the log window is refreshed with the new name.
void TFormMachine::ChangeNickname1Click() {
    if (stale()) return;  // another machine's record: not this window's to rename
    std::string name = machineInfo_.nickName();
    if (!TForm_nickname::shared().ask(name)) return;  // nothing changes, nothing is sent
    if (stale()) return;
    machineInfo_.setNickName(name);
    record_ = machineInfo_;
    setWindowTitle(fromLatin1(MachineWindowLayout::nicknameCaption(machineInfo_)));
    requests_.setNickname(machineInfo_.nickName());
}

void TFormMachine::OpenLogWindow1Click() {
    // The log window reports this window's machine: its record as last seen while it was
    // connected, so a machine that came to the controller since never mixes in.
    if (!stale()) record_ = machineInfo_;
    // Made once; its caption comes from the window title at that moment.
    if (logWindow_ == nullptr)
        logWindow_ = new TForm_HDD_LogData(
            record_, MachineWindowLayout::logWindowCaption(toLatin1(windowTitle())),
            logDatabasePath_, logDirectory_, clock_, this);
    logWindow_->clearText();
    DialogSeams::exec()(logWindow_);
}

void TFormMachine::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();  // hidden, not destroyed: the next pick shows it again
}

// Written on every close and read back when the window is made again.
void TFormMachine::FormClose() {
    // A place that cannot be written is skipped silently.
    writeWindowBounds(geometryPath_, machineId_, WindowBounds{y(), x(), width(), height()});
}

}  // namespace mx40d::ui
