// The floor overview, the machine window's live tiles and the notices, in the real window on
// the fake clock and simulated machines; and the desktop notices on a bus the test starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <set>

#include "base/ui/DialogSeams.h"
#include "machine_ui/ui/Form_machinehdd.h"
#include "machine_ui/ui/Form_machinessd.h"
#include "protocol/Names.h"
#include "protocol/WireLayout.h"
#include "shell/ui/DesktopNotices.h"
#include "shell/ui/Mx40d_main.h"
#include "sim/SimHidBackend.h"
#include "store/Station.h"
#include "support/Fixtures.h"
#include "support/RecordingView.h"
#include "support/SimScreen.h"
#include "support/WindowTimers.h"

using namespace mx40d;
using namespace mx40d::testing;
using mx40d::ui::TForm_MX40D;

namespace {

class FloorWindow : public ::testing::Test {
  protected:
    void TearDown() override { notice.onPump = nullptr; }
    std::unique_ptr<TForm_MX40D> open() {
        TForm_MX40D::Env env;
        env.clock = &clock;
        env.backend = &backend;
        env.hotplug = &backend.hotplug();
        env.workFolder = dir.root();
        env.notice = &notice;
        env.realTimers = false;
        auto w = std::make_unique<TForm_MX40D>(env);
        // A turn of the event loop inside a blocking wait: time passes and the timers fire.
        notice.onPump = [this, raw = w.get()] { pumpWindow(*raw, clock); };
        w->setNoticeSeam([this](const FloorNotice& n) { told.push_back(n); });
        w->resize(1600, 900);
        w->show();
        return w;
    }
    void run(TForm_MX40D& w, std::int64_t ms) { runWindow(w, clock, ms); }
    // Runs until `done` or `ms` have passed.
    template <class Done>
    bool runUntil(TForm_MX40D& w, std::int64_t ms, Done done) {
        for (std::int64_t t = 0; t < ms && !done(); t += 100)
            run(w, 100);
        return done();
    }
    static sim::SimMachineConfig machine(const std::string& id, int ports) {
        sim::SimMachineConfig c = simMachine(id);
        c.ports = ports;
        c.driveSectors = 2000000;  // five seconds of copying
        c.layoutKind = 1;
        return c;
    }

