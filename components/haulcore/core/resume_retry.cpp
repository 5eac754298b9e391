/*
 * Decides whether and when a failed transfer is tried again, and notices transfers that have
 * become too slow. An HTTP status is mapped to a Failure, IsTransient says whether that kind is
 * worth another try, and RetryBudget::Next turns it into a delay or null. ParseRetryAfter supplies
 * the server's own delay, in seconds or as a date read by ParseHttpDate. LowSpeedGuard stands
 * apart and compares byte counts between two points in time.
 */
#include "components/haulcore/core/resume_retry.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace haul {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool Digits(std::string_view s, size_t count, int64_t& v) {
    if (s.size() != count)
        return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

int Month(std::string_view s) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t i = 0; i < kMonths.size(); ++i) {
        if (s == kMonths[i])
            return static_cast<int>(i) + 1;
    }
    // Compose rejects 0, so an unknown month name makes the whole date invalid.
    return 0;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day within the March-based year: 153 days per five months yields the 31 and 30 day pattern,
    // so April starts at 31 and May at 61.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 shifts the origin to 1970. For 1970-01-01,
    // era 4 gives 584388 and doe is 135080, which add up to 719468 and so yield 0.
    return era * 146097 + doe - 719468;
}

bool Clock(std::string_view s, int64_t& seconds) {
    int64_t h, m, sec;
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return false;
    if (!Digits(s.substr(0, 2), 2, h) || !Digits(s.substr(3, 2), 2, m) || !Digits(s.substr(6, 2), 2, sec)) {
        return false;
    }
    // Second 60 is allowed for leap seconds; 23:59:60 comes out as midnight of the next day.
    if (h > 23 || m > 59 || sec > 60)
        return false;
    seconds = h * 3600 + m * 60 + sec;
    return true;
}

std::optional<int64_t> Compose(int64_t year, int month, int64_t day, int64_t clock) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into kDays.
    if (month < 1 || day < 1 || day > kDays[month - 1] || year < 1970 || year > 9999) {
        return std::nullopt;
    }
    return DaysFromCivil(year, month, day) * 86400 + clock;
}

// Splits on single spaces into at most N words; false when the count differs.
template <size_t N> bool Words(std::string_view s, std::array<std::string_view, N>& out) {
    size_t n = 0;
    while (!s.empty()) {
        size_t sp = s.find(' ');
        std::string_view w = s.substr(0, sp);
        // Runs of spaces yield empty pieces, which are skipped; asctime pads one-digit days that
        // way. Stored words are therefore never empty, and callers may use back() on them.
        if (!w.empty()) {
            if (n == N)
                return false;
            out[n++] = w;
        }
        s = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
    }
    return n == N;
}

} // namespace

std::optional<int64_t> ParseHttpDate(std::string_view value) {
    value = Trim(value);
    int64_t day, year, clock;
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    std::array<std::string_view, 6> w6;
    if (Words(value, w6) && w6[0].size() == 4 && w6[0][3] == ',' && w6[5] == "GMT") {
        // Once the shape matches, a bad field ends the parse instead of trying the other formats.
        if (!Digits(w6[1], 2, day) || !Digits(w6[3], 4, year) || !Clock(w6[4], clock))
            return std::nullopt;
        return Compose(year, Month(w6[2]), day, clock);
    }
    std::array<std::string_view, 4> w4;
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    if (Words(value, w4) && w4[0].back() == ',' && w4[3] == "GMT" && w4[1].size() == 9 && w4[1][2] == '-' &&
        w4[1][6] == '-') {
        if (!Digits(w4[1].substr(0, 2), 2, day) || !Digits(w4[1].substr(7, 2), 2, year) ||
            !Clock(w4[2], clock)) {
            return std::nullopt;
        }
        // Two-digit years turn at 70: 94 is 1994, 70 is 1970 and 69 is 2069.
        year += year < 70 ? 2000 : 1900;
        return Compose(year, Month(w4[1].substr(3, 3)), day, clock);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    std::array<std::string_view, 5> w5;
    if (Words(value, w5) && w5[0].size() == 3) {
        if ((!Digits(w5[2], 1, day) && !Digits(w5[2], 2, day)) || !Clock(w5[3], clock) ||
            !Digits(w5[4], 4, year)) {
            return std::nullopt;
        }
        return Compose(year, Month(w5[1]), day, clock);
    }
    return std::nullopt;
}

std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t nowUnix) {
    value = Trim(value);
    if (value.empty())
        return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        // The length check also keeps the sum below from overflowing.
        if (value.size() > 9)
            return int64_t{999999999} * 1000; // absurd; the budget caps it
        int64_t s = 0;
        for (char c : value)
            s = s * 10 + (c - '0');
        return s * 1000;
    }
    auto at = ParseHttpDate(value);
    if (!at)
        return std::nullopt;
    // A date already past means no wait, not a negative one.
    return std::max<int64_t>(*at - nowUnix, 0) * 1000;
}

