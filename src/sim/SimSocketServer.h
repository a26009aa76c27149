#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "sim/SimMachine.h"

// Simulated machines in a process of their own, each on a Unix stream socket to a monitor
// that listens for outside machines (its --machine-socket): every machine connects once and
// exchanges 65-byte reports with it at the simulated link's pace, as a machine on USB would.
// One thread serves them all, sleeping in poll() until a report comes in or one is due out.
namespace mx40d::sim {

class SimSocketServer {
  public:
    explicit SimSocketServer(const Clock& clock) : clock_(clock) {}
    ~SimSocketServer();
    SimSocketServer(const SimSocketServer&) = delete;
    SimSocketServer& operator=(const SimSocketServer&) = delete;

    // Connects a machine made of `config` to the monitor's socket at `socketPath`. False with
    // `error` set when the monitor cannot be reached.
    bool connect(const std::string& socketPath, const SimMachineConfig& config, std::string& error);

    // Serves for at most `timeoutMs`: takes the reports that came in, sends the reports that
    // are due. Returns the machines still connected (a monitor that went ends its machines).
    int serve(int timeoutMs);

    int machines() const { return static_cast<int>(links_.size()); }
    SimMachine& machine(int i) { return *links_[static_cast<std::size_t>(i)]->machine; }
    // Every machine's counters added up.
    SimCounters counters() const;

  private:
    struct Link {
        std::unique_ptr<SimMachine> machine;
        int fd = -1;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;  // reports the monitor has not taken yet
        bool ended = false;
    };
    void readFrom(Link& link);
    void sendDue(Link& link);
    void flush(Link& link);
    // A monitor that stops reading holds back only its own machine's answers.
    static constexpr std::size_t kMaxUnsent = 65536;

    const Clock& clock_;
    std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace mx40d::sim
