#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/HotplugSource.h"

namespace mx40d {

// Machines written outside the project (a recorded trace, a test rig) on the far end of a
// Unix stream socket. The monitor listens at each socket path; every connection to it is a
// machine's arrival and the connection's end its removal. Both ends exchange the same 65-byte
// reports as over HID (report ID first, fixed size, no other framing). Everything is
// non-blocking and runs on the GUI thread: the hot-plug descriptor becomes readable when a
// machine connects or a connection ends, and each connection's own descriptor when its
// reports arrive.
class SocketHidBackend final : public HidBackend, public HotplugSource {
  public:
    SocketHidBackend();
    ~SocketHidBackend() override;
    SocketHidBackend(const SocketHidBackend&) = delete;
    SocketHidBackend& operator=(const SocketHidBackend&) = delete;

    // Listens at `socketPath` (a stale socket file there is replaced). The machines that
    // connect report vendor 0x2509 and `productId`. False with `error` set when it cannot.
    bool listen(const std::string& socketPath, std::uint16_t productId, std::string& error);

    // HotplugSource: accepts waiting connections (arrivals) and reports ended ones.
    int fileDescriptor() const override { return watch_; }
    void poll(const std::function<void(const HotplugEvent&)>& sink) override;
    // A listener that could not accept (out of descriptors) is watched again.
    void pollUnwatched(const std::function<void(const HotplugEvent&)>& sink) override;
    // HidBackend: the connections open now, named "socket:<path>#<n>".
    std::vector<HidInterfaceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;

    struct Connection;

  private:
    struct Listener {
        std::string path;
        std::uint16_t productId;
        int fd;
        int next = 1;
        bool resting = false;  // left out of the watch until the next tick
    };
    int watch_ = -1;  // epoll: the listeners, and the ends of the connections
    std::vector<Listener> listeners_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

// Several backends (and their hot-plug sources) seen as one. Its descriptor is readable when
// one of its sources' descriptors is; sources without one are asked at every tick.
class CompositeHidBackend final : public HidBackend, public HotplugSource {
  public:
    CompositeHidBackend() = default;
    ~CompositeHidBackend() override;
    CompositeHidBackend(const CompositeHidBackend&) = delete;
    CompositeHidBackend& operator=(const CompositeHidBackend&) = delete;

    void add(HidBackend* backend, HotplugSource* hotplug);
    std::vector<HidInterfaceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;
    int fileDescriptor() const override { return watch_; }
    void poll(const std::function<void(const HotplugEvent&)>& sink) override;
    void pollUnwatched(const std::function<void(const HotplugEvent&)>& sink) override;

  private:
    std::vector<HidBackend*> backends_;
    std::vector<HotplugSource*> sources_;
    int watch_ = -1;  // epoll over the sources' descriptors, made with the first of them
    bool unwatchable_ = false;
};

}  // namespace mx40d
