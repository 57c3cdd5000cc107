#pragma once

#include <cstdint>

// The ingress's time source: ticks of a clock that keeps counting while the
// computer sleeps, and the ratio that turns ticks into nanoseconds. Reading it
// must not block: it runs on the read callback thread.
struct Q7IngressClock {
    using Now = std::uint64_t (*)(void* context) noexcept;

    Now now = nullptr;
    void* context = nullptr;
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;

    std::uint64_t read() const noexcept { return now(context); }
    // ticks × numerator ÷ denominator, all ones when that does not fit 64 bits.
    std::uint64_t nanoseconds(std::uint64_t ticks) const noexcept;

    // The system's boot-time clock in nanoseconds.
    static Q7IngressClock continuous() noexcept;
};
