/*
 * Computes discrete Fourier transforms with a fixed order of operations. fftInPlace sends
 * power-of-two lengths to radixTwoFFTInPlace and every other length to bluesteinForward, which
 * runs three radix-2 transforms on zero-padded buffers. The radix-2 path reorders the input by bit
 * reversal, then runs a span-1 stage that also applies the inverse's 1/n, a span-2 stage with
 * trivial twiddles, and the general stages from span 4 on. Inverses of other lengths reuse the
 * forward Bluestein transform by conjugating input and output.
 */
#include "core/digipro/DigiPROTransforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace q7::DigiPROTransforms {
namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Zero is not a power of two here; fftInPlace returns on an empty input before asking.
bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

void requireSameLength(std::span<double> real, std::span<double> imaginary) {
    if (real.size() != imaginary.size()) {
        throw std::invalid_argument("real and imaginary parts differ in length");
    }
}

struct Twiddle {
    double sine;
    double cosine;
};

Twiddle twiddle(double angle) {
    Twiddle t{};
    ::sincos(angle, &t.sine, &t.cosine);
    return t;
}

void bitReversePermute(std::span<double> re, std::span<double> im) {
    const std::size_t n = re.size();
    // j tracks the bit reversal of i: the while loop clears j's set bits from the top down and
    // then sets the first clear one, adding 1 in reversed order. For n = 8, i = 1 swaps with 4 and
    // i = 3 with 6. Indexes 0 and n - 1 are their own reversals and are skipped, and the i < j
    // test swaps each pair only once.
    std::size_t j = n / 2;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        std::size_t f = n / 2;
        while (f > 0 && j >= f) {
            j -= f;
            f /= 2;
        }
        j += f;
    }
}

// Butterflies of span 1; the inverse's division by n happens here only.
void firstStage(std::span<double> re, std::span<double> im, double factor) {
    // Needs an even length. The factor is 1/n for the inverse and 1 otherwise, applied once here
    // so the later stages need no scaling; for n = 8 every output is multiplied by 0.125.
    for (std::size_t k = 0; k < re.size(); k += 2) {
        const double ar = re[k], ai = im[k], br = re[k + 1], bi = im[k + 1];
        re[k] = (ar + br) * factor;
        im[k] = (ai + bi) * factor;
        re[k + 1] = (ar - br) * factor;
        im[k + 1] = (ai - bi) * factor;
    }
}

// Butterflies of span 2, whose twiddles are 1 and -i (forward) or +i (inverse).
void secondStage(std::span<double> re, std::span<double> im, bool inverse) {
    for (std::size_t k = 0; k < re.size(); k += 4) {
        const double x0r = re[k], x0i = im[k], x2r = re[k + 2], x2i = im[k + 2];
        re[k] = x0r + x2r;
        im[k] = x0i + x2i;
        re[k + 2] = x0r - x2r;
        im[k + 2] = x0i - x2i;

        const double ar = re[k + 1], ai = im[k + 1], br = re[k + 3], bi = im[k + 3];
        // Forward, b is multiplied by -i, giving (bi, -br); so a + (-i)b is (ar + bi, ai - br) and
        // goes to k + 1, while a - (-i)b goes to k + 3. The inverse uses +i, which swaps the two
        // results.
        const double sumR = ar + bi, sumI = ai - br;  // a - i b
        const double diffR = ar - bi, diffI = ai + br; // a + i b
        re[k + 1] = inverse ? diffR : sumR;
        im[k + 1] = inverse ? diffI : sumI;
        re[k + 3] = inverse ? sumR : diffR;
        im[k + 3] = inverse ? sumI : diffI;
    }
}

// Butterflies of span C for C = 4, 8, ..., n/2. Every block of a stage uses
// the same twiddles, so each angle is computed once per stage; they are taken
// a batch at a time, which needs no heap and keeps the blocks in order.
void laterStages(std::span<double> re, std::span<double> im, bool inverse) {
    constexpr std::size_t batchSize = 256;
    const std::size_t n = re.size();
    // sigma carries the exponent's sign, so twiddle j of span C is e^(i sigma j / (2C)): -2 pi
    // forward, +2 pi inverse.
    const double sigma = inverse ? twoPi : -twoPi;
    std::array<Twiddle, batchSize> twiddles;
    for (std::size_t span = 4; span < n; span *= 2) {
        // Spans above 256 take their twiddles in batches of 256: for span 512, first is 0 and then
        // 256. Each batch is applied to every block before the next batch is computed.
        for (std::size_t first = 0; first < span; first += batchSize) {
            const std::size_t count = std::min(batchSize, span - first);
            for (std::size_t i = 0; i < count; ++i) {
                const double j = static_cast<double>(first + i);
                twiddles[i] = twiddle(j * sigma / static_cast<double>(2 * span));
            }
            for (std::size_t block = 0; block < n; block += 2 * span) {
                for (std::size_t i = 0; i < count; ++i) {
                    const auto [s, c] = twiddles[i];
                    const std::size_t a = block + first + i;
                    const std::size_t b = a + span;
                    // tr + i ti is a + w b with w = c + i s. The grouping of the terms is part of
                    // the fixed order, so regrouping can change the last bits of the output.
                    const double tr = (c * re[b] + re[a]) - s * im[b];
                    const double ti = c * im[b] + (s * re[b] + im[a]);
                    const double ar = re[a], ai = im[a];
                    re[a] = tr;
                    im[a] = ti;
                    // a - w b is formed as 2a - (a + w b), reusing tr and ti; this equals the
                    // direct difference in exact arithmetic but not always in floating point.
                    re[b] = ar + ar - tr;
                    im[b] = ai + ai - ti;
                }
            }
        }
    }
}

} // namespace