    TempFolder dir;
    FakeClock clock{LocalTime{2026, 12, 13, 9, 0, 0, 0}};
    sim::SimHidBackend backend{clock};
    RecordingNotice notice;
    std::vector<FloorNotice> told;
};

QPoint centre(const FloorGeometry::Rect& r) {
    return {r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace

// Cards come with the machines that come on line and go with those that leave; a click on a
// card brings its machine's page to the front, a click on a port selects its row there.
TEST_F(FloorWindow, CardsComeAndGoAndOpenTheirPages) {
    backend.addMachine("sim:a", machine("A-1", 12));
    backend.addMachine("sim:b", machine("B-2", 40));
    auto w = open();
    ui::FloorOverview* dock = w->floorOverview();
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->objectName(), QStringLiteral("FloorOverview"));
    EXPECT_TRUE(dock->isVisible());
    ui::FloorView* view = dock->view();
    run(*w, 5000);
    ASSERT_EQ(view->cards().size(), 2u);
    EXPECT_EQ(view->cards()[0].machineId, "A-1");
    EXPECT_EQ(view->cards()[1].cells.size(), 40u);
    ASSERT_EQ(w->pageControl()->count(), 2);

    // The second card: its page comes to the front; its port 5: that row is selected.
    w->pageControl()->setCurrentIndex(0);
    const FloorGeometry& g = view->geometry();
    ASSERT_EQ(g.cards.size(), 2u);
    const FloorGeometry::Rect head{g.cards[1].bounds.x, g.cards[1].bounds.y, g.cards[1].bounds.w,
                                   20};
    QTest::mouseClick(view, Qt::LeftButton, {}, centre(head));
    EXPECT_EQ(w->pageControl()->currentIndex(), 1);
    w->pageControl()->setCurrentIndex(0);
    QTest::mouseClick(view, Qt::LeftButton, {}, centre(g.cell(1, 4)));
    EXPECT_EQ(w->pageControl()->currentIndex(), 1);
    auto* grid = w->pageControl()->widget(1)->findChild<QTableWidget*>("portGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->currentRow(), 4);

    // The overview hides and shows again from the View menu.
    w->ShowFloorOverview1->trigger();
    EXPECT_FALSE(dock->isVisible());
    w->ShowFloorOverview1->trigger();
    EXPECT_TRUE(dock->isVisible());

    backend.unplug("sim:a");
    run(*w, 1000);
    ASSERT_EQ(view->cards().size(), 1u);
    EXPECT_EQ(view->cards()[0].machineId, "B-2");
    backend.unplug("sim:b");
    run(*w, 1000);
    EXPECT_TRUE(view->cards().empty());
}

// The tiles of a machine that asks for them follow a copy: drive texts, state and speed, the
// progress bar while the port works, then PASS or FAIL in large letters with the tile's colour;
// every control keeps its designed bounds.
TEST_F(FloorWindow, TilesFollowACopyToPassAndFail) {
    sim::SimMachine& m = backend.addMachine("sim:t", machine("T-1", 4));
    sim::SimDrive bad = m.drive(2);
    bad.failsNextRun = true;
    m.setDrive(2, bad);
    auto w = open();
    run(*w, 5000);
    ASSERT_EQ(w->pageControl()->count(), 1);
    w->openMachineWindow(w->controllerOfTab(0));
    auto* machineWindow = w->findChild<ui::TFormMachine*>();
    ASSERT_NE(machineWindow, nullptr);
    const std::vector<ui::PortTile*>& tiles = machineWindow->tiles();
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[1]->tone(), PortGlance::Tone::Empty);

    ASSERT_TRUE(m.startJob(kJobCopy));
    std::set<std::string> states;
    bool barMoved = false;
    bool speedShown = false;
    ASSERT_TRUE(runUntil(*w, 30000, [&] {
        ui::PortTile* t = tiles[1];
        states.insert(t->stateLabel->text().toStdString());
        barMoved = barMoved || (t->progressBar->isVisible() && t->progressBar->value() > 0 &&
                                t->tone() == PortGlance::Tone::Working);
        speedShown = speedShown || t->speedLabel->text().endsWith(QStringLiteral(" MB/s"));
        return m.stage() == kStageEnd && tiles[3]->resultLabel->isVisible();
    }));
    run(*w, 500);
    EXPECT_TRUE(states.count("WRITE")) << states.size();
    EXPECT_TRUE(barMoved);
    EXPECT_TRUE(speedShown);
    for (int p : {0, 1, 3}) {
        ui::PortTile* t = tiles[static_cast<std::size_t>(p)];
        EXPECT_EQ(t->resultLabel->text(), QStringLiteral("PASS")) << p;
        EXPECT_EQ(t->tone(), PortGlance::Tone::Passed) << p;
        EXPECT_EQ(t->palette().color(QPalette::Window),
                  ui::PortTile::toneColour(PortGlance::Tone::Passed));
        EXPECT_FALSE(t->progressBar->isVisible()) << p;
        EXPECT_FALSE(t->stateLabel->isVisible()) << p;
    }
    ui::PortTile* failed = tiles[2];
    EXPECT_EQ(failed->resultLabel->text(), QStringLiteral("FAIL"));
    EXPECT_EQ(failed->tone(), PortGlance::Tone::Failed);
    EXPECT_EQ(failed->modelLabel->text(), QString::fromStdString(m.drive(2).model));
    EXPECT_EQ(failed->serialLabel->text(), QString::fromStdString(m.drive(2).serial));
    EXPECT_FALSE(failed->capacityLabel->text().isEmpty());
    // The bounds as designed; the result label reaches past the tile and is cut by it.
    EXPECT_EQ(failed->geometry().size(), QSize(360, 110));
    EXPECT_EQ(failed->resultLabel->geometry(), QRect(60, 58, 340, 62));
    EXPECT_EQ(failed->modelLabel->geometry(), QRect(45, 0, 210, 16));
    EXPECT_EQ(failed->progressBar->geometry(), QRect(10, 80, 340, 25));

    // Finish: the job ends, the rows are cleared, the tiles go back to gray.
    ASSERT_TRUE(m.finishJob());
    run(*w, 1000);
    for (ui::PortTile* t : tiles) {
        EXPECT_EQ(t->tone(), PortGlance::Tone::Empty);
        EXPECT_FALSE(t->resultLabel->isVisible());
    }
}

// A notice for each failed port and for each job's end, once, only while the window is not
// the active one, and none when the station has them off.
TEST_F(FloorWindow, NoticesOnceAndNeverWhileTheWindowIsActive) {
    sim::SimMachine& m = backend.addMachine("sim:n", machine("N-1", 3));
    const auto failNext = [&m] {
        sim::SimDrive bad = m.drive(1);
        bad.failsNextRun = true;
        m.setDrive(1, bad);
    };
    auto w = open();
    run(*w, 5000);
    const auto copyToTheEnd = [&] {
        failNext();
        ASSERT_TRUE(m.startJob(kJobCopy));
        ASSERT_TRUE(runUntil(*w, 30000, [&] { return m.stage() == kStageEnd; }));
        run(*w, 1000);
        ASSERT_TRUE(m.finishJob());
        run(*w, 1000);
    };

    // In front: nothing.
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(w->isActiveWindow());
    copyToTheEnd();
    EXPECT_TRUE(told.empty()) << told.size();

    // Another window in front: the failed port, then the end with the counts.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_FALSE(w->isActiveWindow());
    copyToTheEnd();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].kind, FloorNotice::Kind::PortFailed);
    EXPECT_EQ(told[0].title, "Bay N-1 (N-1): port 02 failed");
    EXPECT_EQ(told[1].kind, FloorNotice::Kind::JobEnded);
    EXPECT_EQ(told[1].title, "Bay N-1 (N-1): " + jobName(kJobCopy) + " ended");
    EXPECT_EQ(told[1].body, "2 passed, 1 failed");
    run(*w, 3000);
    EXPECT_EQ(told.size(), 2u);

