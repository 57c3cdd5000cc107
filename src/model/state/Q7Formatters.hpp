#pragma once

#include <cstdint>
#include <string>

// Display texts for byte counts, list totals, transfer rates and time
// remaining. Decimal units (1 KB = 1,000 bytes) and the same digits in every
// locale.
namespace q7::Q7Formatters {

// An item size, with as many fraction digits as the unit deserves: bytes and
// KB none, MB one, GB two ("512 bytes", "3 KB", "1.5 MB", "2.35 GB").
std::string bytes(std::int64_t byteCount);

// A total, always with three significant digits above a kilobyte ("1.00 KB",
// "12.3 MB", "512 KB").
std::string totalBytes(std::int64_t byteCount);

// "Total: 1 message, 3.00 KB".
std::string itemTotals(std::int64_t messageCount, std::int64_t byteCount);

// "3 KB/s"; a negative, NaN or infinite rate shows as zero.
std::string transferRate(double bytesPerSecond);

// "ETA 5s", "ETA 1:02" or "ETA 1:02:05", seconds rounded up; "ETA --" when
// there is no finite estimate.
std::string estimatedTimeRemaining(double seconds);

} // namespace q7::Q7Formatters
