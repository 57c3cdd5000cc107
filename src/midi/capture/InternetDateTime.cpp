/*
 * Formats a system-clock instant as UTC text with millisecond precision, flooring to the
 * millisecond and then to the day.
 */
#include "midi/capture/InternetDateTime.hpp"

#include <fmt/format.h>

namespace q7 {

std::string internetDateTime(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(instant);
    const auto day = floor<days>(milliseconds);
    const year_month_day date(day);
    // Subtracting the floored day leaves a time of day under 24 hours: e.g. 45296789 ms gives
    // 12:34:56.789.
    const hh_mm_ss time(milliseconds - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

} // namespace q7
