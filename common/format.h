// Text forms of sizes, speeds and durations as the programs show them. Plain ASCII digits and
// units, no locale.
#pragma once
#include <cstdint>
#include <string>

namespace om {

// "1.50KB", "1024B" (thresholds are "strictly greater than"); empty for negative or NaN.
std::u16string format_size(double bytes);
// Thresholds are "strictly less than", so 1024 gives "1.00KB" with 2 decimals. Decimals are
// clamped to 0..9.
std::u16string format_size_prec(uint64_t bytes, int decimals);
// "01:02:05"; hours take more digits above 99.
std::u16string format_duration(uint64_t seconds);
// Remaining time of a transfer at its current speed; "-:-:-" when nothing can be said: no
// speed, unknown total (0), or more done than the total. "00:00:00" once done reaches the total.
std::u16string format_remaining_time(uint64_t total, uint64_t done, uint64_t speed);

} // namespace om
