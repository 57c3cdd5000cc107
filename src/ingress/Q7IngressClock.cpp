/*
 * Supplies the boot-time clock and the tick-to-nanosecond conversion behind Q7IngressClock.
 */
#include "ingress/Q7IngressClock.hpp"

#include <time.h>

#include <limits>

namespace {

__extension__ using Unsigned128 = unsigned __int128;

// The context is unused; it exists only to fit the Now signature.
std::uint64_t bootTimeNanoseconds(void*) noexcept {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

std::uint64_t Q7IngressClock::nanoseconds(std::uint64_t ticks) const noexcept {
    if (denominator == 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // The 128-bit product cannot overflow: at most (2^64 − 1) × (2^32 − 1), which is below 2^96.
    const Unsigned128 quotient = Unsigned128{ticks} * numerator / denominator;
    if (quotient > std::numeric_limits<std::uint64_t>::max()) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(quotient);
}

Q7IngressClock Q7IngressClock::continuous() noexcept {
    return Q7IngressClock{.now = bootTimeNanoseconds};
}
