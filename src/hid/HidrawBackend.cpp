#include "hid/HidrawBackend.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace mx40d {

namespace hidraw {

std::optional<HidId> parseHidId(const std::string& text) {
    // Three hexadecimal fields separated by colons; each must fit its width.
    HidId id;
    std::uint32_t parts[3] = {};
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        const char* stop = i < 2 ? std::find(p, end, ':') : end;
        if (stop == p || stop - p > 8) return std::nullopt;
        const auto [at, ec] = std::from_chars(p, stop, parts[i], 16);
        if (ec != std::errc() || at != stop) return std::nullopt;
        if (i < 2 && stop == end) return std::nullopt;
        p = stop + (i < 2 ? 1 : 0);
    }
    if (parts[0] > 0xFFFF || parts[1] > 0xFFFF || parts[2] > 0xFFFF) return std::nullopt;
    id.bus = static_cast<std::uint16_t>(parts[0]);
    id.vendorId = static_cast<std::uint16_t>(parts[1]);
    id.productId = static_cast<std::uint16_t>(parts[2]);
    return id;
}

namespace {

class HidrawDevice final : public HidDevice {
  public:
    HidrawDevice(int fd, std::uint16_t vendorId, std::uint16_t productId)
        : fd_(fd), vendorId_(vendorId), productId_(productId) {}
    ~HidrawDevice() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HidrawDevice(const HidrawDevice&) = delete;
    HidrawDevice& operator=(const HidrawDevice&) = delete;

    bool attributes(std::uint16_t& vendorId, std::uint16_t& productId) override {
        vendorId = vendorId_;
        productId = productId_;
        return true;
    }

    bool readReport(std::uint8_t* report) override {
        if (gone_) return false;
        // The machines number no reports: hidraw hands over the 64 data bytes, which go
        // behind byte 0 of the 65-byte layout. A device that numbers its reports hands over
        // 65 bytes, its number first: they are the layout as they stand.
        std::array<std::uint8_t, kReportSize> data{};
        for (;;) {
            const ssize_t n = ::read(fd_, data.data(), data.size());
            if (n == kReportSize) {
                std::memcpy(report, data.data(), kReportSize);
                return true;
            }
            if (n > 0) {
                report[0] = 0;
                std::memcpy(report + 1, data.data(), static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            // Unplugged (ENODEV, or the far end gone): nothing more comes; the descriptor
            // is no longer worth waiting on.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone_ = true;
            return false;
        }
    }

    bool writeReport(const std::uint8_t* report) override {
        if (gone_) return false;
        for (;;) {
            const ssize_t n = ::write(fd_, report, kReportSize);
            if (n == kReportSize) return true;
            if (n < 0 && errno == EINTR) continue;
            // Unplugged: the device is gone for good; a busy one only loses this report.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;
            return false;
        }
    }

    int readableDescriptor() const override { return gone_ ? -1 : fd_; }
    // Gone: nothing is on the way, and nothing is polled for until its removal is handled.
    std::optional<std::int64_t> nextReportDueMs() const override {
        if (gone_) return kNoReportDue;
        return std::nullopt;
    }

  private:
    int fd_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<HidDevice> deviceOnDescriptor(int fd, std::uint16_t vendorId,
                                              std::uint16_t productId) {
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, vendorId, productId);
}

}  // namespace hidraw

std::vector<HidInterfaceInfo> HidrawBackend::enumerate() {
    std::vector<HidInterfaceInfo> out;
    udev* u = udev_new();
    if (u == nullptr) return out;
    udev_enumerate* e = udev_enumerate_new(u);
    if (e == nullptr) {
        udev_unref(u);
        return out;
    }
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        udev_device* raw = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        if (raw == nullptr) continue;
        const char* node = udev_device_get_devnode(raw);
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
        const char* idText =
            hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
        if (node != nullptr && idText != nullptr)
            if (const std::optional<hidraw::HidId> id = hidraw::parseHidId(idText))
                out.push_back({node, id->vendorId, id->productId});
        udev_device_unref(raw);
    }
    udev_enumerate_unref(e);
    udev_unref(u);
    return out;
}

std::unique_ptr<HidDevice> HidrawBackend::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if ((errno == EACCES || errno == EPERM) && onAccessDenied_)
            for (const HidInterfaceInfo& i : enumerate())
                if (i.path == path && i.vendorId == deniedVendor_) onAccessDenied_(path);
        return nullptr;
    }
    // The identifiers come from the device itself, not from the path's listing.
    hidraw_devinfo info{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0) {
        ::close(fd);
        return nullptr;
    }
    return hidraw::deviceOnDescriptor(fd, static_cast<std::uint16_t>(info.vendor),
                                      static_cast<std::uint16_t>(info.product));
}

std::string accessDeniedText(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists("/usr/lib/udev/rules.d/70-mx40d.rules", ec) ||
        std::filesystem::exists("/etc/udev/rules.d/70-mx40d.rules", ec))
        // The rule is there: the machines belong to whoever is at the seat.
        return "A machine is attached at " + path +
               ", but this user may not open it.\n\n"
               "The machines belong to the user of the active session at this computer's seat "
               "(another user's session, or a remote login, does not get them). Work from the "
               "active session, or switch to it.";
    return "A machine is attached at " + path +
           ", but this user may not open it.\n\n"
           "Install the monitor's udev rule (the mx40d package installs it in "
           "/usr/lib/udev/rules.d/; or copy packaging/70-mx40d.rules there), run "
           "'udevadm control --reload' and 'udevadm trigger --subsystem-match=hidraw' as root, "
           "then unplug the machine and plug it in again.";
}

}  // namespace mx40d
