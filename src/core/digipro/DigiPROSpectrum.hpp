#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The spectral steps of the DigiPRO encoder between the transform of the
// source and the resynthesis: every source length is brought onto 1,024
// bins, band-limited and normalised by the peak of its 1,024-point cycle.
// Spectra are two lists of equal length, real and imaginary parts.
namespace q7::DigiPROSpectrum {

inline constexpr std::size_t binCount = 1024;
// The peak of a normalised cycle before the harmonic weights; equal to the
// last entry of the coefficient table.
inline constexpr double peakScale = 9.14025;

// Brings the n-bin spectrum of an n-sample cycle onto 1,024 bins: the lowest
// floor(n/2) bins (at most 512) keep their place, the highest as many move to
// the top end, the rest becomes 0 (for n up to 1,023) or is dropped (above
// 1,024). For an odd n the middle bin floor(n/2) is dropped and its mirror
// bin moves to the top.
void remapOntoBins(std::vector<double>& real, std::vector<double>& imaginary);

// Fades bins 351 to 511 and their mirrors 673 to 513 with a squared linear
// ramp from 1 down to (2/162)^2, and clears bin 512.
void taper(std::span<double> real, std::span<double> imaginary);

// Divides every bin by peakScale times the largest absolute sample of the
// 1,024-point inverse transform, or by peakScale alone when that peak is
// below 2^-16 (a near-silent cycle).
void normalizeByPeak(std::span<double> real, std::span<double> imaginary);

} // namespace q7::DigiPROSpectrum
