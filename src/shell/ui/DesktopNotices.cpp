#include "shell/ui/DesktopNotices.h"

#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include "base/ui/Latin1.h"
#include "shell/StartupFiles.h"

namespace mx40d::ui {

DesktopNotices::~DesktopNotices() {
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

bool DesktopNotices::connect() {
    if (tried_) return connected_;
    tried_ = true;
    QString address = address_;
    if (address.isEmpty()) {
        // The session bus named by the session, or the user's own bus socket; never a bus
        // started on the way (that would hold the window up).
        address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty()) {
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            const QString socket = QDir(runtime).filePath(QStringLiteral("bus"));
            if (runtime.isEmpty() || !QFileInfo(socket).exists()) return false;
            address = QStringLiteral("unix:path=") + socket;
        }
    }
    if (address.startsWith(QStringLiteral("autolaunch:"))) return false;
    connectionName_ = QStringLiteral("mx40d-notices");
    const QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    connected_ = bus.isConnected();
    return connected_;
}

bool DesktopNotices::post(const FloorNotice& notice) {
    if (!connect()) return false;
    QDBusConnection bus(connectionName_);
    QDBusMessage m =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    // A failed drive is critical; a job's end is normal.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(notice.kind == FloorNotice::Kind::PortFailed ? 2 : 1));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    m << QString::fromLatin1(shell::kDefaultModel) << 0u << QStringLiteral("drive-harddisk")
      << fromLatin1(notice.title) << fromLatin1(notice.body) << QStringList() << hints
      << static_cast<int>(-1);
    // Sent, not called: the answer (an id, or an error) is never waited for.
    return bus.send(m);
}

}  // namespace mx40d::ui
