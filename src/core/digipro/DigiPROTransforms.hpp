#pragma once

#include <span>

// The discrete Fourier transforms of the DigiPRO encoder. Every addition and
// multiplication happens in a fixed order, and each twiddle factor comes from
// one sincos call, so that the encoder gives the same bytes on every machine
// (the build forbids fused multiply-add and fast-math).
//
// A complex sequence is two lists of equal length, real and imaginary parts
// (std::invalid_argument otherwise); an empty one is left as it is. The forward transform computes X[k] = sum x[j] e^(-2 pi i jk/n);
// the inverse computes (1/n) sum X[j] e^(+2 pi i jk/n).
namespace q7::DigiPROTransforms {

// Either direction for any length: radix 2 for powers of two, else Bluestein.
void fftInPlace(std::span<double> real, std::span<double> imaginary, bool inverse);

// Either direction for a power-of-two length (std::invalid_argument for any
// other); the inverse divides by n in its first stage.
void radixTwoFFTInPlace(std::span<double> real, std::span<double> imaginary, bool inverse);

// The forward transform of any length n >= 1 through power-of-two transforms
// of the smallest power of two >= 2n - 1 points.
void bluesteinForward(std::span<double> real, std::span<double> imaginary);

} // namespace q7::DigiPROTransforms
