// Any bytes where the monitor reads what it did not write itself: reports from a HID link
// assembled into messages, the identification of a new link, every answer parser, a registry
// file, the branding trailer of a
// program file, device records in the port table, and a text turned into a PDF. Nothing may
// crash, read out of bounds or hand over more than the link delivered.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/UserNotice.h"
#include "hid/HidTransport.h"
#include "hid/MachineIds.h"
#include "machine_ui/PortTable.h"
#include "protocol/Commands.h"
#include "protocol/MachineInfo.h"
#include "reports/PdfWriter.h"
#include "shell/IdentifyExchange.h"
#include "shell/StartupFiles.h"
#include "store/MachineRegistry.h"

using namespace mx40d;

namespace {

// A device whose input reports are the fuzzer's bytes, 65 at a time.
class BytesDevice final : public HidDevice {
  public:
    BytesDevice(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool attributes(std::uint16_t& v, std::uint16_t& p) override {
        v = usb::kVendorId;
        p = usb::kProductDuplicator;
        return true;
    }
    bool readReport(std::uint8_t* report) override {
        if (at_ + kReportSize > size_) return false;
        std::memcpy(report, data_ + at_, kReportSize);
        at_ += kReportSize;
        return true;
    }
    bool writeReport(const std::uint8_t*) override { return true; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class BytesBackend final : public HidBackend {
  public:
    BytesBackend(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::vector<HidInterfaceInfo> enumerate() override {
        return {{"bytes", usb::kVendorId, usb::kProductDuplicator}};
    }
    std::unique_ptr<HidDevice> open(const std::string&) override {
        return std::make_unique<BytesDevice>(data_, size_);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A turn of the event loop during the identification wait: time passes.
class TickingNotice final : public UserNotice {
  public:
    explicit TickingNotice(FakeClock& clock) : clock_(clock) {}
    void showMessage(const std::string&, const std::string&) override {}
    void processPendingEvents() override { clock_.advance(10); }

  private:
    FakeClock& clock_;
};

void parseEveryAnswer(const std::uint8_t* a, int n) {
    MachineInfo info;
    parseMachineInfoAnswer(a, n, info);
    std::string text;
    parseMachineIdAnswer(a, n, text);
    parseNicknameAnswer(a, n, text);
    BoardSummary summary;
    parseBoardSummaryAnswer(a, n, summary);
    // As the engine asks: at most a request's worth of boards into a list of that size.
    BoardInfo boards[kBoardsPerRequest];
    parseBoardsAnswer(a, n, a != nullptr && n > 0 ? a[0] % (kBoardsPerRequest + 1) : 0, boards);
    LogRange range;
    parseLogRangeAnswer(a, n, range);
    MachineStatus status;
    parseStatusAnswer(a, n, status);
    const std::uint8_t* record = nullptr;
    std::uint32_t number = 0;
    parseLogRecordAnswer(a, n, record, number);
    for (int kind : {0, 1}) {
        const DeviceBlockEvent block = parseDeviceAnswer(a, n, kind, 0, 40);
        PortTable ports;
        ports.setup(40);
        for (int job : {1, 2, 3, 5, 9, 26}) {
            ports.setJob(job);
            ports.applyDeviceBlock(job, block);
        }
        ports.testReport();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Reports assembled into messages: never more than the link's buffer, never more bytes
    // than the reports carried.
    {
        BytesBackend backend(data, size);
        HidTransport link(backend);
        if (link.openPath("bytes", usb::kVendorId, usb::kProductDuplicator)) {
            std::vector<std::uint8_t> message(HidTransport::kAssemblySize);
            const std::uint8_t ask[1] = {'A'};
            link.send(1, ask);
            for (std::size_t i = 0; i * HidTransport::kReportSize <= size + 1; ++i) {
                link.pollReceive();
                int length = 0;
                if (link.receive(length, message.data())) {
                    if (length < 0 || length > HidTransport::kAssemblySize) __builtin_trap();
                    parseEveryAnswer(message.data(), length);
                }
            }
        }
    }
    parseEveryAnswer(data, static_cast<int>(size));

    // The identification of a new link answered by these reports.
    {
        BytesBackend backend(data, size);
        HidTransport link(backend);
        if (link.openPath("bytes", usb::kVendorId, usb::kProductDuplicator)) {
            FakeClock clock;
            TickingNotice notice(clock);
            IdentifyExchange exchange(clock, notice);
            exchange.bind(link, [](const std::string&) {});
            exchange.sendCommand('A', nullptr, 0);
            std::vector<std::uint8_t> reply(HidTransport::kAssemblySize);
            int length = 0;
            if (exchange.waitReply(reply.data(), length, 2000) &&
                (length < 0 || length > HidTransport::kAssemblySize))
                __builtin_trap();
        }
    }

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    shell::parseBranding(bytes);
    std::ostringstream pdf;
    PdfWriter(bytes, pdf, LocalTime{}).write();

    static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                              ("mx40d-fuzz-" + std::to_string(getpid()) + ".DB7");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        MachineRegistry registry;
        if (registry.open(path) == DatabaseResult::Pass)
            for (int i = 0; i < registry.count(); ++i)
                if (registry.inUse(i)) (void)registry.record(i).machineId();
    }
    return 0;
}
