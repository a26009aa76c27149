#include "shell/ui/Mx40d_main.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "archive/SiteArchive.h"
#include "base/MachineFiles.h"
#include "base/WholeFile.h"
#include "base/ui/Guarded.h"
#include "base/ui/Latin1.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "protocol/WireLayout.h"
#include "reports/ui/Form_certificates.h"
#include "reports/ui/Form_finddrive.h"
#include "reports/ui/Form_station.h"
#include "shell/MachineTable.h"
#include "shell/StartupFiles.h"
#include "store/Station.h"

static void initLogoResource() {
    Q_INIT_RESOURCE(mx40d_shell_ui);
}

namespace mx40d::ui {

FormTimer::FormTimer(QObject* owner, const char* name, bool real)
    : timer_(new QTimer(owner)), real_(real) {
    timer_->setObjectName(QString::fromLatin1(name));
}

void FormTimer::setInterval(int ms) {
    interval_ = ms;
    timer_->setInterval(ms);
}

void FormTimer::setEnabled(bool on) {
    enabled_ = on;
    if (!real_) return;
    if (on)
        timer_->start();
    else
        timer_->stop();
}

TForm_MX40D::TForm_MX40D(const Env& env, QWidget* parent)
    : QMainWindow(parent), ownNotice_(this), notice_(env.notice ? env.notice : &ownNotice_) {
    initLogoResource();
    // The form as designed.
    setObjectName("Form_MX40D");
    setWindowTitle(QString::fromLatin1(shell::kDefaultModel));
    move(301, 243);
    resize(1039, 505);
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(16);
    setFont(font);
    // The button-shadow colour as the window's own.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Dark));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName("PageControl1");
    layout->addWidget(PageControl1);
    Image_VeltrixLogo = new QLabel(central);
    Image_VeltrixLogo->setObjectName("Image_VeltrixLogo");
    Image_VeltrixLogo->setPixmap(QPixmap(QStringLiteral(":/mx40d/logo.jpg")));
    Image_VeltrixLogo->setScaledContents(false);
    Image_VeltrixLogo->setAlignment(Qt::AlignCenter);
    StringGrid_main =
        new QTableWidget(MachineTable::kInitialGridRows - 1, MachineTable::kColumns, central);
    StringGrid_main->setObjectName("StringGrid_main");
    for (int c = 0; c < MachineTable::kColumns; ++c)
        StringGrid_main->setColumnWidth(c,
                                        MachineTable::kColumnWidths[static_cast<std::size_t>(c)]);
    StringGrid_main->verticalHeader()->hide();
    Edit1 = new QLineEdit(central);
    Edit1->setObjectName("Edit1");
    setCentralWidget(central);

    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    System1 = MainMenu1->addMenu(QStringLiteral("System"));
    System1->setObjectName("System1");
    Log1 = MainMenu1->addMenu(QStringLiteral("Log"));
    Log1->setObjectName("Log1");
    Action1 = MainMenu1->addMenu(QStringLiteral("Action"));
    Action1->setObjectName("Action1");
    Action1->addAction(QStringLiteral("Copy"))->setObjectName("Copy1");
    Action1->addAction(QStringLiteral("Compare"))->setObjectName("Compare1");
    Action1->addAction(QStringLiteral("Copy+Compare"))->setObjectName("CopyCompare1");
    // The site archive's state, one line under the pages, when the station has one.
    Label_archive = new QLabel(this);
    Label_archive->setObjectName("Label_archive");
    Label_archive->setVisible(false);
    statusBar()->addWidget(Label_archive, 1);
    statusBar()->setSizeGripEnabled(false);
    archiveTimer_ = new QTimer(this);
    archiveTimer_->setInterval(1000);
    connect(archiveTimer_, &QTimer::timeout, this, guarded([this] { refreshArchiveLine(); }));
    archiveTimer_->start();
    // The station's own menu, beside the hidden ones.
    Station1 = MainMenu1->addMenu(QStringLiteral("Station"));
    Station1->setObjectName("Station1");
    FindDrive1 = Station1->addAction(QStringLiteral("Find Drive"));
    FindDrive1->setObjectName("FindDrive1");
    FindDrive1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(FindDrive1, &QAction::triggered, this, guarded([this] { FindDrive1Click(); }));
    Station1->addSeparator();
    StationDetails1 = Station1->addAction(QStringLiteral("Station Details..."));
    StationDetails1->setObjectName("StationDetails1");
    connect(StationDetails1, &QAction::triggered, this,
            guarded([this] { StationDetails1Click(); }));
    Certificates1 = Station1->addAction(QStringLiteral("Certificates..."));
    Certificates1->setObjectName("Certificates1");
    connect(Certificates1, &QAction::triggered, this, guarded([this] { Certificates1Click(); }));
    // The floor overview: a dock beside the pages, which the operator shows, hides and places
    // (kept in the docks file); its switch in the "View" menu.
    FloorOverview1 = new FloorOverview(this);
    addDockWidget(Qt::RightDockWidgetArea, FloorOverview1);
    FloorOverview1->view()->onClick = [this](int slot, int port) {
        runGuarded([&] { showMachinePage(slot, port); });
    };
    QMenu* View1 = MainMenu1->addMenu(QStringLiteral("View"));
    View1->setObjectName("View1");
    ShowFloorOverview1 = FloorOverview1->toggleViewAction();
    ShowFloorOverview1->setObjectName("ShowFloorOverview1");
    ShowFloorOverview1->setShortcut(QKeySequence(Qt::Key_F9));
    View1->addAction(ShowFloorOverview1);
    auto* SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    auto* OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");

    const char* names[3] = {"Timer1", "Timer2", "Timer3"};
    for (int i = 0; i < 3; ++i)
        timers_[static_cast<std::size_t>(i)] =
            std::make_unique<FormTimer>(this, names[i], env.realTimers);
    connect(timer(1).timer(), &QTimer::timeout, this, &TForm_MX40D::Timer1Timer);
    connect(timer(2).timer(), &QTimer::timeout, this, &TForm_MX40D::Timer2Timer);
    connect(timer(3).timer(), &QTimer::timeout, this, &TForm_MX40D::Timer3Timer);
    // The answer timer: single-shot, to the millisecond, armed only while a machine catches
    // up on its log, so an idle monitor has nothing but its two 10 ms timers.
    clock_ = env.clock;
    realTimers_ = env.realTimers;
    answerTimer_ = new QTimer(this);
    answerTimer_->setObjectName("answerTimer");
    answerTimer_->setSingleShot(true);
    answerTimer_->setTimerType(Qt::PreciseTimer);
    connect(answerTimer_, &QTimer::timeout, this, &TForm_MX40D::AnswerTimer);
    connect(StringGrid_main, &QTableWidget::cellClicked, this, &TForm_MX40D::StringGrid_mainClick);
    // The machine table's grid stays hidden: a machine's window opens from its page's tab,
    // by its context menu or a double click.
    PageControl1->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PageControl1->tabBar(), &QWidget::customContextMenuRequested, this,
            guarded([this](const QPoint& at) { tabMenu(PageControl1->tabBar()->tabAt(at), at); }));
    connect(PageControl1, &QTabWidget::tabBarDoubleClicked, this,
            guarded([this](int tab) { openMachineWindow(controllerOfTab(tab)); }));

