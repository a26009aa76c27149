#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/UserNotice.h"
#include "controller/MachineController.h"
#include "hid/HidBackend.h"
#include "hid/HidTransport.h"
#include "hid/HotplugSource.h"
#include "shell/IdentifyExchange.h"
#include "shell/MachineTable.h"
#include "store/MachineRegistry.h"

namespace mx40d {

// Everything the main window keeps for the whole run, without the window: the registry of
// known machines, the twenty machine controllers, the table of up to ten open USB links and
// the machine table. The window owns one hub and drives it:
//   start-up:  loadRegistry() (stop when false), then registerAndScan();
//   timers:    onTimer1() receive pump, onTimer2() protocol step, every 10 ms;
//   hot-plug:  pollHotplug(source) when the source's descriptor is readable (or onHotplug);
//   clicks:    onTableClick(column, gridRow);
//   closing:   close(), then closeAllSlots().
// Everything runs on one thread. The identification wait turns the event loop, so each entry
// point may be entered again while an earlier call is on the stack; each is guarded.
class MachineHub {
  public:
    static constexpr int kSlotCount = 10;
    static constexpr int kControllerCount = 20;
    static constexpr std::uint32_t kIdentifyLimitMs = 10000;
    // Interface names from a hot-plug source are cut to this many characters.
    static constexpr std::size_t kMaxInterfaceName = 400;
    static constexpr const char* kRegistryFileName = kRegistryFile;

    // Log databases and the registry live in `databaseFolder`, debug files in `debugFolder`.
    MachineHub(const Clock& clock, UserNotice& notice, HidBackend& backend,
               std::filesystem::path databaseFolder, std::filesystem::path debugFolder);
    ~MachineHub();
    MachineHub(const MachineHub&) = delete;
    MachineHub& operator=(const MachineHub&) = delete;

    // Start-up: heading row, registry opened (created when missing), one table row per
    // record in use, each record copied into the controller of the same number. On failure
    // the result's text is shown under "Message" and false is returned: the program ends.
    bool loadRegistry();
    // Start-up: opens and identifies the machines already attached, product 0x2001 first.
    void registerAndScan();

    void onTimer1();
    void onTimer2();
    // Between the timers: the machines catching up on their logs are served as soon as
    // their answers are in (receive, then their steps up to the next command), each link in
    // turn. The window calls it when nextServiceDueMs() comes; the timers go on as before.
    void serveArrived();
    // When serveArrived() has something to do: the earliest time the answer on the way to a
    // catching-up machine is whole (its last report is due; now when it is in, when its
    // device holds reports already read, or when a step is owed). A device with a descriptor
    // is waited on through it (descriptorReadable), never polled; one that can neither tell
    // nor be waited on is polled every kAnswerPollMs. Nothing while no machine is catching up.
    std::optional<std::int64_t> nextServiceDueMs();
    static constexpr std::int64_t kAnswerPollMs = 1;

    // ---- Readiness ----
    // The descriptors of the links of machines catching up on their logs, with their slots,
    // for the event loop to wait on. Every other machine is read at the timers' pace, as its
    // status poll is.
    struct Watch {
        int fd;
        int slot;
        std::uint64_t link;  // which link: another one may come to have the same descriptor
        bool operator==(const Watch&) const = default;
    };
    std::vector<Watch> watches();
    // Link `slot`'s descriptor is readable: the reports are taken now, and a machine catching
    // up on its log is served at once (its answer, then its steps up to the next command).
    // False when nothing can be taken now (the link waits for no answer, it is being
    // identified, or a timer's work is running): the caller then stops waiting on the
    // descriptor until the next timer has run, and the reports wait in it as before.
    bool descriptorReadable(int slot);
    // The same for several links readable at once: the commands their serving writes go out
    // together at the end (one wake of the far end for all). The slots that gave nothing.
    std::vector<int> descriptorsReadable(const std::vector<int>& slots);
    // Steps one serveArrived() runs for a machine at most: an answer and the decisions up to
    // the next command (a log batch's end, the status poll and the next log check).
    static constexpr int kMaxStepsAtOnce = 8;
    // Handles every event the source has waiting.
    // Every event of the source; with `unwatchedOnly`, only those no descriptor tells of (the
    // window's timer asks for those at every tick).
    void pollHotplug(HotplugSource& source, bool unwatchedOnly = false);
    void onHotplug(const HotplugEvent& event);

    // Probes the link just opened into `slot` and binds the first free controller to it.
    bool identifySlot(int slot);

