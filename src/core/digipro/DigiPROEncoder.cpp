#include "core/digipro/DigiPROEncoder.hpp"

#include "core/digipro/DigiPROCoefficientTable.hpp"
#include "core/digipro/DigiPROPacking.hpp"
#include "core/digipro/DigiPROSpectrum.hpp"
#include "core/digipro/DigiPROTransforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace q7::DigiPROEncoder {
namespace {

constexpr std::size_t binCount = DigiPROSpectrum::binCount;
constexpr std::size_t levelCount = 9;
// The nine cycles, 1,024 down to 4 samples, one after another.
constexpr std::size_t cycleSampleCount = 2044;
// Value triples per payload row: two full-band samples and one half-band sample.
constexpr std::size_t rowCount = 1022;
constexpr std::size_t halfBandRowCount = 1020;

constexpr std::size_t levelSize(std::size_t level) { return binCount >> level; }
// Harmonic k of a level reads coefficient k * step.
constexpr std::size_t levelStep(std::size_t level) { return std::size_t{2} << level; }
constexpr std::size_t levelOffset(std::size_t level) {
    std::size_t offset = 0;
    for (std::size_t l = 0; l < level; ++l) {
        offset += levelSize(l);
    }
    return offset;
}
static_assert(levelOffset(levelCount) == cycleSampleCount);
static_assert(rowCount * 6 == rawPayloadByteCount);

void validate(std::size_t sampleCount, int position) {
    if (sampleCount < 1) {
        throw DigiPROEncodingError::emptySample();
    }
    if (sampleCount > maximumSampleCount) {
        throw DigiPROEncodingError::tooManySamples(static_cast<std::int64_t>(sampleCount),
                                                   static_cast<std::int64_t>(maximumSampleCount));
    }
    if (position < 0 || position >= positionCount) {
        throw DigiPROEncodingError::invalidPosition(position);
    }
}

struct Spectrum {
    std::vector<double> real;
    std::vector<double> imaginary;
};

// The normalised, band-limited 1,024-bin spectrum of the samples as one cycle.
Spectrum normalisedSpectrum(std::span<const std::int32_t> samples) {
    const std::size_t n = samples.size();
    Spectrum x{std::vector<double>(n), std::vector<double>(n, 0.0)};
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x.real[i] = static_cast<double>(samples[i]) * 0x1p-31;
        sum += x.real[i];
    }
    const double mean = sum / static_cast<double>(n);
    for (double& v : x.real) {
        v -= mean;
    }
    DigiPROTransforms::fftInPlace(x.real, x.imaginary, false);
    DigiPROSpectrum::remapOntoBins(x.real, x.imaginary);
    DigiPROSpectrum::taper(x.real, x.imaginary);
    DigiPROSpectrum::normalizeByPeak(x.real, x.imaginary);
    return x;
}

// Resynthesises one level from the weighted harmonics 1 to harmonicLimit - 1
// (and the constant bin) into cycle[offset ...]. The factor 2 / step makes
// every size as loud as a 1,024-point inverse.
void synthesize(const Spectrum& y, std::size_t level, std::size_t harmonicLimit, std::vector<double>& cycle) {
    const std::size_t size = levelSize(level);
    const std::size_t step = levelStep(level);
    const auto& c = DigiPROCoefficientTable::values;
    std::vector<double> re(size, 0.0), im(size, 0.0);
    re[0] = y.real[0] * c[0];
    im[0] = y.imaginary[0] * c[0];
    for (std::size_t k = 1; k < harmonicLimit; ++k) {
        const double weight = c[k * step];
        re[k] = y.real[k] * weight;
        im[k] = y.imaginary[k] * weight;
        re[size - k] = y.real[binCount - k] * weight;
        im[size - k] = y.imaginary[binCount - k] * weight;
    }
    DigiPROTransforms::fftInPlace(re, im, true);
    const double factor = 2.0 / static_cast<double>(step);
    const std::size_t offset = levelOffset(level);
    for (std::size_t m = 0; m < size; ++m) {
        cycle[offset + m] = re[m] * factor;
    }
}

// A sample of a cycle as a 16-bit value: truncated toward zero and clamped;
// anything not finite becomes 0.
std::uint16_t cut(double v) {
    if (!std::isfinite(v)) {
        return 0;
    }
    const double t = std::clamp(std::trunc(v * 32767.0), -32768.0, 32767.0);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(t));
}

// The 6,132 payload bytes: per row, full-band samples 2m (U) and 2m + 1 (W)
// and half-band sample 1,024 + m (V), as U high, U low, V high, W high,
// W low, V low.
Bytes q7RawPayload(std::span<const std::int32_t> samples) {
    const Spectrum y = normalisedSpectrum(samples);
    std::vector<double> full(cycleSampleCount, 0.0);
    std::vector<double> halfBand(cycleSampleCount, 0.0);
    for (std::size_t level = 0; level < levelCount; ++level) {
        synthesize(y, level, levelSize(level) / 2, full);
        if (level >= 1) {
            synthesize(y, level, levelSize(level) / 4, halfBand);
        }
    }

    Bytes payload;
    payload.reserve(rawPayloadByteCount);
    for (std::size_t m = 0; m < rowCount; ++m) {
        const std::uint16_t u = cut(full[2 * m]);
        const std::uint16_t w = cut(full[2 * m + 1]);
        const std::uint16_t v = m < halfBandRowCount ? cut(halfBand[levelSize(0) + m]) : 0;
        for (const int byte : {u >> 8, u & 0xFF, v >> 8, w >> 8, w & 0xFF, v & 0xFF}) {
            payload.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return payload;
}

} // namespace

Bytes encode(std::span<const std::int32_t> monoPCM32, int position, const SPS1UWFileName& name) {
    validate(monoPCM32.size(), position);
    return frameDigiPROWaveform(position, name, q7RawPayload(monoPCM32));
}

Bytes encode(std::span<const std::int16_t> monoPCM16, int position, const SPS1UWFileName& name) {
    validate(monoPCM16.size(), position);
    std::vector<std::int32_t> widened(monoPCM16.size());
    for (std::size_t i = 0; i < monoPCM16.size(); ++i) {
        widened[i] = std::int32_t{monoPCM16[i]} * 65536;
    }
    return encode(widened, position, name);
}

Bytes encode(const AudioSample& sample, int position, const SPS1UWFileName& name, AudioChannelSelection channel) {
    validate(static_cast<std::size_t>(sample.frameCount()), position);
    return encode(sample.mono(channel), position, name);
}

} // namespace q7::DigiPROEncoder
