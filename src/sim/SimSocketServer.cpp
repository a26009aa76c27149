/*
 * Runs simulated machines as clients of a monitor over Unix stream sockets, with one socket and
 * one SimMachine per Link. connect() builds the machine, then connects the socket and makes it
 * non-blocking. Each serve() polls every open socket once, waiting no longer than the earliest
 * report due. readFrom() passes each complete report to hostWrite and keeps a partial one for
 * later. sendDue() gathers due answers into the out buffer and flushes what the socket takes. A
 * link marked ended is skipped from then on, but it keeps its machine and descriptor until
 * destruction.
 */
#include "sim/SimSocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hid/HidBackend.h"

namespace mx40d::sim {

// Descriptors are closed only here; a link that ended still holds its fd until now.
SimSocketServer::~SimSocketServer() {
    for (auto& l : links_)
        if (l->fd >= 0) ::close(l->fd);
}

bool SimSocketServer::connect(const std::string& socketPath, const SimMachineConfig& config,
                              std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the copy below includes, so the path has
    // to be shorter than the field.
    if (socketPath.size() >= sizeof addr.sun_path) {
        error = "the socket path is too long";
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // The machine is made first: the monitor starts on it as soon as it connects.
    auto link = std::make_unique<Link>();
    link->machine = std::make_unique<SimMachine>(clock_, config);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        // On a failed socket or connect, the machine made above goes away with `link` and nothing
        // is added to links_.
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    link->fd = fd;
    links_.push_back(std::move(link));
    return true;
}

void SimSocketServer::readFrom(Link& link) {
    std::uint8_t buf[4096];
    // One recv per call, up to 4096 bytes; bytes still waiting keep the socket readable for the
    // next poll.
    const ssize_t n = ::recv(link.fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes means the monitor closed the connection. EAGAIN, EWOULDBLOCK and EINTR only mean
    // nothing came now, and the loop still runs over the bytes held from before.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        link.ended = true;
        return;
    }
    if (n > 0) link.in.insert(link.in.end(), buf, buf + n);
    std::size_t at = 0;
    // Example: 140 bytes held give two reports (bytes 0..64 and 65..129) and leave 10 bytes for
    // the next read.
    for (; link.in.size() - at >= static_cast<std::size_t>(HidDevice::kReportSize);
         at += HidDevice::kReportSize)
        link.machine->hostWrite(link.in.data() + at);
    link.in.erase(link.in.begin(), link.in.begin() + static_cast<std::ptrdiff_t>(at));
}

void SimSocketServer::sendDue(Link& link) {
    std::uint8_t report[HidDevice::kReportSize];
    // Reports are taken only when they are due by the clock and while fewer than kMaxUnsent bytes
    // wait, so a monitor that stops reading leaves the rest queued in its machine.
    while (!link.ended && link.out.size() < kMaxUnsent &&
           link.machine->nextReportDueMs() <= clock_.nowMs() && link.machine->hostRead(report))
        link.out.insert(link.out.end(), report, report + sizeof report);
    flush(link);
}

void SimSocketServer::flush(Link& link) {
    std::size_t done = 0;
    while (!link.ended && done < link.out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which ends the link, instead of a
        // SIGPIPE signal.
        const ssize_t n = ::send(link.fd, link.out.data() + done, link.out.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;  // the rest when the socket takes more
        } else {
            // This also covers a send that returned zero.
            link.ended = true;
        }
    }
    // Only the bytes sent are removed; the rest go first at the next flush.
    link.out.erase(link.out.begin(), link.out.begin() + static_cast<std::ptrdiff_t>(done));
}

int SimSocketServer::serve(int timeoutMs) {
    std::vector<pollfd> fds;
    std::int64_t due = HidDevice::kNoReportDue;
    for (auto& l : links_) {
        if (l->ended) continue;
        // POLLOUT is requested only while bytes wait; otherwise a writable socket would wake poll
        // at once every time.
        fds.push_back({l->fd, static_cast<short>(POLLIN | (l->out.empty() ? 0 : POLLOUT)), 0});
        due = std::min(due, l->machine->nextReportDueMs());
    }
    if (fds.empty()) return 0;
    const std::int64_t now = clock_.nowMs();
    int wait = timeoutMs;
    // With a report due, the wait is cut to the time left until it, clamped between 0 and
    // timeoutMs; e.g. due 1005, now 1000 and timeoutMs 50 give a 5 ms wait.
    if (due != HidDevice::kNoReportDue)
        wait = static_cast<int>(std::clamp<std::int64_t>(due - now, 0, timeoutMs));
    ::poll(fds.data(), fds.size(), wait);
    int open = 0;
    std::size_t k = 0;
    // Nothing sets ended between the two loops, so skipping the same links again keeps fds[k]
    // matched to its link.
    for (auto& l : links_) {
        if (l->ended) continue;
        if ((fds[k++].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readFrom(*l);
        // sendDue runs for every open link, readable or not, because answers become due with time
        // alone.
        sendDue(*l);
        open += l->ended ? 0 : 1;
    }
    return open;
}

SimCounters SimSocketServer::counters() const {
    SimCounters sum;
    // Ended links still add their counters.
    for (const auto& l : links_) {
        const SimCounters& c = l->machine->counters();
        sum.commands += c.commands;
        sum.answers += c.answers;
        sum.rejected += c.rejected;
        sum.faults += c.faults;
        sum.logRecordsSent += c.logRecordsSent;
    }
    return sum;
}

}  // namespace mx40d::sim