    // The sink every controller reports to.
    void onMachineEvent(int controllerIndex, const MachineEvent& event);

    // A click on the machine table: which connected controller shows the clicked row and the
    // caption of its machine window. controllerIndex is -1 when nothing is to be shown.
    struct ClickResult {
        int controllerIndex = -1;
        std::string caption;
    };
    ClickResult onTableClick(int column, int gridRow);
    // "%s(%s)" of the machine's name (its nickname, or its model when that is empty) and its
    // version: the caption of its machine window.
    std::string machineWindowCaption(int controllerIndex);
    // Whether the controller serves a machine that is on line and in the machine table (only
    // such a machine has a window to show).
    bool hasMachineWindow(int controllerIndex);
    // "[%d],Col=%d, Row=%d" of the last click.
    const std::string& clickText() const { return clickText_; }

    // Closing: each connected machine's record goes into the registry, the controllers are
    // disconnected and the registry is saved when it changed. No machine is bound after it,
    // not even by an identification that was waiting when the window closed.
    void close();
    // Closes every link in the slot table.
    void closeAllSlots();

    // Called for each log record a controller stored: the machine, the record's bytes and
    // its place in the machine's log database.
    using RecordStored = std::function<void(const MachineInfo& machine, const std::uint8_t* record,
                                            std::uint64_t place)>;
    void setOnRecordStored(RecordStored f) { onRecordStored_ = std::move(f); }

    // Called once a machine has been identified and bound (the window shows its pages).
    void setOnMachineBound(std::function<void(int controllerIndex)> f) {
        onMachineBound_ = std::move(f);
    }

    MachineRegistry& registry() { return registry_; }
    const MachineTable& table() const { return table_; }
    MachineController& controller(int i) { return *controllers_[static_cast<std::size_t>(i)]; }
    const std::filesystem::path& registryPath() const { return registryPath_; }

    // The slot table.
    HidTransport* slotLink(int slot) const;
    bool slotActive(int slot) const;
    int hidSlotCount() const { return hidSlotCount_; }
    int openSlotCount() const { return openSlotCount_; }

  private:
    struct Slot {
        std::unique_ptr<HidTransport> link;
        bool active = false;
        bool identifying = false;
        bool removalPending = false;  // removed while its identification waits
        IdentifyExchange* exchange = nullptr;
        std::uint64_t opened = 0;  // which link this is (a number a descriptor may reuse)
    };

    int firstEmptySlot() const;
    int slotHoldingPath(const std::string& path, int except) const;
    void takeSlot(int slot);
    void releaseSlot(int slot);
    void arrival(const std::string& name);
    void removal(const std::string& name);
    int ensureRowFor(int record, const MachineInfo& info);
    void registerMachine(MachineController& c, MachineInfo& info);
    // Per slot, the controller serving it when that one is catching up on its log.
    std::array<MachineController*, kSlotCount> catchingUpBySlot();
    bool takeReadable(int slot);
    // Every link's held writes go out (at the end of each entry point that serves links).
    void flushLinks();
    void handleDeferred();
    // serveArrived with both timers' busy flags set.
    void serveArrivedBusy();

    const Clock& clock_;
    UserNotice& notice_;
    HidBackend& backend_;
    std::filesystem::path databaseFolder_;
    std::filesystem::path debugFolder_;
    std::filesystem::path registryPath_;

    MachineRegistry registry_;
    MachineTable table_;
    std::array<std::unique_ptr<MachineController>, kControllerCount> controllers_;
    std::uint64_t linksOpened_ = 0;
    std::array<bool, kControllerCount> reserved_{};  // chosen by an identification in progress
    std::array<Slot, kSlotCount> slots_;
    int hidSlotCount_ = 0;
    int openSlotCount_ = 0;

    bool closed_ = false;
    void serveSlot(int slot, MachineController& c);
    bool timer1Busy_ = false;
    bool timer2Busy_ = false;
    int serveFrom_ = 0;
    // Per slot: the last serveArrived() left its machine without a command on the way.
    std::array<bool, kSlotCount> stalled_{};
    // Hot-plug events seen while controllers step, in order: a removal waits for the step to
    // end, and an arrival seen behind a waiting removal waits behind it.
    std::vector<HotplugEvent> deferred_;
    int clicks_ = 0;
    std::string clickText_;
    std::function<void(int)> onMachineBound_;
    RecordStored onRecordStored_;
};

}  // namespace mx40d
