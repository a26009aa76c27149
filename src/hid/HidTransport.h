#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hid/HidBackend.h"
#include "hid/ReportCodec.h"

namespace mx40d {

// One open link to one machine: cuts outgoing messages into 65-byte reports and assembles
// incoming reports into whole messages (the report codec, hid/ReportCodec.h). Knows nothing of
// frames.
class HidTransport {
  public:
    static constexpr int kReportSize = hidreport::kSize;
    static constexpr int kAssemblySize = 8192;
    static constexpr int kMaxReportsIn = hidreport::kMaxMachineReports;
    static constexpr int kRawMax = 64;

    // Process-wide enumeration index shared by all links; the caller resets it to 0 before
    // scanning for one product identifier.
    static std::uint8_t enumerationIndex;

    explicit HidTransport(HidBackend& backend);
    ~HidTransport();
    HidTransport(const HidTransport&) = delete;
    HidTransport& operator=(const HidTransport&) = delete;

    // Opens the next present interface, from the enumeration index on, whose identifiers
    // match. True at once when already open.
    bool openNext(std::uint16_t vendorId, std::uint16_t productId);
    // Opens the interface at `path` when its identifiers match.
    bool openPath(const std::string& path, std::uint16_t vendorId, std::uint16_t productId);

    // Reads the reports waiting now and completes at most one message from them.
    void pollReceive();
    // Hands over every complete message waiting (concatenated) into `buffer`, which holds at
    // least kAssemblySize bytes. False when nothing is waiting.
    bool receive(int& length, std::uint8_t* buffer);
    // Sends a message as reports (the last report carries length mod 60 bytes) and starts
    // waiting for an answer. Write failures are not reported.
    bool send(int length, const std::uint8_t* data);
    // Writes one raw report holding up to 64 bytes of `data` after the report ID.
    bool sendRaw(int length, const std::uint8_t* data);
    // Reports the device holds back go out now (HidDevice::flushWrites).
    void flushWrites() {
        if (device_) device_->flushWrites();
    }
    void close();

    // When the device's next report can be read (see HidDevice::nextReportDueMs);
    // kNoReportDue while no device is open.
    std::optional<std::int64_t> nextReportDueMs() const {
        return device_ ? device_->nextReportDueMs() : HidDevice::kNoReportDue;
    }
    std::optional<std::int64_t> messageEndDueMs() const {
        return device_ ? device_->messageEndDueMs() : HidDevice::kNoReportDue;
    }

    // The open device's descriptor to wait on (-1: none), and whether it holds reports read
    // from it already (HidDevice::readableDescriptor, reportsHeld).
    int readableDescriptor() const { return device_ ? device_->readableDescriptor() : -1; }
    bool reportsHeld() const { return device_ && device_->reportsHeld(); }
    // Reports read from the device since the link was opened.
    std::uint64_t reportsRead() const { return reportsRead_; }

    bool opened() const { return opened_; }
    bool awaitingResponse() const { return awaitingResponse_; }
    bool empty() const { return empty_; }
    int assembled() const { return assembled_; }
    int lastLength() const { return lastLength_; }
    int packetsInMessage() const { return packetsInMessage_; }
    // The interface path of the opened device (at most 255 characters).
    const char* devicePath() const { return devicePath_.data(); }

    // Operation-plus-context callbacks for the protocol layer; `context` is the HidTransport.
    static bool receiveCallback(void* context, int& length, std::uint8_t* buffer);
    static bool sendCallback(void* context, int length, const std::uint8_t* data);
    // The protocol set the message it was handed aside and waits on for its real answer:
    // the link is awaiting a response again, so the receive pump keeps reading it.
    static void keepWaitingCallback(void* context);

  private:
    bool openCandidate(const std::string& path, std::uint16_t vendorId, std::uint16_t productId);
    bool readReport();
    std::uint64_t reportsRead_ = 0;
    bool writeReport(const std::uint8_t* report);

    HidBackend& backend_;
    std::unique_ptr<HidDevice> device_;
    bool empty_ = true;
    std::array<char, 256> devicePath_{};
    bool opened_ = false;
    std::array<std::uint8_t, kAssemblySize> assembly_{};
    int assemblyUsed_ = 0;  // bytes from the start written since the buffer was last cleared
    int assembled_ = 0;
    int lastLength_ = 0;
    int packetsInMessage_ = 0;
    std::array<std::uint8_t, kReportSize> report_{};
    bool awaitingResponse_ = false;
};

}  // namespace mx40d
