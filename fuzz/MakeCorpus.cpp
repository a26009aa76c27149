// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ from what the
// project's own pieces exchange: the engine's start-up and polling against a simulated
// duplicator and eraser (the answers it took, the reports both sides sent), their log
// records, and settings files as the windows write them. Run once; the seeds are kept in the
// repository.
//   mx40d-fuzz-corpus DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "hid/HidTransport.h"
#include "hid/MachineIds.h"
#include "protocol/MachineInfo.h"
#include "protocol/MachineProtocol.h"
#include "sim/SimHidBackend.h"
#include "store/LogDatabase.h"

using namespace mx40d;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A backend that records every report each way.
struct Recording {
    // The engine's answers: an operation byte (0: as it came), two length bytes, the answer.
    Bytes answers;
    Bytes hostReports;     // 66-byte chunks for the simulated machine: control, report
    Bytes machineReports;  // 65-byte reports from the machine
};

struct Context {
    HidTransport* link;
    Recording* rec;
};

bool receive(void* ctx, int& length, std::uint8_t* buffer) {
    auto* c = static_cast<Context*>(ctx);
    if (!HidTransport::receiveCallback(c->link, length, buffer)) return false;
    c->rec->answers.push_back(0);
    c->rec->answers.push_back(static_cast<std::uint8_t>(length >> 8));
    c->rec->answers.push_back(static_cast<std::uint8_t>(length));
    c->rec->answers.insert(c->rec->answers.end(), buffer, buffer + length);
    return true;
}

bool send(void* ctx, int length, const std::uint8_t* data) {
    auto* c = static_cast<Context*>(ctx);
    return HidTransport::sendCallback(c->link, length, data);
}

// Records the reports crossing the simulated link.
class Tap final : public HidDevice {
  public:
    Tap(std::unique_ptr<HidDevice> inner, Recording& rec) : inner_(std::move(inner)), rec_(rec) {}
    bool attributes(std::uint16_t& v, std::uint16_t& p) override {
        return inner_->attributes(v, p);
    }
    bool readReport(std::uint8_t* r) override {
        if (!inner_->readReport(r)) return false;
        rec_.machineReports.insert(rec_.machineReports.end(), r, r + kReportSize);
        return true;
    }
    bool writeReport(const std::uint8_t* r) override {
        rec_.hostReports.push_back(0x41);  // 50 ms on, then read the answers
        rec_.hostReports.insert(rec_.hostReports.end(), r, r + kReportSize);
        return inner_->writeReport(r);
    }

  private:
    std::unique_ptr<HidDevice> inner_;
    Recording& rec_;
};

class TapBackend final : public HidBackend {
  public:
    TapBackend(HidBackend& inner, Recording& rec) : inner_(inner), rec_(rec) {}
    std::vector<HidInterfaceInfo> enumerate() override { return inner_.enumerate(); }
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        auto d = inner_.open(path);
        return d ? std::make_unique<Tap>(std::move(d), rec_) : nullptr;
    }

  private:
    HidBackend& inner_;
    Recording& rec_;
};

// The same answers, each made well-framed again (bit 0), with the operator's requests raised
// along the way: a copy job, a nickname, the clock, the end of a batch, a pull and a new start.
Bytes withRequests(const Bytes& answers) {
    Bytes out = answers;
    static constexpr std::uint8_t kOps[] = {1 << 1, 8 << 1, 9 << 1, 10 << 1, 7 << 1, 11 << 1};
    std::size_t at = 0;
    for (int i = 0; at + 3 <= out.size(); ++i) {
        out[at] = 1;
        if (i % 40 == 39) out[at] |= kOps[(i / 40) % std::size(kOps)];
        at += 3 + readBe16(out.data() + at + 1);
    }
    return out;
}

Recording session(std::uint8_t kind, Bytes& records) {
    Recording rec;
    FakeClock clock;
    sim::SimHidBackend backend(clock);
    sim::SimMachineConfig config;
    config.kind = kind;
    config.ports = 4;
    config.portsPerBoard = 4;
    config.prefilledRecords = 6;
    sim::SimMachine& machine = backend.addMachine("sim:seed", config);
    TapBackend tap(backend, rec);
    HidTransport link(tap);
    link.openPath("sim:seed", usb::kVendorId,
                  kind == kEraserKind ? usb::kProductEraser : usb::kProductDuplicator);
    Context ctx{&link, &rec};
    MessageLink ml{&receive, &send, &ctx, &HidTransport::keepWaitingCallback};
    MachineInfo info;
    MachineProtocol engine(info, clock);
    engine.setLogRecordSink([&](int n, const std::uint8_t* r) {
        records.insert(records.end(), r, r + n);
        info.setLastStoredLogNo(static_cast<std::int32_t>(readBe32(r)));
    });
    engine.start(
        ml, [](const std::string&) {},
        [&](const EngineEvent& e) {
            if (const auto* p = std::get_if<engine::StatusPolled>(&e))
                engine.setStatusCopy(p->status.hostBytes());
        });
    for (int i = 0; i < 3000; ++i) {
        if (link.awaitingResponse()) link.pollReceive();
        engine.step();
        clock.advance(10);
        if (i == 1500) machine.startJob(kind == kEraserKind ? 5 : 1);
    }
    return rec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mx40d-fuzz-corpus DIR\n");
        return 1;
    }
    const fs::path root = argv[1];
    for (const std::uint8_t kind : {kDuplicatorKind, kEraserKind}) {
        const std::string k = kind == kDuplicatorKind ? "duplicator" : "eraser";
        Bytes records;
        const Recording rec = session(kind, records);
        // The engine: its first answers, then a longer stretch.
        write(root / "fuzz_engine", k + "-start",
              Bytes(rec.answers.begin(),
                    rec.answers.begin() + std::min<std::size_t>(rec.answers.size(), 4000)));
        write(root / "fuzz_engine", k + "-polling",
              Bytes(rec.answers.begin(),
                    rec.answers.begin() + std::min<std::size_t>(rec.answers.size(), 60000)));
        write(root / "fuzz_engine", k + "-requests",
              withRequests(
                  Bytes(rec.answers.begin(),
                        rec.answers.begin() + std::min<std::size_t>(rec.answers.size(), 60000))));
        write(root / "fuzz_sim_machine", k + "-host",
              Bytes(rec.hostReports.begin(),
                    rec.hostReports.begin() +
                        std::min<std::size_t>(rec.hostReports.size(), 66 * 200)));
        write(root / "fuzz_outside_bytes", k + "-reports",
              Bytes(rec.machineReports.begin(),
                    rec.machineReports.begin() +
                        std::min<std::size_t>(rec.machineReports.size(), 65 * 40)));
        // A log database's records behind a header (flag 2), of this kind (flag 1).
        Bytes db{static_cast<std::uint8_t>(kind == kEraserKind ? 3 : 2)};
        db.insert(db.end(), records.begin(), records.end());
        write(root / "fuzz_log_reports", k + "-records", db);
    }
    write(root / "fuzz_settings_files", "window", text("M-1 \n10 20 700 400 \n"));
    write(root / "fuzz_settings_files", "geometry",
          text("MX40D Ver:1.03.5 2015-10-26 window geometry\n243 301 1039 505 \n"));
    write(root / "fuzz_settings_files", "panel",
          text("M-1 \n300 \n8 \n50 \n120 \n180 \n120 \n125 \n290 \n100 \n375 \n/tmp/report.xml\n"));
    write(root / "fuzz_settings_files", "report",
          text("\r\n Print Date     : x\r\nJob: COPY\r\n           Port:02,  2026-12-10 "
               "08:00:00\r\n"));
    return 0;
}