    // Construction: the registry and the controllers, the geometry file, the application log
    // and the branding, all in the core.
    MonitorCore::Setup setup{env.workFolder, env.programFile};
    core_ = std::make_unique<MonitorCore>(*env.clock, *notice_, *env.backend, *env.hotplug, setup);
    // The port rows ask the drive index about their drives through its worker.
    const DriveHistoryLookup lookup =
        [this](const std::string& key, std::function<void(std::optional<DriveHistory>)> answer) {
            if (IndexWorker* w = core_->indexWorker()) w->history(key, std::move(answer));
        };
    for (int i = 0; i < MachineHub::kControllerCount; ++i) {
        auto& sheet = sheets_[static_cast<std::size_t>(i)];
        FloorSlot& place = core_->floor().slot(i);
        sheet = std::make_unique<SheetView>(PageControl1, *env.clock, place.ports());
        sheet->setLiveInfo(&core_->hub().controller(i).machineInfo());
        sheet->setHistoryLookup(lookup);
        place.setView(sheet.get());
    }
    core_->hub().setOnMachineBound([this](int) {
        if (PageControl1->isHidden()) showPages();
    });
    // Sources that can tell of their events are watched; the others are asked at every tick.
    // The machines catching up on their logs are waited on through one descriptor.
    readinessNotifier_ = new QSocketNotifier(readiness_.descriptor(), QSocketNotifier::Read, this);
    readinessNotifier_->setObjectName("machinesReadable");
    connect(readinessNotifier_, &QSocketNotifier::activated, this, &TForm_MX40D::machinesReadable);
    const int fd = env.hotplug->fileDescriptor();
    if (fd >= 0) {
        hotplugNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(hotplugNotifier_, &QSocketNotifier::activated, this, &TForm_MX40D::hotplugReady);
    }
    FormCreate();
    readNoticeSetting();
    {
        std::ifstream docks(core_->workFolder() / shell::kDocksFile, std::ios::binary);
        const std::string state((std::istreambuf_iterator<char>(docks)),
                                std::istreambuf_iterator<char>());
        floorSized_ = !state.empty() &&
                      restoreState(QByteArray(state.data(), static_cast<qsizetype>(state.size())));
    }
}

