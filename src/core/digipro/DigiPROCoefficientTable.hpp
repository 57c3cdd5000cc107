#pragma once

#include <array>
#include <cstddef>

namespace q7 {

// The weight of each harmonic when the DigiPRO encoder resynthesises a
// waveform: a slow and then steep rise that boosts the upper harmonics.
// Harmonic k of a level with step s reads entry k * s. Fixed data, strictly
// rising; the last entry is the encoder's peak-scale constant.
struct DigiPROCoefficientTable {
    static constexpr std::size_t entryCount = 1024;
    static const std::array<double, entryCount> values;
};

} // namespace q7
