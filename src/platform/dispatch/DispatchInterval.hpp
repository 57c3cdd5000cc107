#pragma once

#include <chrono>
#include <cstdint>

namespace q7 {

// Conversions of requested delays to the whole nanoseconds that queues wait.
// Each result lies between 0 and the largest signed 64-bit count: a delay that
// is zero, negative or not a number fires as soon as the queue is free, and one
// too large to represent waits for the largest representable time.

// A duration of whole seconds plus attoseconds (either part signed); parts
// below a nanosecond are dropped.
std::chrono::nanoseconds nonnegativeDispatchInterval(std::int64_t seconds, std::int64_t attoseconds) noexcept;

std::chrono::nanoseconds nonnegativeDispatchInterval(std::chrono::nanoseconds delay) noexcept;

// Seconds as a double, truncated to whole nanoseconds.
std::chrono::nanoseconds dispatchIntervalFromSeconds(double seconds) noexcept;

} // namespace q7
