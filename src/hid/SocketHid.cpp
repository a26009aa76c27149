#include "hid/SocketHid.h"
#include "hid/MachineIds.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mx40d {

struct SocketHidBackend::Connection {
    int fd = -1;
    std::string name;
    std::uint16_t productId = 0;
    bool ended = false;
    std::vector<std::uint8_t> in;
    std::size_t taken = 0;  // bytes of `in` already handed over
    bool drained = false;   // the last fill found the socket empty

    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    std::size_t held() const { return in.size() - taken; }
    // Reads what has arrived; false once the far end has gone. A far end that floods is read
    // no further than `limit` bytes held, until the reports taken make room; reading to the
    // end takes everything it sent before it went.
    bool fill(std::size_t limit = 65536) {
        if (taken > 0) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(taken));
            taken = 0;
        }
        std::uint8_t buf[4096];
        drained = false;
        while (in.size() < limit) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.insert(in.end(), buf, buf + n);
                // Less than asked for: that was all there was (a stream socket hands over
                // what it holds), and what comes later makes the descriptor readable again.
                if (static_cast<std::size_t>(n) < sizeof buf) {
                    drained = true;
                    return true;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                end();
                return false;
            }
            drained = true;
            return true;
        }
        return true;
    }
    // The connection is over for this side too: the hot-plug descriptor tells of it even when
    // the far end is still there (a report half sent), and nothing more is read or written.
    void end() {
        if (!ended) ::shutdown(fd, SHUT_RDWR);
        ended = true;
    }
};

namespace {

class SocketDevice final : public HidDevice {
  public:
    explicit SocketDevice(std::shared_ptr<SocketHidBackend::Connection> c) : c_(std::move(c)) {}
    bool attributes(std::uint16_t& vendorId, std::uint16_t& productId) override {
        vendorId = usb::kVendorId;
        productId = c_->productId;
        return !c_->ended;
    }
    bool readReport(std::uint8_t* report) override {
        constexpr auto kSize = static_cast<std::size_t>(kReportSize);
        // The socket is read only when the reports read before are used up: one call takes
        // every report that has arrived. Reports that came before the end are still handed over.
        bool filled = false;
        if (c_->held() < kSize && !c_->ended) {
            c_->fill();
            filled = true;
        }
        lastRead_ = false;
        if (c_->held() < kSize) return false;
        std::memcpy(report, c_->in.data() + c_->taken, kSize);
        c_->taken += kSize;
        // Known only when this very read looked at the socket: reports held from an earlier
        // one may have had others arrive behind them since.
        lastRead_ = c_->held() < kSize && ((filled && c_->drained) || c_->ended);
        return true;
    }
    bool lastReportRead() const override { return lastRead_; }
    ~SocketDevice() override { flushWrites(); }
    // Held until flushWrites(): the reports a turn of the event loop writes go out together.
    bool writeReport(const std::uint8_t* report) override {
        if (c_->ended) return false;
        if (out_.size() >= kMaxHeld) flushWrites();
        if (c_->ended) return false;
        out_.insert(out_.end(), report, report + kReportSize);
        return true;
    }
    void flushWrites() override {
        std::size_t done = 0;
        while (!c_->ended && done < out_.size()) {
            const ssize_t n =
                ::send(c_->fd, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The far end reads nothing: the reports not sent are lost as HID writes
                // would be, and the protocol's retry takes over. The GUI thread never waits on
                // it. Part of a report sent would leave the stream out of step: that
                // connection ends.
                if (done % kReportSize != 0) c_->end();
                break;
            } else {
                c_->end();
            }
        }
        out_.clear();
    }
    int readableDescriptor() const override { return c_->ended ? -1 : c_->fd; }
    bool reportsHeld() const override {
        return c_->held() >= static_cast<std::size_t>(kReportSize);
    }

  private:
    static constexpr std::size_t kMaxHeld = 64 * kReportSize;
    std::shared_ptr<SocketHidBackend::Connection> c_;
    bool lastRead_ = false;
    std::vector<std::uint8_t> out_;  // reports written, not yet sent
};

}  // namespace

SocketHidBackend::SocketHidBackend() : watch_(::epoll_create1(EPOLL_CLOEXEC)) {}

SocketHidBackend::~SocketHidBackend() {
    for (const Listener& l : listeners_) {
        ::close(l.fd);
        ::unlink(l.path.c_str());
    }
    if (watch_ >= 0) ::close(watch_);
}

