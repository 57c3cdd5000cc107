/*
 * Implements the spectral steps of the encoder on separate real and imaginary vectors.
 * remapOntoBins produces the 1,024-bin layout that taper relies on, since taper indexes fixed bins
 * up to 673 without checking sizes. normalizeByPeak measures the cycle through an inverse
 * transform of a copy.
 */
#include "core/digipro/DigiPROSpectrum.hpp"

#include "core/digipro/DigiPROTransforms.hpp"

#include <algorithm>
#include <cmath>

namespace q7::DigiPROSpectrum {
namespace {

constexpr std::size_t half = binCount / 2;
constexpr std::size_t taperStart = 351;
// The double nearest -1/162: the ramp reaches 2/162 at bin 511.
constexpr double taperSlope = -0.006172839506172839;
constexpr double silentPeak = 0.0000152587890625; // 2^-16

} // namespace

void remapOntoBins(std::vector<double>& real, std::vector<double>& imaginary) {
    const std::size_t n = real.size();
    // For n = 6, moved is 3: bins 3 to 5 are copied to 1,021 to 1,023, then bins 3 to 1,020 are
    // zeroed. For n = 2,048, bins 1,536 to 2,047 land on 512 to 1,023.
    const std::size_t moved = n >= binCount ? half : n / 2;
    // The moved bins' values from before the move: for n < 1,024 the source
    // and target ranges can overlap.
    const std::vector<double> topReal(real.end() - static_cast<std::ptrdiff_t>(moved), real.end());
    const std::vector<double> topImaginary(imaginary.end() - static_cast<std::ptrdiff_t>(moved), imaginary.end());

    real.resize(std::max(n, binCount), 0.0);
    imaginary.resize(std::max(n, binCount), 0.0);
    // The copy comes after growing to at least 1,024 entries, so the target range exists, and
    // before the final shrink, which drops everything past bin 1,023.
    std::copy(topReal.begin(), topReal.end(), real.begin() + static_cast<std::ptrdiff_t>(binCount - moved));
    std::copy(topImaginary.begin(), topImaginary.end(),
              imaginary.begin() + static_cast<std::ptrdiff_t>(binCount - moved));
    if (n < binCount) {
        for (std::size_t k = n / 2; k <= binCount - 1 - n / 2; ++k) {
            real[k] = 0.0;
            imaginary[k] = 0.0;
        }
    }
    real.resize(binCount);
    imaginary.resize(binCount);
}

void taper(std::span<double> real, std::span<double> imaginary) {
    for (std::size_t k = taperStart; k < half; ++k) {
        // At k = 351 the ramp is 1; at k = 511 it is 1 - 160/162 = 2/162, so the gain is
        // (2/162)^2.
        const double ramp = (static_cast<double>(k) + -static_cast<double>(taperStart)) * taperSlope + 1.0;
        const double gain = ramp * ramp;
        real[k] *= gain;
        imaginary[k] *= gain;
        // binCount - k runs from 673 down to 513, the mirror of k, so both halves fade alike.
        real[binCount - k] *= gain;
        imaginary[binCount - k] *= gain;
    }
    real[half] = 0.0;
    imaginary[half] = 0.0;
}

void normalizeByPeak(std::span<double> real, std::span<double> imaginary) {
    std::vector<double> cycleReal(real.begin(), real.end());
    std::vector<double> cycleImaginary(imaginary.begin(), imaginary.end());
    // A copy is transformed because only the cycle's peak is needed; the spectrum itself stays in
    // the frequency domain.
    DigiPROTransforms::fftInPlace(cycleReal, cycleImaginary, true);
    double peak = 0.0;
    for (const double v : cycleReal) {
        peak = std::max(peak, std::fabs(v));
    }
    // Dividing by peakScale * peak leaves the cycle's largest magnitude at 1/peakScale. A
    // near-silent or all-zero cycle is divided by peakScale alone, so it is neither raised to full
    // scale nor divided by zero.
    const double scale = peak < silentPeak ? peakScale : peakScale * peak;
    for (std::size_t k = 0; k < real.size(); ++k) {
        real[k] = real[k] / scale;
        imaginary[k] = imaginary[k] / scale;
    }
}

} // namespace q7::DigiPROSpectrum