    // Turned off in the Station dialog: nothing more.
    const auto realExec = ui::DialogSeams::exec();
    ui::DialogSeams::exec() = [](QDialog* d) {
        auto* box = d->findChild<QCheckBox*>("CheckBox_notices");
        EXPECT_NE(box, nullptr);
        EXPECT_TRUE(box != nullptr && box->isChecked());
        if (box != nullptr) box->setChecked(false);
        return static_cast<int>(QDialog::Accepted);
    };
    w->StationDetails1Click();
    ui::DialogSeams::exec() = realExec;
    EXPECT_FALSE(w->noticesOn());
    told.clear();
    copyToTheEnd();
    EXPECT_TRUE(told.empty()) << told.size();
}

// Records of any content on 512 ports: the cards are drawn inside their bounds, and a tile
// shows the texts without its controls moving or growing.
TEST(FloorBytes, AnyBytesStayInsideCardsAndTiles) {
    FakeClock clock;
    Floor floor(clock);
    struct : MachineRequests {
        void requestJob(JobRequest) override {}
        void setNickname(const std::string&) override {}
    } requests;
    MachineInfo info;
    info.setDeviceType(kDuplicatorKind);
    info.setMachineId(std::string(16, '\xFF'));
    info.setNickName(std::string(56, 'W'));
    info.setMaxDeviceQty(512);
    floor.slot(0).buildPanel(info, requests, "db", "dir");
    std::array<std::uint8_t, kMachineStatusSize> status{};
    status[wire::status::kJobCode] = kJobCopy;
    floor.slot(0).setMachineStatus(status);
    std::vector<std::uint8_t> ff(kDeviceEntrySize * 512, 0xFF);
    floor.slot(0).applyDeviceBlock(kJobCopy, {0, 0, 512, ff.data()});

    ui::FloorView view;
    view.layoutFor(300, 400);
    view.setCards(floor.cards());
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    view.render(&image);
    // Outside the card the view's own background, never the card's drawing.
    const FloorGeometry::Rect b = view.geometry().cards.at(0).bounds;
    const QColor background = view.palette().color(QPalette::Window);
    for (int y = b.y; y < b.y + b.h; y += 7)
        for (int x = b.x + b.w; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y), background) << x << "," << y;

    QWidget window;
    ui::PortTile tile(&window, 15, 70, 1);
    std::vector<QRect> before;
    for (QWidget* c : tile.findChildren<QWidget*>())
        before.push_back(c->geometry());
    const PortGlance g = floor.slot(0).ports().glance(511);
    EXPECT_EQ(g.model, std::string(50, '\xFF'));
    tile.showPort(g);
    PortGlance longTexts = g;
    longTexts.state = longTexts.speed = longTexts.capacity = std::string(300, 'M');
    longTexts.result = "FAIL";
    longTexts.serial = "<table width=99999>";  // a drive text is never markup
    tile.showPort(longTexts);
    std::size_t i = 0;
    for (QWidget* c : tile.findChildren<QWidget*>())
        EXPECT_EQ(c->geometry(), before[i++]) << c->objectName().toStdString();
    EXPECT_EQ(tile.geometry(), QRect(15, 70, 360, 110));
    EXPECT_EQ(tile.serialLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile.serialLabel->text(), QStringLiteral("<table width=99999>"));
    EXPECT_EQ(tile.modelLabel->text(), QString::fromLatin1(std::string(50, '\xFF').c_str()));
}

