#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/ReportCodec.h"

namespace mx40d {

// One HID interface as the system lists it.
struct HidInterfaceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// An open HID interface that exchanges 65-byte reports (byte 0 the report ID).
class HidDevice {
  public:
    static constexpr int kReportSize = hidreport::kSize;

    virtual ~HidDevice() = default;
    // The device's vendor and product identifiers; false when the query fails.
    virtual bool attributes(std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // Reads one input report into `report` (65 bytes, report ID first) without waiting.
    // Returns true when a report was read, false when none is waiting or on an error.
    virtual bool readReport(std::uint8_t* report) = 0;
    // Writes one 65-byte report (report ID first); true when the write succeeded. A device
    // may hold its reports until flushWrites() (a socket sends them together, so that the far
    // end is woken once for all of them).
    virtual bool writeReport(const std::uint8_t* report) = 0;
    virtual void flushWrites() {}

    // When the next input report can be read, on the clock the device runs on (ms), for a
    // device that can tell (a simulated machine): kNoReportDue when none is on the way.
    // std::nullopt when the device cannot tell (a real one): its reader polls instead.
    static constexpr std::int64_t kNoReportDue = INT64_MAX;
    virtual std::optional<std::int64_t> nextReportDueMs() const { return std::nullopt; }
    // The same for the report that completes the message on the way (a report whose index
    // equals its count): when a reader waiting for a whole answer needs to look again.
    virtual std::optional<std::int64_t> messageEndDueMs() const { return nextReportDueMs(); }

    // A descriptor that becomes readable when an input report is waiting, for the event loop
    // to wait on (a hidraw node, a socket); -1 when the device has none, or is gone.
    virtual int readableDescriptor() const { return -1; }
    // Reports the device has already taken from its descriptor and holds (a stream socket
    // reads what has arrived): they are read without the descriptor becoming readable again.
    virtual bool reportsHeld() const { return false; }
    // True when the report just read was the last one there: the read that gave it found
    // nothing more waiting, so another read now would find nothing and the next report makes
    // the descriptor readable. False when the device cannot tell.
    virtual bool lastReportRead() const { return false; }
};

// Lists and opens HID interfaces: hidraw or hidapi on a real system, simulated machines in
// tests, sockets for machines outside the process.
class HidBackend {
  public:
    virtual ~HidBackend() = default;
    // Every present HID interface, in the system's enumeration order.
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;
    // Opens the interface at `path` for reading and writing; nullptr when it cannot.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

}  // namespace mx40d
