#pragma once

#include <cstdint>
#include <string>

// The simulated machines' own random numbers: seeded, so every run of a test sees the same
// drives, failures and faults.
namespace mx40d::sim {

inline std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A number from [0, 1).
inline double unitDraw(std::uint64_t& state) {
    return static_cast<double>(splitMix(state) >> 11) * (1.0 / 9007199254740992.0);
}

inline std::uint64_t hashText(const std::string& s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace mx40d::sim
