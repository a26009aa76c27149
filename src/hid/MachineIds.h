#pragma once

#include <array>
#include <cstdint>

// The USB identifiers of the machines this monitor serves, declared once for the host, the
// simulated machines and the tools: one vendor, two products, always tried in this order.
namespace mx40d::usb {

constexpr std::uint16_t kVendorId = 0x2509;
constexpr std::uint16_t kProductDuplicator = 0x2001;
constexpr std::uint16_t kProductEraser = 0x2002;
constexpr std::array<std::uint16_t, 2> kProductIds{kProductDuplicator, kProductEraser};

}  // namespace mx40d::usb
