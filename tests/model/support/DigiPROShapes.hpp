#pragma once

// The sample shapes that DigiPRO waveforms in tests and fuzz targets are
// made of, 256 samples each: a ramp, a square, noise and silence (whose
// pieces, cut alike, are all equal).

#include <cstdint>
#include <vector>

namespace q7::testing::DigiPROShapes {

inline constexpr std::size_t sampleCount = 256;

inline std::vector<std::int32_t> ramp() {
    std::vector<std::int32_t> samples(sampleCount);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        samples[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) - 128) << 24);
    }
    return samples;
}

inline std::vector<std::int32_t> square() {
    std::vector<std::int32_t> samples(sampleCount);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        samples[i] = i < sampleCount / 2 ? 0x40000000 : -0x40000000;
    }
    return samples;
}

// A linear congruential sequence from the seed, the same on every platform.
inline std::vector<std::int32_t> noise(std::uint32_t seed) {
    std::vector<std::int32_t> samples(sampleCount);
    for (std::int32_t& sample : samples) {
        seed = seed * 1'103'515'245u + 12'345u;
        sample = static_cast<std::int32_t>(seed);
    }
    return samples;
}

inline std::vector<std::int32_t> silence() {
    return std::vector<std::int32_t>(sampleCount, 0);
}

// The four, in that order.
inline std::vector<std::vector<std::int32_t>> all(std::uint32_t noiseSeed) {
    return {ramp(), square(), noise(noiseSeed), silence()};
}

} // namespace q7::testing::DigiPROShapes
