#pragma once

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "shell/Floor.h"

class QThread;

namespace mx40d::ui {

// Notices on the desktop through the freedesktop notification service on the session bus.
// Nothing waits on it: the bus is reached on a thread of its own, notices raised meanwhile wait
// for it (a few at most), and a notice is sent, never called, so a service that is slow or
// answers with an error holds nothing up. Without a bus or a service nothing is shown. (Windows
// would put the same notice into its own notification area behind this class.)
class DesktopNotices {
  public:
    // The user's session bus; or the bus at `address` (tests bring their own).
    DesktopNotices();
    explicit DesktopNotices(QString address);
    ~DesktopNotices();
    DesktopNotices(const DesktopNotices&) = delete;
    DesktopNotices& operator=(const DesktopNotices&) = delete;

    // Sends the notice, or keeps it until the bus is reached. False when there is no bus to
    // send it on.
    bool post(const FloorNotice& notice);
    // Sends what waited for the bus, once it is reached (the window calls it at its ticks).
    void flush();
    // Whether the bus is still being reached.
    bool connecting() const { return state_->load() == Connecting; }

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr std::size_t kKeptWhileConnecting = 8;

  private:
    enum State : int { NotTried, Connecting, Connected, NoBus };
    void startConnecting();
    void send(const FloorNotice& notice);

    QString address_;
    QString connectionName_;
    // Shared with the connecting thread, which may outlive this object.
    std::shared_ptr<std::atomic<int>> state_;
    std::vector<FloorNotice> waiting_;
    bool started_ = false;  // a connection was asked for
};

}  // namespace mx40d::ui
