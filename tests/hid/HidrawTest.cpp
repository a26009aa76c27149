// The hidraw backend's device on a descriptor that keeps report boundaries as a hidraw node
// does (a sequenced-packet socket pair stands for the kernel's side), and the reading of the
// identifiers udev gives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "hid/HidrawBackend.h"

namespace mx40d {
namespace {

TEST(Hidraw, ReportsOneReadOneReportAndADescriptorToWaitOn) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    std::unique_ptr<HidDevice> d = hidraw::deviceOnDescriptor(pair[0], 0x2509, 0xA001);
    ASSERT_NE(d, nullptr);
    std::uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(d->attributes(vid, pid));
    EXPECT_EQ(vid, 0x2509);
    EXPECT_EQ(pid, 0xA001);
    EXPECT_EQ(d->readableDescriptor(), pair[0]);
    EXPECT_FALSE(d->reportsHeld());

    // Nothing waiting: no report, and the descriptor stays.
    std::array<std::uint8_t, HidDevice::kReportSize> r{};
    EXPECT_FALSE(d->readReport(r.data()));
    EXPECT_EQ(d->readableDescriptor(), pair[0]);

    // Two reports of 64 data bytes (the machine numbers none): each read takes one, behind
    // byte 0; a short one keeps its length and zeros behind it.
    std::array<std::uint8_t, 64> a{}, b{};
    a.fill(0x11);
    b.fill(0xFF);
    ASSERT_EQ(::write(pair[1], a.data(), a.size()), 64);
    ASSERT_EQ(::write(pair[1], b.data(), 10), 10);
    ASSERT_TRUE(d->readReport(r.data()));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0x11);
    EXPECT_EQ(r[64], 0x11);
    r.fill(0xAA);
    ASSERT_TRUE(d->readReport(r.data()));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[10], 0xFF);
    EXPECT_EQ(r[11], 0xAA);  // not written past what came
    // A device that numbers its reports: 65 bytes, its number first, are the layout as is.
    std::array<std::uint8_t, 65> numbered{};
    numbered.fill(0x22);
    numbered[0] = 3;
    ASSERT_EQ(::write(pair[1], numbered.data(), numbered.size()), 65);
    ASSERT_TRUE(d->readReport(r.data()));
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 0x22);
    EXPECT_EQ(r[64], 0x22);
    EXPECT_FALSE(d->readReport(r.data()));

    // A write is one report of 65 bytes, ID first.
    std::array<std::uint8_t, HidDevice::kReportSize> out{};
    out[1] = '#';
    ASSERT_TRUE(d->writeReport(out.data()));
    std::array<std::uint8_t, 128> got{};
    ASSERT_EQ(::read(pair[1], got.data(), got.size()), 65);
    EXPECT_EQ(got[1], '#');

    // The device gone: no more reports, no descriptor to wait on, and nothing to poll for.
    EXPECT_EQ(d->nextReportDueMs(), std::nullopt);
    ::close(pair[1]);
    EXPECT_FALSE(d->readReport(r.data()));
    EXPECT_EQ(d->readableDescriptor(), -1);
    EXPECT_EQ(d->nextReportDueMs(), HidDevice::kNoReportDue);
    EXPECT_FALSE(d->writeReport(out.data()));
    EXPECT_EQ(hidraw::deviceOnDescriptor(-1, 1, 2), nullptr);
}

TEST(Hidraw, IdentifiersAsUdevGivesThem) {
    const struct {
        const char* text;
        bool ok;
        std::uint16_t bus, vendor, product;
    } cases[] = {
        {"0003:00002509:0000A001", true, 3, 0x2509, 0xA001},
        {"0003:2509:a002", true, 3, 0x2509, 0xA002},
        {"0005:0000046D:0000B33A", true, 5, 0x046D, 0xB33A},
        {"0003:00012509:0000A001", false, 0, 0, 0},  // wider than 16 bits
        {"0003:00002509", false, 0, 0, 0},
        {"0003::0000A001", false, 0, 0, 0},
        {"0003:0000G509:0000A001", false, 0, 0, 0},
        {"0003:00002509:0000A001:", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"000000003:00002509:0000A001", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::optional<hidraw::HidId> id = hidraw::parseHidId(c.text);
        ASSERT_EQ(id.has_value(), c.ok) << c.text;
        if (!id) continue;
        EXPECT_EQ(id->bus, c.bus) << c.text;
        EXPECT_EQ(id->vendorId, c.vendor) << c.text;
        EXPECT_EQ(id->productId, c.product) << c.text;
    }
}

}  // namespace
}  // namespace mx40d
