/*
 * Formats byte counts and times by printing ASCII into a local buffer and widening it to UTF-16.
 * Units are powers of 1024, and the two size functions differ in what they do exactly at a unit's
 * boundary. The remaining time is a whole number of seconds passed on to the duration format.
 */
#include "common/format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace om {
namespace {
constexpr double kKB = 1024.0;
constexpr double kMB = 1048576.0;
constexpr double kGB = 1073741824.0;
constexpr double kTB = 1099511627776.0;

std::u16string widen(const char* ascii) {
    std::u16string out;
    for (; *ascii; ++ascii)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
    return out;
}
} // namespace

std::u16string format_size(double x) {
    // Written as "not (x >= 0)" so that NaN lands here too.
    if (!(x >= 0))
        return {};
    char buf[64];
    // Exactly 1048576 is not above kMB, so it falls through to the next branch and prints
    // "1024.00KB".
    if (x > kTB) {
        std::snprintf(buf, sizeof buf, "%0.2fTB", x / kTB);
    } else if (x > kGB) {
        std::snprintf(buf, sizeof buf, "%0.2fGB", x / kGB);
    } else if (x > kMB) {
        std::snprintf(buf, sizeof buf, "%0.2fMB", x / kMB);
    } else if (x > kKB) {
        std::snprintf(buf, sizeof buf, "%0.2fKB", x / kKB);
    } else {
        std::snprintf(buf, sizeof buf, "%.0fB", x);
    }
    return widen(buf);
}

std::u16string format_size_prec(uint64_t bytes, int decimals) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    const double x = static_cast<double>(bytes);
    char buf[64];
    const char* unit;
    double value;
    // The unit is chosen before rounding: 1048575 is still below kMB, so with 2 decimals it prints
    // "1024.00KB".
    if (x < kKB) {
        std::snprintf(buf, sizeof buf, "%.0fB", x);
        return widen(buf);
    } else if (x < kMB) {
        value = x / kKB, unit = "KB";
    } else if (x < kGB) {
        value = x / kMB, unit = "MB";
    } else if (x < kTB) {
        value = x / kGB, unit = "GB";
    } else {
        value = x / kTB, unit = "TB";
    }
    std::snprintf(buf, sizeof buf, "%.*f%s", decimals, value, unit);
    return widen(buf);
}

std::u16string format_duration(uint64_t s) {
    char buf[64];
    // The hours are not wrapped into days: 360000 seconds give "100:00:00".
    std::snprintf(buf, sizeof buf, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, (s % 3600) / 60,
                  s % 60);
    return widen(buf);
}

std::u16string format_remaining_time(uint64_t total, uint64_t done, uint64_t speed) {
    // An unknown total, or one already passed, would underflow the subtraction into an absurd
    // duration; there is nothing sensible to say then. A total just reached leaves no time.
    if (speed == 0 || total == 0 || done > total)
        return u"-:-:-";
    // Integer division drops the fraction: 600 bytes left at 250 per second give 2 seconds,
    // "00:00:02".
    return format_duration((total - done) / speed);
}

} // namespace om