Failure FailureForStatus(int status) {
    // These two must be tested before the ranges below, which include them; the same holds for 408
    // further down.
    if (status == 503 || status == 429)
        return Failure::ServerBusy;
    if (status >= 500 && status <= 599)
        return Failure::ServerError;
    if (status == 408)
        return Failure::TimedOut;
    if (status >= 400 && status <= 499)
        return Failure::ClientError;
    return Failure::Other;
}

bool IsTransient(Failure failure) {
    // There is no default label, so compilers that check enum switches can point out a value not
    // handled here.
    switch (failure) {
    case Failure::ConnectionLost:
    case Failure::TimedOut:
    case Failure::ShortBody:
    case Failure::ServerBusy:
    case Failure::ServerError:
    case Failure::BadRange:
        return true;
    case Failure::ClientError:
    case Failure::RedirectLoop:
    case Failure::Certificate:
    case Failure::DiskFull:
    case Failure::Other:
        return false;
    }
    return false;
}

std::optional<int64_t> RetryBudget::Next(Failure failure, std::optional<int64_t> retryAfterMs,
                                         uint32_t jitter) {
    // A permanent failure returns here without using up an attempt.
    if (!IsTransient(failure) || failures_ >= settings_.maxAttempts)
        return std::nullopt;
    // The count before this failure sets the shift, so a base of 1000 gives 1000, 2000, 4000 and
    // so on up to maxDelayMs. Stopping at 20 keeps the shift from growing with a large
    // maxAttempts.
    int shift = std::min(failures_, 20);
    ++failures_;
    int64_t delay = std::min(settings_.baseDelayMs << shift, settings_.maxDelayMs);
    // Adds up to just under a quarter, so that clients do not all return at once: 1000 becomes
    // 1000 to 1249. This comes after the cap and can exceed maxDelayMs.
    delay += (delay / 4) * static_cast<int64_t>(jitter % 1024) / 1024;
    if (retryAfterMs && failure == Failure::ServerBusy) {
        // The server's own figure wins, within reason.
        delay = std::clamp<int64_t>(*retryAfterMs, 0, settings_.maxRetryAfterMs);
    }
    return delay;
}

void LowSpeedGuard::Start(int64_t nowMs, int64_t bytes) {
    markMs_ = nowMs;
    markBytes_ = bytes;
}

// Takes the running byte total, not an increment. Until windowMs_ has passed since the mark the
// answer is false; a limit or window of 0 or less turns the check off.
bool LowSpeedGuard::TooSlow(int64_t nowMs, int64_t bytes) {
    if (minBytes_ <= 0 || windowMs_ <= 0 || nowMs - markMs_ < windowMs_)
        return false;
    bool slow = bytes - markBytes_ < minBytes_;
    // Each verdict opens a new window, so an earlier fast stretch cannot hide a later stall.
    Start(nowMs, bytes);
    return slow;
}

} // namespace haul
