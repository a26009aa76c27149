// Machines' descriptors waited on as one: which are readable, paused ones left out, members
// coming and going.
#include "hid/ReadinessSet.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace mx40d {
namespace {

struct Pair {
    int near = -1, far = -1;
    Pair() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            near = sv[0];
            far = sv[1];
        }
    }
    ~Pair() {
        if (near >= 0) ::close(near);
        if (far >= 0) ::close(far);
    }
    void send() const { ASSERT_EQ(::write(far, "r", 1), 1); }
    void take() const {
        char c;
        ASSERT_EQ(::read(near, &c, 1), 1);
    }
};

std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

bool readable(const ReadinessSet& set) {
    pollfd p{set.descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(ReadinessSet, TellsWhichMembersAreReadable) {
    ReadinessSet set;
    std::array<Pair, 3> links;
    set.follow({{links[0].near, 0}, {links[1].near, 1}, {links[2].near, 2}});
    EXPECT_FALSE(readable(set));
    EXPECT_TRUE(set.ready().empty());
    links[0].send();
    links[2].send();
    EXPECT_TRUE(readable(set));
    EXPECT_EQ(sorted(set.ready()), (std::vector<int>{0, 2}));
    // Level-triggered: a member stays readable until its reports are taken.
    EXPECT_EQ(sorted(set.ready()), (std::vector<int>{0, 2}));
    links[0].take();
    EXPECT_EQ(set.ready(), (std::vector<int>{2}));

    // A paused member is left out until resumed, and the set does not stay readable for it.
    set.pause(2);
    EXPECT_TRUE(set.paused());
    EXPECT_FALSE(readable(set));
    EXPECT_TRUE(set.ready().empty());
    // It keeps its pause while the members change around it.
    set.follow({{links[1].near, 1}, {links[2].near, 2}});
    EXPECT_TRUE(set.ready().empty());
    set.resume();
    EXPECT_FALSE(set.paused());
    EXPECT_EQ(set.ready(), (std::vector<int>{2}));
    links[2].take();

    // A member that leaves is no longer told of; one that joins is.
    links[0].send();
    EXPECT_TRUE(set.ready().empty());
    set.follow({{links[0].near, 5}});
    EXPECT_EQ(set.ready(), (std::vector<int>{5}));
    links[1].send();
    EXPECT_EQ(set.ready(), (std::vector<int>{5}));
    // The same descriptor under another key (a machine come again on the same number).
    set.follow({{links[0].near, 7}});
    EXPECT_EQ(set.ready(), (std::vector<int>{7}));
    // A paused member that leaves and a new one on its key: the new one is waited on.
    set.pause(7);
    set.follow({{links[1].near, 7}});
    EXPECT_FALSE(set.paused());
    EXPECT_EQ(set.ready(), (std::vector<int>{7}));
    set.follow({});
    EXPECT_FALSE(readable(set));
}

// A link closed and another opened on the same descriptor number, with no look at the set in
// between: the new file is waited on.
TEST(ReadinessSet, ADescriptorNumberComeBackForAnotherFileIsWaitedOn) {
    ReadinessSet set;
    auto first = std::make_unique<Pair>();
    const int number = first->near;
    set.follow({{number, 3, 1}});
    first.reset();
    Pair second;
    ASSERT_EQ(second.near, number) << "the system gave another number";
    set.follow({{second.near, 3, 2}});
    second.send();
    EXPECT_EQ(set.ready(), (std::vector<int>{3}));
}

TEST(ReadinessSet, AClosedDescriptorLeavesBySelf) {
    ReadinessSet set;
    Pair kept;
    auto gone = std::make_unique<Pair>();
    set.follow({{gone->near, 0}, {kept.near, 1}});
    gone->send();
    gone.reset();  // both ends closed before the set is told
    kept.send();
    EXPECT_EQ(set.ready(), (std::vector<int>{1}));
    set.follow({{kept.near, 1}});
    EXPECT_EQ(set.ready(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace mx40d