void TForm_MX40D::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // At the first showing without a kept place: the overview takes what the pages leave (a
    // machine's panel with all its buttons is 1300 pixels wide), at least a card's width.
    if (floorSized_) return;
    floorSized_ = true;
    resizeDocks({FloorOverview1}, {std::max(240, std::min(width() * 2 / 5, width() - 1300))},
                Qt::Horizontal);
}

void TForm_MX40D::readNoticeSetting() {
    std::string error;
    const std::optional<StationDetails> d = readStationDetails(core_->workFolder(), error);
    noticesOn_ = !d || d->desktopNotices;
}

void TForm_MX40D::refreshFloor() {
    Floor& floor = core_->floor();
    desktopNotices_.flush();
    for (const FloorNotice& n : floor.takeNotices()) {
        if (!noticesOn_ || isActiveWindow()) continue;
        if (noticeSeam_)
            noticeSeam_(n);
        else
            desktopNotices_.post(n);
    }
    const std::int64_t now = clock_->nowMs();
    // Looked at as often as it may be drawn, not at every tick.
    if (now - floorCheckedMs_ < kFloorDrawMs) return;
    floorCheckedMs_ = now;
    const bool changed = floor.revision() != floorRevision_;
    const bool ticking = floor.anyJob() && now - floorDrawnMs_ >= 1000;
    if ((!changed && !ticking) || now - floorDrawnMs_ < kFloorDrawMs) return;
    // Nothing is computed for a hidden overview; it is drawn when shown again.
    if (!FloorOverview1->isVisible()) return;
    floorRevision_ = floor.revision();
    floorDrawnMs_ = now;
    FloorOverview1->setCards(floor.cards());
}

void TForm_MX40D::showMachinePage(int slot, int port) {
    if (slot < 0 || slot >= MachineHub::kControllerCount) return;
    SheetView& sheet = *sheets_[static_cast<std::size_t>(slot)];
    if (sheet.page() == nullptr) return;
    PageControl1->setCurrentWidget(sheet.page());
    if (port >= 0 && sheet.panel() != nullptr) sheet.panel()->selectPort(port);
}

TForm_MX40D::~TForm_MX40D() {
    // FormDestroy: every link closed, then the timers stopped.
    if (!formClosed_) core_->close();
    core_->destroy();
    for (auto& t : timers_)
        t->setEnabled(false);
    delete readinessNotifier_;  // before the set's descriptor is closed
    readinessNotifier_ = nullptr;
    // The pages go with the window; the controllers must not reach them any more.
    for (int i = 0; i < MachineHub::kControllerCount; ++i)
        core_->floor().slot(i).setView(nullptr);
}

void TForm_MX40D::FormCreate() {
    QCoreApplication::setApplicationName(QString::fromLatin1(shell::kDefaultModel));
    setWindowTitle(fromLatin1(shell::windowCaption(core_->branding().model)));
    if (const auto& g = core_->storedGeometry()) {
        move(g->left, g->top);
        resize(g->width, g->height);
    } else {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const shell::Geometry d = shell::defaultGeometry(screen.width(), screen.height());
        move(d.left, d.top);
        resize(d.width, d.height);
    }
    timer(3).setInterval(MonitorCore::kTimer3Ms);
    timer(1).setInterval(MonitorCore::kTimerMs);
    timer(2).setInterval(MonitorCore::kTimerMs);
    timer(1).setEnabled(false);
    timer(2).setEnabled(false);
    timer(3).setEnabled(true);
    for (QMenu* m : {System1, Log1, Action1})
        m->menuAction()->setVisible(false);
    Edit1->hide();
    StringGrid_main->hide();
    Image_VeltrixLogo->hide();
    PageControl1->hide();
}

