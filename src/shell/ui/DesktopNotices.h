#pragma once

#include <QDBusConnection>
#include <QString>

#include "shell/Floor.h"

namespace mx40d::ui {

// Notices on the desktop through the freedesktop notification service on the session bus.
// A notice is sent and never waited on: without a bus or a service nothing is shown, and a
// service that is slow or answers with an error holds nothing up. (Windows would put the same
// notice into its own notification area behind this class.)
class DesktopNotices {
  public:
    // The user's session bus; or the bus at `address` (tests bring their own).
    DesktopNotices() = default;
    explicit DesktopNotices(QString address) : address_(std::move(address)) {}
    ~DesktopNotices();
    DesktopNotices(const DesktopNotices&) = delete;
    DesktopNotices& operator=(const DesktopNotices&) = delete;

    // False when there is no bus to send it on.
    bool post(const FloorNotice& notice);

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

  private:
    bool connect();

    QString address_;
    QString connectionName_;
    bool tried_ = false;
    bool connected_ = false;
};

}  // namespace mx40d::ui
