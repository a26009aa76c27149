// Any bytes as the registry of known machines: the input is laid over the records of a file
// with a right title and version (from the offset its first two bytes give), so the records
// themselves are what is fuzzed. The main window's start-up loads it into the machine table;
// a record written back and read again must come back the same.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/UserNotice.h"
#include "hid/HidBackend.h"
#include "shell/MachineHub.h"
#include "shell/MachineTable.h"
#include "store/MachineRegistry.h"

using namespace mx40d;

namespace {

class NoMachines final : public HidBackend {
  public:
    std::vector<HidInterfaceInfo> enumerate() override { return {}; }
    std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};

class QuietNotice final : public UserNotice {
  public:
    void showMessage(const std::string&, const std::string&) override {}
    void processPendingEvents() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                                ("mx40d-fuzz-registry-" + std::to_string(getpid()));
    static const std::filesystem::path path = folder / MachineHub::kRegistryFileName;
    std::filesystem::create_directories(folder);

    std::vector<std::uint8_t> file(MachineRegistry::kFileSize, 0);
    std::memcpy(file.data(), MachineRegistry::kTitle, MachineRegistry::kTitleSize);
    std::memcpy(file.data() + MachineRegistry::kVersionOffset, MachineRegistry::kVersion,
                MachineRegistry::kVersionSize);
    if (size >= 2) {
        const std::size_t at =
            MachineRegistry::kHeaderSize +
            (static_cast<std::size_t>(data[0]) << 8 | data[1]) % MachineRegistry::kBodySize;
        const std::size_t n = std::min(size - 2, file.size() - at);
        std::memcpy(file.data() + at, data + 2, n);
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    // The start-up's load: rows for every record in use.
    FakeClock clock;
    QuietNotice notice;
    NoMachines backend;
    {
        MachineHub hub(clock, notice, backend, folder, folder);
        if (!hub.loadRegistry()) __builtin_trap();  // a registry of the right shape always loads
        const MachineTable& table = hub.table();
        for (int row = 0; row <= table.rowCount(); ++row)
            for (int column = 0; column < MachineTable::kColumns; ++column)
                (void)table.cell(column, row);
    }

    // Written back and read again: the same records.
    MachineRegistry registry;
    if (registry.open(path) != DatabaseResult::Pass) __builtin_trap();
    for (int i = 0; i < registry.count(); ++i) {
        const MachineInfo& m = registry.record(i);
        (void)MachineTable::displayName(m);
        (void)m.machineId();
        (void)m.nickName();
    }
    if (registry.inUse(0)) {
        registry.update(0, MachineInfo(registry.record(0)));
        const MachineInfo written = registry.record(0);
        if (registry.save() != DatabaseResult::Pass) __builtin_trap();
        MachineRegistry again;
        if (again.open(path) != DatabaseResult::Pass || !(again.record(0) == written))
            __builtin_trap();
    }
    return 0;
}
