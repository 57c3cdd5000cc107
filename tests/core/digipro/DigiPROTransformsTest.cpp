/*
 * Checks the in-place Fourier transforms against a direct long-double evaluation of the
 * transform's definition, in both directions and over power-of-two and other lengths. Seeded
 * random sequences feed both sides, and largestDifference measures the worst absolute gap over the
 * real and imaginary parts. Further tests compare Bluestein with radix-two on powers of two,
 * expect an impulse to transform exactly, round-trip forward and inverse, and check which input
 * lengths are refused. The inverse, as tested here, divides by n.
 */
#include "core/digipro/DigiPROTransforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace q7 {
namespace {

using DigiPROTransforms::bluesteinForward;
using DigiPROTransforms::fftInPlace;
using DigiPROTransforms::radixTwoFFTInPlace;

// Real and imaginary parts are kept as two vectors because the transforms take them that way.
struct Sequence {
    std::vector<double> real;
    std::vector<double> imaginary;
};

Sequence randomSequence(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Sequence x{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing a 32-bit draw by 2^32 gives [0, 1), and subtracting 0.5 puts every part in
        // [-0.5, 0.5).
        x.real[i] = static_cast<double>(generator()) / 4294967296.0 - 0.5;
        x.imaginary[i] = static_cast<double>(generator()) / 4294967296.0 - 0.5;
    }
    return x;
}

// The transform straight from its definition, in long double with the
// angle reduced exactly.
Sequence naiveDFT(const Sequence& x, bool inverse) {
    const std::size_t n = x.real.size();
    const long double sign = inverse ? 1.0L : -1.0L;
    std::vector<long double> cosines(n), sines(n);
    for (std::size_t r = 0; r < n; ++r) {
        const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(r) /
                                  static_cast<long double>(n);
        cosines[r] = std::cos(angle);
        sines[r] = std::sin(angle);
    }
    Sequence out{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps every angle inside one turn, so only the n table
            // entries are used: for n = 5, j = 3 and k = 4 give r = 2 instead of 12.
            const std::size_t r = (j * k) % n;
            re += x.real[j] * cosines[r] - x.imaginary[j] * sines[r];
            im += x.real[j] * sines[r] + x.imaginary[j] * cosines[r];
        }
        // Only the inverse is divided by n, the convention fftInPlace is expected to follow.
        const long double scale = inverse ? 1.0L / static_cast<long double>(n) : 1.0L;
        out.real[k] = static_cast<double>(re * scale);
        out.imaginary[k] = static_cast<double>(im * scale);
    }
    return out;
}

// Returns 0 for empty sequences; b must be at least as long as a.
double largestDifference(const Sequence& a, const Sequence& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.real.size(); ++i) {
        worst = std::max({worst, std::fabs(a.real[i] - b.real[i]), std::fabs(a.imaginary[i] - b.imaginary[i])});
    }
    return worst;
}

class DigiPROTransformsAgainstDFT : public testing::TestWithParam<std::size_t> {};

TEST_P(DigiPROTransformsAgainstDFT, BothDirectionsMatchTheDefinition) {
    const std::size_t n = GetParam();
    // Seeding with n gives each length its own fixed input.
    const Sequence x = randomSequence(n, static_cast<std::uint32_t>(n));
    for (const bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        Sequence y = x;
        fftInPlace(y.real, y.imaginary, inverse);
        // Values are sums of n terms below 1; rounding grows with log n and,
        // through Bluestein's chirp angles, with n.
        const double tolerance = 1e-12 * static_cast<double>(n) * (inverse ? 1.0 / static_cast<double>(n) : 1.0) + 1e-13;
        // For n = 2048 the forward bound is about 2.05e-9, while the inverse's division by n
        // leaves 1.1e-12 at every length.
        EXPECT_LT(largestDifference(y, naiveDFT(x, inverse)), tolerance);
    }
}

// Lengths 3, 5 and 700 are not powers of two; they sit next to 1, 2, 4, 8, 1024 and 2048.
INSTANTIATE_TEST_SUITE_P(Lengths, DigiPROTransformsAgainstDFT, testing::Values(1, 2, 3, 4, 5, 8, 700, 1024, 2048));

TEST(DigiPROTransforms, BluesteinAgreesWithRadixTwoOnPowersOfTwo) {
    for (const std::size_t n : {1u, 2u, 16u, 512u}) {
        SCOPED_TRACE(n);
        Sequence a = randomSequence(n, 99);
        Sequence b = a;
        bluesteinForward(a.real, a.imaginary);
        radixTwoFFTInPlace(b.real, b.imaginary, false);
        // For n = 512 the bound is 5.13e-11.
        EXPECT_LT(largestDifference(a, b), 1e-13 * static_cast<double>(n) + 1e-13);
    }
}

TEST(DigiPROTransforms, ImpulseOfLengthEightIsExactlyFlat) {
    for (const bool inverse : {false, true}) {
        std::vector<double> re(8, 0.0), im(8, 0.0);
        // A unit impulse at sample 0 has the flat spectrum 1 in every bin, and 1/8 = 0.125 after
        // the inverse's division is exact in binary, so exact equality is expected.
        re[0] = 1.0;
        radixTwoFFTInPlace(re, im, inverse);
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(re[k], inverse ? 0.125 : 1.0) << k;
            EXPECT_EQ(im[k], 0.0) << k;
        }
    }
}

TEST(DigiPROTransforms, InverseUndoesForward) {
    // 1000 is not a power of two.
    const Sequence x = randomSequence(1000, 5);
    Sequence y = x;
    fftInPlace(y.real, y.imaginary, false);
    fftInPlace(y.real, y.imaginary, true);
    EXPECT_LT(largestDifference(x, y), 1e-12);
}

TEST(DigiPROTransforms, RefusesMismatchedOrWrongLengths) {
    std::vector<double> re(6), im(6), shorter(5);
    EXPECT_THROW(fftInPlace(re, shorter, false), std::invalid_argument);
    // Six is not a power of two, so the radix-two routine refuses it, while fftInPlace refuses
    // parts of different lengths.
    EXPECT_THROW(radixTwoFFTInPlace(re, im, false), std::invalid_argument);
    std::vector<double> none;
    // An empty sequence is accepted, even with the same vector passed as both parts.
    EXPECT_NO_THROW(fftInPlace(none, none, true));
}

} // namespace
} // namespace q7
