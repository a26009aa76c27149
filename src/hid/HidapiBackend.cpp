/*
 * Wraps hidapi behind HidBackend for systems without the hidraw backend. enumerate() lists every
 * HID interface and open() turns a path into a HidapiDevice, whose reads never wait, so callers
 * poll it. A failed open caused by missing permission is passed to the access-denied callback, but
 * only for interfaces of the chosen vendor. The library is set up by the constructor and torn down
 * by the destructor.
 */
#include "hid/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace mx40d {

namespace {

class HidapiDevice final : public HidDevice {
  public:
    HidapiDevice(hid_device* handle, std::uint16_t vendorId, std::uint16_t productId)
        : handle_(handle), vendorId_(vendorId), productId_(productId) {
        // Non-blocking mode is set on the handle so that hid_read_timeout with a zero timeout
        // returns at once.
        hid_set_nonblocking(handle_, 1);
    }
    ~HidapiDevice() override { hid_close(handle_); }

    bool attributes(std::uint16_t& vendorId, std::uint16_t& productId) override {
        vendorId = vendorId_;
        productId = productId_;
        return true;
    }

    bool readReport(std::uint8_t* report) override {
        // hidraw hands over the report without its ID byte when the device uses no report
        // IDs; the 65-byte layout keeps byte 0 for the ID, so the data go behind it.
        std::array<unsigned char, kReportSize - 1> data{};
        // A zero timeout makes this call return immediately: n is 0 when no report waits and
        // negative on error, and both give false.
        const int n = hid_read_timeout(handle_, data.data(), data.size(), 0);
        if (n <= 0) return false;
        report[0] = 0;
        std::memcpy(report + 1, data.data(), static_cast<std::size_t>(n));
        return true;
    }

    bool writeReport(const std::uint8_t* report) override {
        // hidapi expects the report ID in byte 0, which the 65-byte layout already holds. A short
        // write counts as a failure.
        return hid_write(handle_, report, kReportSize) == kReportSize;
    }

  private:
    hid_device* handle_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
};

}  // namespace

HidapiBackend::HidapiBackend() {
    hid_init();
}

HidapiBackend::~HidapiBackend() {
    hid_exit();
}

std::vector<HidInterfaceInfo> HidapiBackend::enumerate() {
    std::vector<HidInterfaceInfo> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
        // A missing path is listed as an empty string rather than being dropped.
        out.push_back({d->path ? d->path : "", d->vendor_id, d->product_id});
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<HidDevice> HidapiBackend::open(const std::string& path) {
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr) {
        // The failure only counts as a permission problem when access() also refuses the path with
        // EACCES or EPERM.
        if (onAccessDenied_ && ::access(path.c_str(), R_OK | W_OK) != 0 &&
            (errno == EACCES || errno == EPERM)) {
            // The path is listed again to find its vendor, so the callback fires only for the
            // vendor given to setOnAccessDenied.
            for (const HidInterfaceInfo& i : enumerate())
                if (i.path == path && i.vendorId == deniedVendor_) onAccessDenied_(path);
        }
        return nullptr;
    }
    // The identifiers come from the device itself, not from the path's listing.
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    // When hidapi gives no device info, both identifiers stay 0, and no caller comparing them with
    // real identifiers will match.
    if (const hid_device_info* info = hid_get_device_info(handle)) {
        vid = info->vendor_id;
        pid = info->product_id;
    }
    return std::make_unique<HidapiDevice>(handle, vid, pid);
}

}  // namespace mx40d
