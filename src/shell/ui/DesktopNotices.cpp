#include "shell/ui/DesktopNotices.h"

#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

#include "base/ui/Latin1.h"
#include "shell/StartupFiles.h"

namespace mx40d::ui {

namespace {
std::atomic<int> instances{0};  // each object's connection has a name of its own
}  // namespace

DesktopNotices::DesktopNotices() : DesktopNotices(QString()) {}

DesktopNotices::DesktopNotices(QString address)
    : address_(std::move(address)),
      connectionName_(QStringLiteral("mx40d-notices-%1").arg(++instances)),
      state_(std::make_shared<std::atomic<int>>(NotTried)) {}

DesktopNotices::~DesktopNotices() {
    // A connection still being made is left to its thread.
    const int s = state_->load();
    if (started_ && s != Connecting) QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopNotices::startConnecting() {
    QString address = address_;
    if (address.isEmpty()) {
        // The session bus named by the session, or the user's own bus socket; never a bus
        // started on the way.
        address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty()) {
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            const QString socket = QDir(runtime).filePath(QStringLiteral("bus"));
            if (!runtime.isEmpty() && QFileInfo(socket).exists())
                address = QStringLiteral("unix:path=") + socket;
        }
    }
    if (address.isEmpty() || address.startsWith(QStringLiteral("autolaunch:"))) {
        state_->store(NoBus);
        return;
    }
    state_->store(Connecting);
    started_ = true;
    // A bus that takes long to answer holds up only this thread.
    QThread* t = QThread::create([state = state_, address, name = connectionName_] {
        const bool up = QDBusConnection::connectToBus(address, name).isConnected();
        state->store(up ? Connected : NoBus);
    });
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

bool DesktopNotices::post(const FloorNotice& notice) {
    if (state_->load() == NotTried) startConnecting();
    switch (state_->load()) {
        case Connected:
            flush();
            send(notice);
            return true;
        case Connecting:
            if (waiting_.size() >= kKeptWhileConnecting) waiting_.erase(waiting_.begin());
            waiting_.push_back(notice);
            return true;
        default:
            waiting_.clear();
            return false;
    }
}

void DesktopNotices::flush() {
    if (waiting_.empty()) return;
    if (state_->load() == NoBus) waiting_.clear();
    if (state_->load() != Connected) return;
    std::vector<FloorNotice> waiting;
    waiting.swap(waiting_);
    for (const FloorNotice& n : waiting)
        send(n);
}

void DesktopNotices::send(const FloorNotice& notice) {
    QDBusConnection bus(connectionName_);
    QDBusMessage m =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    // A failed drive is critical; a job's end is normal.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(notice.kind == FloorNotice::Kind::PortFailed ? 2 : 1));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // The body may be read as markup by the service: drive texts are escaped.
    m << QString::fromLatin1(shell::kDefaultModel) << 0u << QStringLiteral("drive-harddisk")
      << fromLatin1(notice.title) << fromLatin1(notice.body).toHtmlEscaped() << QStringList()
      << hints << static_cast<int>(-1);
    // Sent, not called: the answer (an id, or an error) is never waited for.
    bus.send(m);
}

}  // namespace mx40d::ui