bool SocketHidBackend::listen(const std::string& socketPath, std::uint16_t productId,
                              std::string& error) {
    sockaddr_un addr{};
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        error = "socket path too long or empty";
        return false;
    }
    if (watch_ < 0) {
        error = std::string("no descriptor to watch the socket with: ") + std::strerror(errno);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    ::unlink(socketPath.c_str());
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &e) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    listeners_.push_back({socketPath, productId, fd});
    return true;
}

void SocketHidBackend::poll(const std::function<void(const HotplugEvent&)>& sink) {
    // What the descriptor told of is taken up below: the listeners are asked for
    // connections, and a connection whose far end went is read to its end.
    if (watch_ >= 0) {
        epoll_event events[16];
        for (;;) {
            const int n = ::epoll_wait(watch_, events, 16, 0);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                for (const auto& c : connections_)
                    if (c->fd == fd && !c->ended) {
                        c->fill(SIZE_MAX);  // the far end sent all it will: none of it is lost
                        c->end();
                    }
            }
            if (n < 16) break;
        }
    }
    for (Listener& l : listeners_) {
        while (!l.resting) {
            const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
            if (fd < 0) {
                // Out of descriptors or memory, the connection still waiting: the listener is
                // not watched until the next tick (pollUnwatched), or its descriptor would
                // wake the window at once, again and again.
                if (errno != EAGAIN && errno != EWOULDBLOCK &&
                    ::epoll_ctl(watch_, EPOLL_CTL_DEL, l.fd, nullptr) == 0)
                    l.resting = true;
                break;
            }
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->productId = l.productId;
            c->name = "socket:" + l.path + "#" + std::to_string(l.next++);
            // Only its end is watched here; its reports are its device's.
            epoll_event e{};
            e.events = EPOLLRDHUP;
            e.data.fd = fd;
            if (::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &e) != 0) {
                // Without a watch its end would go unnoticed: not taken as a machine.
                continue;  // the connection closes with `c`
            }
            connections_.push_back(c);
            sink({HotplugEvent::Kind::Arrival, c->name});
        }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = **it;
        if (c.ended) {
            ::epoll_ctl(watch_, EPOLL_CTL_DEL, c.fd, nullptr);
            sink({HotplugEvent::Kind::Removal, c.name});
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void SocketHidBackend::pollUnwatched(const std::function<void(const HotplugEvent&)>&) {
    for (Listener& l : listeners_) {
        if (!l.resting) continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = l.fd;
        if (::epoll_ctl(watch_, EPOLL_CTL_ADD, l.fd, &e) == 0) l.resting = false;
    }
}

std::vector<HidInterfaceInfo> SocketHidBackend::enumerate() {
    std::vector<HidInterfaceInfo> out;
    for (const auto& c : connections_)
        if (!c->ended) out.push_back({c->name, usb::kVendorId, c->productId});
    return out;
}

std::unique_ptr<HidDevice> SocketHidBackend::open(const std::string& path) {
    for (const auto& c : connections_)
        if (c->name == path && !c->ended) return std::make_unique<SocketDevice>(c);
    return nullptr;
}

CompositeHidBackend::~CompositeHidBackend() {
    if (watch_ >= 0) ::close(watch_);
}

void CompositeHidBackend::add(HidBackend* backend, HotplugSource* hotplug) {
    backends_.push_back(backend);
    if (hotplug == nullptr) return;
    sources_.push_back(hotplug);
    const int fd = hotplug->fileDescriptor();
    if (fd < 0 || unwatchable_) return;
    if (watch_ < 0) watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (watch_ < 0 || ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &e) != 0) {
        // Not to be watched: every source is then asked at every tick, as before any was.
        if (watch_ >= 0) ::close(watch_);
        watch_ = -1;
        unwatchable_ = true;
    }
}

std::vector<HidInterfaceInfo> CompositeHidBackend::enumerate() {
    std::vector<HidInterfaceInfo> out;
    for (HidBackend* b : backends_) {
        auto part = b->enumerate();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::unique_ptr<HidDevice> CompositeHidBackend::open(const std::string& path) {
    for (HidBackend* b : backends_)
        if (auto d = b->open(path)) return d;
    return nullptr;
}

void CompositeHidBackend::poll(const std::function<void(const HotplugEvent&)>& sink) {
    for (HotplugSource* s : sources_)
        s->poll(sink);
}

void CompositeHidBackend::pollUnwatched(const std::function<void(const HotplugEvent&)>& sink) {
    if (watch_ < 0) {
        poll(sink);
        return;
    }
    for (HotplugSource* s : sources_)
        s->pollUnwatched(sink);
}

}  // namespace mx40d