void TForm_MX40D::showPages() {
    PageControl1->show();
}

// Each timer and notice handler is a boundary: an exception that escapes the work inside it
// is shown in the exception box, and the timers go on.
void TForm_MX40D::Timer1Timer() {
    runGuarded([this] {
        core_->timer1();
        core_->hotplugTick();
    });
    resumeWatches();
    runGuarded([this] { armAnswerTimer(); });
}

void TForm_MX40D::Timer2Timer() {
    runGuarded([this] {
        core_->timer2();
        // The grid stays hidden in this window: while it is, it is brought up to date at most
        // kHiddenGridMs apart (a log catching up changes a count with every record).
        const std::int64_t now = clock_->nowMs();
        if (!StringGrid_main->isHidden() || now - gridRefreshedMs_ >= kHiddenGridMs) {
            if (core_->hub().table().revision() != gridRevision_) gridRefreshedMs_ = now;
            refreshMachineGrid();
        }
        refreshFloor();
    });
    resumeWatches();
    runGuarded([this] { armAnswerTimer(); });
}

void TForm_MX40D::AnswerTimer() {
    answerDueIn_ = -1;
    if (formClosed_) return;
    runGuarded([this] { core_->serveArrived(); });
    runGuarded([this] { armAnswerTimer(); });
}

void TForm_MX40D::machinesReadable() {
    const std::vector<int> ready = readiness_.ready();
    std::vector<int> gaveNothing = ready;
    if (!formClosed_) runGuarded([&] { gaveNothing = core_->descriptorsReadable(ready); });
    // Nothing taken now (a timer's work runs, or the link waits for no answer): the reports
    // wait in the descriptor until a timer has run, and the window does not spin on it.
    for (const int slot : gaveNothing)
        readiness_.pause(slot);
    runGuarded([this] { armAnswerTimer(); });
}

void TForm_MX40D::resumeWatches() {
    readiness_.resume();
}

void TForm_MX40D::watchMachines() {
    std::vector<ReadinessSet::Member> now;
    if (!formClosed_)
        for (const MachineHub::Watch& w : core_->watches())
            now.push_back({w.fd, w.slot, w.link});
    // A link closed or no longer catching up leaves the set before its descriptor is reused.
    readiness_.follow(now);
}

void TForm_MX40D::armAnswerTimer() {
    watchMachines();
    const std::optional<std::int64_t> due = formClosed_ ? std::nullopt : core_->nextServiceDueMs();
    if (!due) {
        answerDueIn_ = -1;
        answerTimer_->stop();
        return;
    }
    answerDueIn_ = static_cast<int>(
        std::clamp<std::int64_t>(*due - clock_->nowMs(), 0, MonitorCore::kTimerMs));
    if (realTimers_) answerTimer_->start(answerDueIn_);
}

