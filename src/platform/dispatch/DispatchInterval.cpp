/*
 * Clamps delays into a nanosecond count between zero and the signed 64-bit maximum. A delay may be
 * given as seconds plus attoseconds, as a nanosecond duration, or as seconds in a double.
 */
#include "platform/dispatch/DispatchInterval.hpp"

#include <cmath>
#include <limits>

namespace q7 {
namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

} // namespace

std::chrono::nanoseconds nonnegativeDispatchInterval(std::int64_t seconds, std::int64_t attoseconds) noexcept {
    if (seconds < 0 || (seconds == 0 && attoseconds <= 0)) {
        return std::chrono::nanoseconds::zero();
    }
    // largest / 1e9 is about 9.2e9 seconds, and any more would overflow the multiplication.
    if (seconds > largest / nanosecondsPerSecond) {
        return std::chrono::nanoseconds(largest);
    }
    // seconds * 1e9 fits; the attosecond part is at most about 9.2e9 either way.
    std::int64_t total = 0;
    if (__builtin_add_overflow(seconds * nanosecondsPerSecond, attoseconds / nanosecondsPerSecond, &total)) {
        return std::chrono::nanoseconds(largest);
    }
    // A positive second part with a large negative attosecond part can sum below zero. For
    // example, 1 s and -2e18 as give -1e9 ns, which becomes zero.
    return std::chrono::nanoseconds(total < 0 ? 0 : total);
}

std::chrono::nanoseconds nonnegativeDispatchInterval(std::chrono::nanoseconds delay) noexcept {
    return delay < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : delay;
}

std::chrono::nanoseconds dispatchIntervalFromSeconds(double seconds) noexcept {
    if (std::isnan(seconds) || seconds <= 0.0) {
        return std::chrono::nanoseconds::zero();
    }
    const double nanoseconds = seconds * static_cast<double>(nanosecondsPerSecond);
    // 2^63 is the first double above every signed 64-bit count.
    if (nanoseconds >= 9223372036854775808.0) {
        return std::chrono::nanoseconds(largest);
    }
    // The cast truncates: 1.5e-10 s is 0.15 ns and gives zero.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

} // namespace q7
