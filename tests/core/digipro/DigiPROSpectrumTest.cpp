#include "core/digipro/DigiPROSpectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace q7 {
namespace {

// Source bin j holds j + 1 (imaginary -(j + 1)), so every target shows which
// source bin it came from, and 0 marks a cleared bin.
struct RemapCase {
    std::size_t n;
    std::function<double(int k)> sourceNumber; // 0 for a cleared bin
};

TEST(DigiPROSpectrum, RemapKeepsTheLowBinsAndMovesTheHighOnesToTheTop) {
    const RemapCase cases[] = {
        {1, [](int) { return 0.0; }},
        {5, // bin 2 is dropped, its mirror bin 3 moves to the top
         [](int k) { return k < 2 ? k + 1.0 : k >= 1022 ? k - 1022 + 4.0 : 0.0; }},
        {700, [](int k) { return k < 350 ? k + 1.0 : k >= 674 ? k - 674 + 351.0 : 0.0; }},
        // Source and target overlap: each target takes the source's earlier value.
        {1000, [](int k) { return k < 500 ? k + 1.0 : k >= 524 ? k - 524 + 501.0 : 0.0; }},
        {1023, [](int k) { return k < 511 ? k + 1.0 : k >= 513 ? k - 513 + 513.0 : 0.0; }},
        {1024, [](int k) { return k + 1.0; }},
        {2048, [](int k) { return k < 512 ? k + 1.0 : k - 512 + 1537.0; }},
        {16383, [](int k) { return k < 512 ? k + 1.0 : k - 512 + 16383 - 512 + 1.0; }},
    };
    for (const RemapCase& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<double> re(c.n), im(c.n);
        for (std::size_t j = 0; j < c.n; ++j) {
            re[j] = static_cast<double>(j + 1);
            im[j] = -static_cast<double>(j + 1);
        }
        DigiPROSpectrum::remapOntoBins(re, im);
        ASSERT_EQ(re.size(), 1024u);
        ASSERT_EQ(im.size(), 1024u);
        for (std::size_t k = 0; k < 1024; ++k) {
            ASSERT_EQ(re[k], c.sourceNumber(static_cast<int>(k))) << k;
            ASSERT_EQ(im[k], -c.sourceNumber(static_cast<int>(k))) << k;
        }
    }
}

TEST(DigiPROSpectrum, TaperFadesTheTopOfTheBandOnBothSides) {
    std::vector<double> re(1024, 1.0), im(1024, -1.0);
    DigiPROSpectrum::taper(re, im);
    const auto gain = [](double k) { return std::pow(1.0 - (k - 351.0) / 162.0, 2.0); };
    for (std::size_t k = 0; k < 1024; ++k) {
        const std::size_t low = k <= 512 ? k : 1024 - k;
        const double expected = low <= 351 ? 1.0 : low == 512 ? 0.0 : gain(static_cast<double>(low));
        ASSERT_NEAR(re[k], expected, 1e-15) << k;
        ASSERT_NEAR(im[k], -expected, 1e-15) << k;
    }
    EXPECT_NEAR(re[511], (2.0 / 162.0) * (2.0 / 162.0), 1e-17);
    EXPECT_EQ(re[350], 1.0);
    EXPECT_EQ(re[674], 1.0);
}

TEST(DigiPROSpectrum, NormalisesByTheCyclePeak) {
    // Bins 1 and 1023 of 512 * (1 -+ 1i): cos + sin, whose peak sqrt(2) falls on sample 128.
    std::vector<double> re(1024, 0.0), im(1024, 0.0);
    re[1] = 512.0;
    im[1] = -512.0;
    re[1023] = 512.0;
    im[1023] = 512.0;
    DigiPROSpectrum::normalizeByPeak(re, im);
    const double sampledPeak = std::sqrt(2.0);
    EXPECT_NEAR(re[1], 512.0 / (9.14025 * sampledPeak), 1e-9);
    EXPECT_NEAR(im[1023], 512.0 / (9.14025 * sampledPeak), 1e-9);
}

TEST(DigiPROSpectrum, NearSilentCyclesAreDividedByTheConstantAlone) {
    // A constant cycle of 2^-17, below the 2^-16 threshold.
    std::vector<double> re(1024, 0.0), im(1024, 0.0);
    re[0] = 1024.0 * 0x1p-17;
    DigiPROSpectrum::normalizeByPeak(re, im);
    EXPECT_EQ(re[0], 1024.0 * 0x1p-17 / 9.14025);
}

} // namespace
} // namespace q7