void TForm_MX40D::Timer3Timer() {
    if (!timer(3).enabled()) return;
    // A start-up step that fails is shown, and the sequence goes on with the next step; a
    // registry that could not be loaded ends the start-up as its own failures do.
    const int step = core_->startupStep();
    std::optional<MonitorCore::StartupTick> done;
    runGuarded([&] { done = core_->timer3(); });
    MonitorCore::StartupTick t = done.value_or(MonitorCore::StartupTick{});
    if (!done && step == MonitorCore::kRegistryStep) t.closeWindow = true;
    if (t.showLogo) {
        const int w = centralWidget()->width();
        Image_VeltrixLogo->setGeometry(0, centralWidget()->height() / 4, w, w / 4);
        Image_VeltrixLogo->setPixmap(
            QPixmap(QStringLiteral(":/mx40d/logo.jpg"))
                .scaled(w, w / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        Image_VeltrixLogo->show();
        Image_VeltrixLogo->raise();
    }
    if (t.showPages) showPages();
    if (t.startTimers) {
        timer(1).setEnabled(true);
        timer(2).setEnabled(true);
    }
    if (t.closeWindow) {
        closedAtStartup_ = true;
        timer(3).setEnabled(false);
        close();
        return;
    }
    if (t.hideLogoAndStop) {
        Image_VeltrixLogo->hide();
        timer(3).setEnabled(false);
    }
    refreshMachineGrid();
}

void TForm_MX40D::hotplugReady() {
    runGuarded([this] { core_->hotplugReady(); });
    // A machine gone: its descriptor is no longer waited on.
    runGuarded([this] { watchMachines(); });
}

void TForm_MX40D::refreshMachineGrid() {
    const MachineTable& table = core_->hub().table();
    if (table.revision() == gridRevision_) return;
    gridRevision_ = table.revision();
    StringGrid_main->setRowCount(table.gridRowCount() - 1);
    QStringList heading;
    for (int c = 0; c < MachineTable::kColumns; ++c)
        heading << fromLatin1(table.cell(c, 0));
    StringGrid_main->setHorizontalHeaderLabels(heading);
    for (int r = 1; r < table.gridRowCount(); ++r)
        for (int c = 0; c < MachineTable::kColumns; ++c) {
            auto* item = StringGrid_main->item(r - 1, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                StringGrid_main->setItem(r - 1, c, item);
            }
            item->setText(fromLatin1(table.cell(c, r)));
        }
}

void TForm_MX40D::StringGrid_mainClick(int row, int column) {
    runGuarded([&] {
        // The grid's rows below its heading are machine rows: grid row = widget row + 1.
        const MachineHub::ClickResult r = core_->hub().onTableClick(column, row + 1);
        Edit1->setText(fromLatin1(core_->hub().clickText()));
        if (r.controllerIndex >= 0)
            core_->hub().controller(r.controllerIndex).showMachineWindow(r.caption);
    });
}

int TForm_MX40D::controllerOfTab(int tab) const {
    QWidget* page = tab >= 0 ? PageControl1->widget(tab) : nullptr;
    if (page == nullptr) return -1;
    for (int i = 0; i < MachineHub::kControllerCount; ++i)
        if (sheets_[static_cast<std::size_t>(i)]->page() == page) return i;
    return -1;
}

void TForm_MX40D::openMachineWindow(int controllerIndex) {
    if (!core_->hub().hasMachineWindow(controllerIndex)) return;
    core_->hub()
        .controller(controllerIndex)
        .showMachineWindow(core_->hub().machineWindowCaption(controllerIndex));
}

QMenu* TForm_MX40D::tabMenu(int tab, const QPoint& at) {
    const int controller = controllerOfTab(tab);
    auto* menu = new QMenu(this);
    menu->setObjectName("PageMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* open = menu->addAction(QStringLiteral("Machine Window"));
    open->setObjectName("MachineWindow1");
    open->setEnabled(core_->hub().hasMachineWindow(controller));
    connect(open, &QAction::triggered, this,
            guarded([this, controller] { openMachineWindow(controller); }));
    if (menuSeam_) {
        menuSeam_(menu);
    } else {
        menu->popup(PageControl1->tabBar()->mapToGlobal(at));
    }
    return menu;
}

std::vector<StationMachine> TForm_MX40D::stationMachines() {
    std::vector<StationMachine> out;
    const MachineRegistry& registry = core_->hub().registry();
    for (int i = 0; i < registry.count(); ++i) {
        if (!registry.inUse(i)) continue;
        const MachineInfo& info = registry.record(i);
        if (!isServedKind(info.deviceType())) continue;
        out.push_back({MachineTable::displayName(info), info,
                       machinefiles::logDatabase(core_->databaseFolder(), info.machineId())});
    }
    return out;
}

CertificateJob TForm_MX40D::certificateJob() const {
    CertificateJob job;
    job.workFolder = core_->workFolder();
    job.databaseFolder = core_->databaseFolder();
    job.monitorVersion = shell::kProgramVersion;
    job.out =
        certificates_ != nullptr ? certificates_->folder() : core_->workFolder() / "CERTIFICATES";
    return job;
}

void TForm_MX40D::StationDetails1Click() {
    TForm_Station dialog(*clock_, core_->workFolder(), this);
    // The site archive as the details now name it.
    if (dialog.edit()) {
        readNoticeSetting();
        core_->restartArchive();
        refreshArchiveLine();
    }
}

void TForm_MX40D::refreshArchiveLine() {
    ArchiveWorker* worker = core_->archiveWorker();
    Label_archive->setVisible(worker != nullptr);
    if (worker == nullptr) return;
    const ArchiveWorker::Status st = worker->status();
    Label_archive->setText(fromLatin1(ArchiveWorker::statusText(st)));
    Label_archive->setToolTip(Label_archive->text());  // whole, where the window cuts it
    Label_archive->setStyleSheet(st.state == ArchiveWorker::Status::State::Unreachable
                                     ? QStringLiteral("color: #b00000")
                                     : QString());
}

void TForm_MX40D::Certificates1Click() {
    if (certificates_ == nullptr)
        certificates_ = new TForm_Certificates(*clock_, certificateJob(), this);
    certificates_->setMachines(certificateMachines(core_->hub().registry()));
    certificates_->show();
    certificates_->raise();
    certificates_->activateWindow();
}

void TForm_MX40D::FindDrive1Click() {
    if (findDrive_ == nullptr) {
        findDrive_ = new TForm_FindDrive(*clock_, core_->databaseFolder(), this);
        findDrive_->setSearcher(
            [this](DriveQuery q, std::function<void(DriveSearchResult)> answer) {
                // With a site archive, the drives of every station, on a thread and a
                // connection of the search's own.
                if (ArchiveWorker* a = core_->archiveWorker()) {
                    QThread* search = QThread::create([conninfo = a->conninfo(), q, answer] {
                        DriveSearchResult r;
                        SiteArchive site(kArchiveSearchTimeoutMs);
                        std::optional<std::vector<SiteArchive::SiteHit>> hits;
                        if (site.connect(conninfo) && site.schemaReady())
                            hits = site.find(q, r.total);
                        if (!hits) {
                            r.ok = false;
                            r.error = "the site archive cannot be searched: " + site.error();
                        } else {
                            for (SiteArchive::SiteHit& h : *hits)
                                r.hits.push_back(std::move(h.hit));
                        }
                        answer(std::move(r));
                    });
                    connect(search, &QThread::finished, search, &QObject::deleteLater);
                    search->start();
                    return;
                }
                if (IndexWorker* w = core_->indexWorker()) {
                    w->search(std::move(q), std::move(answer));
                    return;
                }
                DriveSearchResult none;
                none.ok = false;
                none.error = "the drive index is not kept";
                answer(std::move(none));
            });
        findDrive_->setCertificateMaker([this](const DriveHit& hit) {
            if (!hit.station.empty())
                return "The certificate of a drive found in the site archive is made at the "
                       "station that stored it (" +
                       hit.station + "), from its own records.";
            const MachineRegistry& registry = core_->hub().registry();
            CertificateMachine machine{hit.machineId, hit.kind, {}, {}, {}};
            for (const CertificateMachine& m : certificateMachines(registry))
                if (m.machineId == hit.machineId) machine = m;
            CertificateJob job = certificateJob();
            job.now = clock_->localTime();
            const CertificateOutcome done = makeDriveCertificate(job, machine, hit.place);
            if (!done.ok) return "No certificate: " + done.error;
            std::string text = "Certificate saved:";
            for (const std::filesystem::path& p : done.files)
                text += "\n" + p.string();
            return text;
        });
        findDrive_->setIndexStatus([this] {
            IndexWorker* w = core_->indexWorker();
            if (w == nullptr) return std::string("Drive index not available");
            const IndexWorker::Status st = w->status();
            return indexStatusText(st.open, st.synchronizing, st.progress.done, st.progress.total,
                                   st.error);
        });
    }
    findDrive_->setMachines(stationMachines());
    findDrive_->show();
    findDrive_->raise();
    findDrive_->activateWindow();
    findDrive_->search();
}

void TForm_MX40D::closeEvent(QCloseEvent* event) {
    if (!formClosed_) {
        formClosed_ = true;
        core_->close();
        core_->writeGeometry({y(), x(), width(), height()});
        // Where the operator put the overview; a file that cannot be written is skipped.
        const QByteArray docks = saveState();
        writeWholeFile(core_->workFolder() / shell::kDocksFile,
                       std::string(docks.constData(), static_cast<std::size_t>(docks.size())));
    }
    event->accept();
}

}  // namespace mx40d::ui
