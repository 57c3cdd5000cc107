#pragma once

#include <chrono>
#include <string>

namespace q7 {

// The instant as an internet date-time in UTC with milliseconds, such as
// "2026-01-31T12:34:56.789Z" (truncated, not rounded, to the millisecond).
std::string internetDateTime(std::chrono::system_clock::time_point instant);

} // namespace q7
