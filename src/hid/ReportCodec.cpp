/*
 * Builds one report from its slice of a message, and reads a report's header back with its data
 * pointing into the report, not copied.
 */
#include "hid/ReportCodec.h"

#include <algorithm>
#include <cstring>

namespace mx40d::hidreport {

Report cut(const std::uint8_t* message, int length, int index, std::uint8_t kind) {
    Report r{};
    const int count = reportCount(length);
    // For example, at length 130 the count is 3: reports 1 and 2 carry 60 bytes and report 3
    // carries 130 % 60 = 10. At length 120 report 3 carries 0 bytes and nothing is copied into it.
    const int n = index < count ? kPayloadMax : std::max(length, 0) % kPayloadMax;
    r[kKind] = kind;
    r[kCount] = static_cast<std::uint8_t>(count);
    r[kIndex] = static_cast<std::uint8_t>(index);
    r[kLength] = static_cast<std::uint8_t>(n);
    if (n > 0)
        std::memcpy(r.data() + kPayload, message + (index - 1) * kPayloadMax,
                    static_cast<std::size_t>(n));
    return r;
}

Piece read(const std::uint8_t* report) {
    Piece p;
    p.kind = report[kKind];
    p.count = report[kCount];
    p.index = report[kIndex];
    p.length = report[kLength];
    p.data = report + kPayload;
    return p;
}

}  // namespace mx40d::hidreport
