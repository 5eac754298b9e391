// When to try a failed transfer again, and how long to wait first. Transient failures (a dropped
// connection, a time-out, a short body, 5xx, 503/429 with or without Retry-After) are retried with
// exponential back-off; a failure that says the request itself is wrong (4xx, a redirect loop, a
// certificate that does not verify) or that the disk is full ends at once. A transfer that made
// progress since its last failure gets its full budget back, so a long download over a flaky link
// does not fail for drops spread over hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace haul {

enum class Failure {
    ConnectionLost, // reset, refused, closed mid-body
    TimedOut,       // no answer, or slower than the low-speed limit for its window
    ShortBody,      // the body ended before its length
    ServerBusy,     // 503, 429
    ServerError,    // other 5xx
    BadRange,       // a 206 with another range than asked
    ClientError,    // 4xx other than 408 and 429
    RedirectLoop,   // too many redirects, or a redirect to a scheme we do not fetch
    Certificate,    // TLS certificate does not verify
    DiskFull,       // a short or failed write
    Other,
};

Failure FailureForStatus(int status);
bool IsTransient(Failure failure);

struct RetrySettings {
    int maxAttempts = 6; // retries after the first failure
    int64_t baseDelayMs = 1000;
    int64_t maxDelayMs = 30000;
    int64_t maxRetryAfterMs = 120000; // a longer Retry-After is cut to this
};

// Retry-After as delay-seconds or an HTTP date, in milliseconds from `nowUnix`; nullopt when absent
// or malformed.
std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t nowUnix);
// Seconds since 1970 for an IMF-fixdate, RFC 850 or asctime date; nullopt when malformed.
std::optional<int64_t> ParseHttpDate(std::string_view value);

class RetryBudget {
  public:
    explicit RetryBudget(RetrySettings settings) : settings_(settings) {}
    // How long to wait before the next try, or nullopt to give up. `retryAfterMs` is the server's
    // wish; `jitter` (any 32-bit value) spreads connections of one task over a quarter of the delay.
    std::optional<int64_t> Next(Failure failure, std::optional<int64_t> retryAfterMs, uint32_t jitter = 0);
    // Bytes reached the file since the last failure.
    void Progress() { failures_ = 0; }
    int Failures() const { return failures_; }

  private:
    RetrySettings settings_;
    int failures_ = 0;
};

// Detects a connection that keeps delivering, but too slowly to be worth keeping (a trickle):
// fewer than `minBytes` over a whole window of `windowMs`.
class LowSpeedGuard {
  public:
    LowSpeedGuard(int64_t minBytes, int64_t windowMs) : minBytes_(minBytes), windowMs_(windowMs) {}
    void Start(int64_t nowMs, int64_t bytes);
    // True when the window just ended below the limit.
    bool TooSlow(int64_t nowMs, int64_t bytes);

  private:
    int64_t minBytes_;
    int64_t windowMs_;
    int64_t markMs_ = 0;
    int64_t markBytes_ = 0;
};

} // namespace haul
