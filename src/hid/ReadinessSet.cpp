/*
 * Keeps an epoll set of descriptors for the event loop, tagging each descriptor with a caller's
 * key instead of its number. follow() brings the set into line with the current member list.
 * pause() takes one member out until resume() puts back every paused member that is still listed.
 * ready() reports the keys of readable members without waiting.
 */
#include "hid/ReadinessSet.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace mx40d {

ReadinessSet::ReadinessSet() : set_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (set_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

ReadinessSet::~ReadinessSet() {
    ::close(set_);
}

bool ReadinessSet::waitOn(const Member& m) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = m.key;
    // The key is stored in data.fd, so ready() returns keys rather than descriptors.
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, m.fd, &e) == 0) return true;
    // Already there (the same descriptor number kept by a member that came again): its key
    // is brought up to date.
    return errno == EEXIST && ::epoll_ctl(set_, EPOLL_CTL_MOD, m.fd, &e) == 0;
}

void ReadinessSet::stopWaitingOn(const Member& m) {
    // A descriptor already closed has left the set by itself.
    ::epoll_ctl(set_, EPOLL_CTL_DEL, m.fd, nullptr);
}

bool ReadinessSet::isPaused(int key) const {
    return std::find(paused_.begin(), paused_.end(), key) != paused_.end();
}

// Unchanged members are not touched. Paused members are already out of epoll, so they get no
// removal, and one that stays listed stays paused.
void ReadinessSet::follow(const std::vector<Member>& members) {
    if (members == members_) return;
    for (const Member& m : members_)
        if (std::find(members.begin(), members.end(), m) == members.end() && !isPaused(m.key))
            stopWaitingOn(m);
    std::vector<int> stillPaused;
    for (const Member& m : members) {
        const bool had = std::find(members_.begin(), members_.end(), m) != members_.end();
        if (had && isPaused(m.key)) {
            stillPaused.push_back(m.key);
            continue;
        }
        if (!had) waitOn(m);
    }
    paused_.swap(stillPaused);
    members_ = members;
}

std::vector<int> ReadinessSet::ready() {
    std::vector<int> keys;
    epoll_event events[32];
    // A zero timeout never blocks, and at most 32 keys come back per call. On error n is -1 and
    // the list is empty.
    const int n = ::epoll_wait(set_, events, 32, 0);
    for (int i = 0; i < n; ++i)
        keys.push_back(events[i].data.fd);
    return keys;
}

void ReadinessSet::pause(int key) {
    if (isPaused(key)) return;
    const auto it = std::find_if(members_.begin(), members_.end(),
                                 [key](const Member& m) { return m.key == key; });
    // A key that is not a member is ignored.
    if (it == members_.end()) return;
    stopWaitingOn(*it);
    paused_.push_back(key);
}

void ReadinessSet::resume() {
    for (int key : paused_) {
        const auto it = std::find_if(members_.begin(), members_.end(),
                                     [key](const Member& m) { return m.key == key; });
        if (it != members_.end()) waitOn(*it);
    }
    paused_.clear();
}

}  // namespace mx40d
