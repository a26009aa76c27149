#pragma once

#include <cstdint>
#include <vector>

namespace mx40d {

// Many descriptors waited on as one (Linux: an epoll set, level-triggered): its own
// descriptor is readable while one of its members' is. The window's event loop then watches a
// single descriptor however many machines catch up on their logs, and takes every readable
// one in the same turn. Another system would wait on its handles here.
class ReadinessSet {
  public:
    struct Member {
        int fd;
        int key;
        // Which file the descriptor is: a member whose descriptor was closed and whose number
        // came back for another file is another member, and is waited on anew.
        std::uint64_t file = 0;
        bool operator==(const Member&) const = default;
    };

    // Throws std::system_error when the system gives no descriptor for it.
    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    int descriptor() const { return set_; }
    // The members from now on: those not listed leave, new ones join. A paused member that
    // stays keeps its pause.
    void follow(const std::vector<Member>& members);
    // The keys of the members readable now, paused ones left out.
    std::vector<int> ready();
    // Member `key` is not waited on until resume().
    void pause(int key);
    // Every paused member is waited on again.
    void resume();
    bool paused() const { return !paused_.empty(); }
    const std::vector<Member>& members() const { return members_; }

  private:
    bool waitOn(const Member& m);
    void stopWaitingOn(const Member& m);
    bool isPaused(int key) const;

    int set_ = -1;
    std::vector<Member> members_;
    std::vector<int> paused_;  // keys
};

}  // namespace mx40d