void radixTwoFFTInPlace(std::span<double> real, std::span<double> imaginary, bool inverse) {
    requireSameLength(real, imaginary);
    const std::size_t n = real.size();
    // Lengths 0 and 1 pass this check and return unchanged. Length 2 needs only the span-1 stage,
    // with 0.5 as the inverse's 1/n.
    if (n > 1 && !isPowerOfTwo(n)) {
        throw std::invalid_argument("radix-2 transform of a length that is not a power of two");
    }
    if (n <= 1) {
        return;
    }
    if (n == 2) {
        firstStage(real, imaginary, inverse ? 0.5 : 1.0);
        return;
    }
    // Bit reversal must come first so each stage combines neighbouring runs in place; secondStage
    // then needs n >= 4 and laterStages starts at span 4.
    bitReversePermute(real, imaginary);
    firstStage(real, imaginary, inverse ? 1.0 / static_cast<double>(n) : 1.0);
    secondStage(real, imaginary, inverse);
    laterStages(real, imaginary, inverse);
}

void bluesteinForward(std::span<double> real, std::span<double> imaginary) {
    requireSameLength(real, imaginary);
    const std::size_t n = real.size();
    if (n == 0) {
        return;
    }
    std::size_t m = 1;
    // m is the smallest power of two at least 2n - 1, so the circular convolution of length m
    // equals the linear one. For n = 3, 2n - 1 = 5 and m = 8.
    while (m < 2 * n - 1) {
        m *= 2;
    }
    // The chirp e^(i pi k^2 / n); computed again at the end rather than kept,
    // which costs less than fresh memory for it.
    const auto chirp = [n](std::size_t k) {
        const double kd = static_cast<double>(k);
        return twiddle(((kd * pi) * kd) / static_cast<double>(n));
    };
    std::vector<double> aRe(m, 0.0), aIm(m, 0.0), bRe(m, 0.0), bIm(m, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [s, c] = chirp(k);
        // a[k] is x[k] multiplied by the conjugate chirp e^(-i pi k^2 / n).
        aRe[k] = real[k] * c + imaginary[k] * s;
        aIm[k] = imaginary[k] * c - real[k] * s;
        bRe[k] = c;
        bIm[k] = s;
        // b holds the chirp at k and at m - k, so the circular convolution reaches negative lags.
        // k = 0 is written once, and indexes n to m - n stay zero.
        if (k >= 1) {
            bRe[m - k] = c;
            bIm[m - k] = s;
        }
    }
    radixTwoFFTInPlace(aRe, aIm, false);
    radixTwoFFTInPlace(bRe, bIm, false);
    // The pointwise product of the two spectra becomes their circular convolution after the
    // inverse below.
    for (std::size_t i = 0; i < m; ++i) {
        const double ar = aRe[i], ai = aIm[i];
        aRe[i] = ar * bRe[i] - ai * bIm[i];
        aIm[i] = ar * bIm[i] + bRe[i] * ai;
    }
    // This inverse already divides by m. The last loop multiplies by the conjugate chirp again to
    // give X[k].
    radixTwoFFTInPlace(aRe, aIm, true);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [s, c] = chirp(k);
        real[k] = aRe[k] * c + aIm[k] * s;
        imaginary[k] = aIm[k] * c - aRe[k] * s;
    }
}

void fftInPlace(std::span<double> real, std::span<double> imaginary, bool inverse) {
    requireSameLength(real, imaginary);
    const std::size_t n = real.size();
    if (n == 0) {
        return;
    }
    if (isPowerOfTwo(n)) {
        radixTwoFFTInPlace(real, imaginary, inverse);
        return;
    }
    if (!inverse) {
        bluesteinForward(real, imaginary);
        return;
    }
    // The inverse of a length that is not a power of two is the forward transform of the
    // conjugate, conjugated again and divided by n; for n = 3 the scale is 1/3.
    for (double& v : imaginary) {
        v = -v;
    }
    bluesteinForward(real, imaginary);
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        real[k] = real[k] * scale;
        imaginary[k] = -imaginary[k] * scale;
    }
}

} // namespace q7::DigiPROTransforms