// ---- Desktop notices on a bus of the test's own ----

namespace {

// The notification service as a desktop runs it, answering at once, never, or with an error.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    enum class Answer { AtOnce, Never, Error };
    Answer answer = Answer::AtOnce;
    std::vector<QStringList> received;

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        (void)replaces;
        (void)icon;
        (void)actions;
        (void)timeout;
        received.push_back({app, summary, body, QString::number(hints.value("urgency").toInt())});
        if (answer == Answer::Never) setDelayedReply(true);
        if (answer == Answer::Error)
            sendErrorReply(QDBusError::Failed, QStringLiteral("the service is unwell"));
        return static_cast<uint>(received.size());
    }
};

// A session bus in a temporary folder, ended with the test.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        socket_ = folder / "bus";
        address_ = "unix:path=" + socket_.string();
        pid_ = fork();
        if (pid_ == 0) {
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   ("--address=" + address_).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
            usleep(10000);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return std::filesystem::exists(socket_); }
    QString address() const { return QString::fromStdString(address_); }

  private:
    std::filesystem::path socket_;
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace

// Waits, turning the event loop, until `done` (at most a few seconds).
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 500 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

TEST(DesktopNotices, SentAndNeverWaitedFor) {
    TempFolder dir;
    // No bus at all: nothing is sent, nothing fails.
    {
        ui::DesktopNotices none(QStringLiteral("unix:path=") +
                                QString::fromStdString((dir.root() / "no-bus").string()));
        // Kept while the bus is being reached, or refused if that already failed.
        none.post({FloorNotice::Kind::JobEnded, 0, "t", "b"});
        ASSERT_TRUE(eventually([&] { return !none.connecting(); }));
        EXPECT_FALSE(none.post({FloorNotice::Kind::JobEnded, 0, "t", "b"}));
    }
    // A bus that takes the connection and never answers: the notice is kept, the window goes
    // on (the test would hang here if anything waited for the bus).
    {
        const std::string hung = (dir.root() / "hung").string();
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, hung.c_str(), hung.size() + 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ui::DesktopNotices slow(QStringLiteral("unix:path=") + QString::fromStdString(hung));
        EXPECT_TRUE(slow.post({FloorNotice::Kind::JobEnded, 0, "t", "b"}));
        EXPECT_TRUE(slow.connecting());
        EXPECT_TRUE(slow.post({FloorNotice::Kind::JobEnded, 0, "t", "b"}));
        ::close(listener);  // the bus goes: the connecting thread gives up
        ASSERT_TRUE(eventually([&] { return !slow.connecting(); }));
    }
    PrivateBus bus(dir.root());
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start: run scripts/install-deps.sh";
    QDBusConnection serviceBus = QDBusConnection::connectToBus(bus.address(), "service");
    ASSERT_TRUE(serviceBus.isConnected());
    NotificationService service;
    ui::DesktopNotices notices(bus.address());
    // No service on the bus yet: sent (once the bus is reached), and nothing comes of it.
    EXPECT_TRUE(notices.post({FloorNotice::Kind::JobEnded, 0, "nobody", "listens"}));
    ASSERT_TRUE(eventually([&] { return !notices.connecting(); }));
    notices.flush();
    ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));

    // Each way the service may answer: the notice goes out and the window never waits (the
    // service runs on this very thread: a wait would never end).
    const NotificationService::Answer answers[] = {NotificationService::Answer::AtOnce,
                                                   NotificationService::Answer::Never,
                                                   NotificationService::Answer::Error};
    for (const auto answer : answers) {
        service.answer = answer;
        const std::size_t before = service.received.size();
        ASSERT_TRUE(notices.post({FloorNotice::Kind::PortFailed, 1, "Bay 1 (DUP-1): port 03 failed",
                                  "COPY A&B <i>\xC9T\xC9"}));
        EXPECT_EQ(service.received.size(), before);  // not yet: nothing waited for it
        ASSERT_TRUE(eventually([&] { return service.received.size() == before + 1; }));
        const QStringList& got = service.received.back();
        EXPECT_EQ(got[0], QStringLiteral("MX40D"));
        EXPECT_EQ(got[1], QStringLiteral("Bay 1 (DUP-1): port 03 failed"));
        // Drive texts never read as markup.
        EXPECT_EQ(got[2], QString::fromLatin1("COPY A&amp;B &lt;i&gt;\xC9T\xC9"));
        EXPECT_EQ(got[3], QStringLiteral("2"));  // critical
    }
    serviceBus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("service");
}

#include "FloorOverviewTest.moc"
