#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "controller/MachineView.h"
#include "machine_ui/PortTable.h"
#include "protocol/MachineInfo.h"

// The floor: every machine on line and every port at a glance. Each controller's page is fed
// through its slot of the floor, which keeps the machine's port table (the panel, the machine
// window's tiles and the floor overview all read it), follows the machine's job and stage, and
// raises a notice when a job ends or a port fails. The window draws the cards this computes.
namespace mx40d {

// Something the operator should hear of while looking elsewhere.
struct FloorNotice {
    enum class Kind { JobEnded, PortFailed };
    Kind kind = Kind::JobEnded;
    int slot = 0;
    std::string title;
    std::string body;
    bool operator==(const FloorNotice&) const = default;
};

// One port of a card.
struct FloorCell {
    int port = 0;  // 0-based
    PortGlance::Tone tone = PortGlance::Tone::Empty;
    int progress = -1;  // 0 to 100 while the port shows one
    std::string speed;  // "195.3" while the port works and shows a speed
    std::string tip;    // the port's whole row, for hovering
    bool operator==(const FloorCell&) const = default;
};

// One machine on line.
struct FloorCard {
    int slot = 0;
    std::string name;       // the machine's name as its page is captioned
    std::string machineId;  // its ID
    std::string job;        // the job's name; "STANDBY" when none runs
    std::string stage;      // what the job is doing, or what it waits for
    std::string elapsed;    // time in the job, "h:mm:ss"; empty when none runs
    bool running = false;   // a job runs
    bool waiting = false;   // the run is over and waits for "Finish" or "Next RUN"
    int ports = 0;
    int passed = 0;
    int failed = 0;
    int working = 0;
    std::string speed;  // the working ports' speeds added up, "%.1f MB/s"; empty for none
    std::vector<FloorCell> cells;
    bool operator==(const FloorCard&) const = default;
};

// What a machine's stage shows on its card: "Detecting drives", "Copying", ..., and "Waiting
// for Finish or Next RUN" at the end of a run (stage 4).
std::string stageText(int jobCode, int stage);
// "h:mm:ss" of a span of milliseconds (negative spans as 0).
std::string elapsedText(std::int64_t ms);

class Floor;

// One controller's place on the floor: a MachineView that keeps the machine's port table and
// job, then hands every call on to the page's own view.
class FloorSlot final : public MachineView {
  public:
    FloorSlot(Floor& floor, int slot) : floor_(floor), slot_(slot) {}

    // The page's view the calls go on to (none: they stop here).
    void setView(MachineView* view) { view_ = view != nullptr ? view : &nullView_; }
    // The machine's information as its controller keeps it (a nickname changes there).
    void setLiveInfo(const MachineInfo* info) { live_ = info; }

    PortTable& ports() { return ports_; }
    const PortTable& ports() const { return ports_; }
    bool online() const { return online_; }
    // The machine's name as its page is captioned.
    std::string name() const;
    int job() const { return job_; }
    int stage() const { return stage_; }
    // The card of the machine at `nowMs` (of the floor's clock).
    FloorCard card(std::int64_t nowMs) const;
    // Counts every change the card could show, the time in the job aside.
    std::uint64_t revision() const { return revision_ + ports_.revision(); }

    void openSheet(const std::string& caption) override;
    void closeSheet() override;
    void buildPanel(const MachineInfo& info, MachineRequests& requests,
                    const std::filesystem::path& logDatabasePath,
                    const std::filesystem::path& logDirectory) override;
    void setMachineStatus(const std::array<std::uint8_t, kMachineStatusSize>& status) override;
    void applyDeviceBlock(int jobCode, const DeviceBlockEvent& block) override;
    void clearPortTable() override;
    void showJob(int jobCode, int jobStage) override;
    void setIdle(bool idle) override;
    void writeTestReport() override;
    void appendLogRecord(const std::uint8_t* record, bool stored) override;
    void logDatabaseChanged() override;
    void showLogNotice(const std::string& text) override;
    void showMachineWindow(const std::string& caption, MachineInfo& info, MachineRequests& requests,
                           const std::filesystem::path& logDatabasePath,
                           const std::filesystem::path& logDirectory) override;

  private:
    const MachineInfo& info() const { return live_ != nullptr ? *live_ : info_; }
    // The results the block's rows came to show: counted for the job, a failure told.
    void takeResults(int first, int count);
    void endJob();
    static constexpr std::size_t kPortsNamed = 8;

    Floor& floor_;
    int slot_;
    NullMachineView nullView_;
    MachineView* view_ = &nullView_;
    const MachineInfo* live_ = nullptr;
    MachineInfo info_;
    PortTable ports_;
    bool online_ = false;
    int job_ = 0;
    int stage_ = 0;
    std::int64_t jobSinceMs_ = 0;
    // The results the job's rows came to show, over all its runs; the result each row
    // shows now ('P', 'F' or none).
    int jobPassed_ = 0;
    int jobFailed_ = 0;
    std::vector<char> shownResult_;
    std::uint64_t revision_ = 0;
};

class Floor {
  public:
    static constexpr int kSlots = 20;

    explicit Floor(const Clock& clock);
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    FloorSlot& slot(int i) { return *slots_[static_cast<std::size_t>(i)]; }
    const FloorSlot& slot(int i) const { return *slots_[static_cast<std::size_t>(i)]; }
    const Clock& clock() const { return clock_; }

    // The cards of the machines on line, in slot order.
    std::vector<FloorCard> cards() const;
    // Counts every change the cards could show, the times in the jobs aside.
    std::uint64_t revision() const;
    // Whether a job runs anywhere (the times in the jobs move on).
    bool anyJob() const;

    // The notices raised since the last call, in order.
    std::vector<FloorNotice> takeNotices();
    // Where nobody takes them (the headless loop), the oldest go beyond kNoticesKept.
    void raise(FloorNotice notice);
    static constexpr std::size_t kNoticesKept = 256;

  private:
    const Clock& clock_;
    std::array<std::unique_ptr<FloorSlot>, kSlots> slots_;
    std::vector<FloorNotice> notices_;
};

// Where the cards go in an overview `width` pixels wide and `height` high: cards in rows,
// each with its ports in a grid of cells. The largest cells with which every card fits the
// height are taken; when none do, the smallest readable ones, and the overview scrolls.
struct FloorGeometry {
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Card {
        Rect bounds;
        Rect cells;  // where the port cells lie inside the card (card coordinates)
        int columns = 1;
        int cellWidth = 0;        // the cells share the card's width
        bool showsSpeed = false;  // the cells have room for the speed
    };
    std::vector<Card> cards;
    int cellHeight = 0;
    int width = 0;   // of everything laid out
    int height = 0;  // of everything laid out (more than the height given: it scrolls)

    static constexpr int kGap = 6;
    static constexpr int kHeaderHeight = 40;  // name and ID; job, stage and time
    static constexpr int kFooterHeight = 20;  // counts and speed
    static constexpr int kPadding = 6;
    static constexpr int kMinCardWidth = 200;
    // The cell of a port in card `card`, in overview coordinates.
    Rect cell(std::size_t card, int port) const;
    // Which card and port lie at a point: card -1 for none, port -1 for none.
    std::pair<int, int> hit(int x, int y, const std::vector<int>& portsPerCard) const;
};
FloorGeometry layoutFloor(const std::vector<int>& portsPerCard, int width, int height);

}  // namespace mx40d
