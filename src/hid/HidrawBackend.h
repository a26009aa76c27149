#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hid/HidBackend.h"

namespace mx40d {

// The machines' HID interfaces on Linux, through the kernel's hidraw nodes: listed by udev,
// opened non-blocking, each one's descriptor handed to the event loop so that an answer is
// read when it arrives. (A library's handle gives no descriptor to wait on, and a second
// descriptor opened beside it would receive a copy of every report and have to be drained
// too; hidraw's interface is small: one read is one report, one write is one report.)
class HidrawBackend final : public HidBackend {
  public:
    HidrawBackend() = default;

    std::vector<HidInterfaceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;

    // Called when an interface of `vendorId` could not be opened for lack of permission (no
    // udev rule gives this user access to /dev/hidraw*).
    void setOnAccessDenied(std::uint16_t vendorId, std::function<void(const std::string&)> f) {
        deniedVendor_ = vendorId;
        onAccessDenied_ = std::move(f);
    }

  private:
    std::uint16_t deniedVendor_ = 0;
    std::function<void(const std::string&)> onAccessDenied_;
};

// The operator's words for a machine the monitor may not open.
std::string accessDeniedText(const std::string& path);

namespace hidraw {
// The bus, vendor and product of a HID device's "HID_ID" property ("0003:00002509:0000A001");
// none when it does not read so.
struct HidId {
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};
std::optional<HidId> parseHidId(const std::string& text);

// An open hidraw node (or anything that keeps report boundaries the same way: one read is one
// report without its ID when the device numbers none, one write is one report with its ID).
// Takes the descriptor over.
std::unique_ptr<HidDevice> deviceOnDescriptor(int fd, std::uint16_t vendorId,
                                              std::uint16_t productId);
}  // namespace hidraw

}  // namespace mx40d
