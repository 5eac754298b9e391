#include "components/haulcore/dll/segment_transfer_win.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/resume_validator.h"
#include "components/haulcore/core/segment_planner.h"

namespace haul {
namespace {

using haul::Failure;

constexpr DWORD kBufferSize = 256 * 1024;
constexpr int64_t kFlushEveryMs = 1000;
constexpr int64_t kSaveEveryMs = 2000;
constexpr int64_t kLowSpeedBytesPerSecond = 1024;
constexpr int64_t kMinSegment = int64_t{1} << 20;

struct Handle {
    HINTERNET h = nullptr;
    ~Handle() { Close(); }
    void Close() {
        if (h)
            InternetCloseHandle(h);
        h = nullptr;
    }
};

// State the connections share; every field is guarded by the engine lock.
struct Shared {
    Shared(const SegmentedJob& j, std::mutex& m, haul::SegmentPlanner p)
        : job(j), mu(m), planner(std::move(p)) {}
    const SegmentedJob& job;
    std::mutex& mu;
    haul::SegmentPlanner planner;
    ByteRanges pending; // written, not yet flushed
    int64_t lastFlushMs = 0;
    int64_t lastSaveMs = 0;
    bool flushing = false;
    bool stop = false;
    int64_t leadEnd = 0;                    // where the lead request's answer ends
    std::optional<SegmentedResult> verdict; // the first failure that ends every connection
    SegmentedResult lastTransient;
};

bool Current(const Shared& s) {
    return s.job.task->f.runId == s.job.runId && !s.job.task->core->shuttingDown;
}

bool Stopped(const Shared& s) {
    return s.stop || !Current(s);
}

// Ends every connection with this result (the first one wins). Caller holds the lock.
void EndAll(Shared& s, SegmentedResult r) {
    if (!s.verdict)
        s.verdict = r;
    s.stop = true;
    s.job.task->core->cv.notify_all();
}

// Flushes the file, then counts what was written before the flush. Called with the lock held;
// drops it around the flush.
void FlushPending(Shared& s, std::unique_lock<std::mutex>& lk) {
    if (s.flushing || s.pending.Get().empty())
        return;
    s.flushing = true;
    ByteRanges batch = s.pending;
    s.pending.Clear();
    lk.unlock();
    FlushFileBuffers(s.job.file);
    lk.lock();
    s.flushing = false;
    s.lastFlushMs = NowMs();
    if (!Current(s))
        return;
    for (const auto& [first, end] : batch.Get())
        s.job.task->f.done.Add(first, end);
    if (s.lastFlushMs - s.lastSaveMs >= kSaveEveryMs) {
        s.lastSaveMs = s.lastFlushMs;
        s.job.task->core->MarkDirty();
    }
}

SegmentedResult Result(SegmentedEnd end, Failure failure = Failure::Other,
                       std::optional<int64_t> retry = std::nullopt) {
    return SegmentedResult{end, failure, retry};
}

bool IsCertificateError(DWORD e) {
    return (e >= ERROR_INTERNET_SEC_CERT_DATE_INVALID && e <= ERROR_INTERNET_SEC_CERT_CN_INVALID) ||
           e == ERROR_INTERNET_INVALID_CA || e == ERROR_INTERNET_SEC_CERT_ERRORS ||
           e == ERROR_INTERNET_SEC_CERT_NO_REV || e == ERROR_INTERNET_SEC_CERT_REV_FAILED ||
           e == ERROR_INTERNET_SEC_CERT_REVOKED || e == ERROR_INTERNET_SEC_INVALID_CERT ||
           e == ERROR_INTERNET_SECURITY_CHANNEL_ERROR || e == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
}

SegmentedResult NetworkFailure(Shared& s, DWORD e) {
    {
        std::lock_guard lk(s.mu);
        if (Stopped(s))
            return Result(SegmentedEnd::Cancelled);
    }
    if (IsCertificateError(e))
        return Result(SegmentedEnd::Fatal, Failure::Certificate);
    if (e == ERROR_INTERNET_TIMEOUT)
        return Result(SegmentedEnd::Transient, Failure::TimedOut);
    return Result(SegmentedEnd::Transient, Failure::ConnectionLost);
}

std::string QueryNarrow(HINTERNET req, DWORD info) {
    DWORD size = 0;
    HttpQueryInfoW(req, info, nullptr, &size, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 65536)
        return {};
    std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
    if (!HttpQueryInfoW(req, info, out.data(), &size, nullptr))
        return {};
    out.resize(size / sizeof(wchar_t));
    return om::utf16_to_utf8(om::to_u16(out));
}

int64_t ParseLength(const std::string& s) {
    if (s.empty() || s.size() > 18)
        return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Asks for [from, to) on the connection `conn` (opened on first use). Complete means the answer
// is exactly that range of the same file and `req` is ready to read.
SegmentedResult OpenRange(Shared& s, Handle& conn, Handle& req, int64_t from, int64_t to) {
    const SegmentedJob& job = s.job;
    if (!conn.h) {
        conn.h = InternetConnectW(
            job.session, job.host.c_str(), job.port, job.user.empty() ? nullptr : job.user.c_str(),
            job.user.empty() ? nullptr : job.password.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
        if (!conn.h)
            return NetworkFailure(s, GetLastError());
    }
    // Certificates are always checked: no SECURITY_FLAG_IGNORE_* is ever set.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_KEEP_CONNECTION | (job.https ? INTERNET_FLAG_SECURE : 0);
    LPCWSTR accept[] = {L"*/*", nullptr};
    req.h = HttpOpenRequestW(conn.h, L"GET", job.object.c_str(), nullptr,
                             job.referrer.empty() ? nullptr : job.referrer.c_str(), accept, flags, 0);
    if (!req.h)
        return NetworkFailure(s, GetLastError());
    std::wstring headers =
        om::to_wide(om::utf8_to_utf16("Range: " + haul::RangeHeaderValue(from, to) + "\r\n"));
    headers += job.cookieHeader;
    if (!HttpSendRequestW(req.h, headers.c_str(), static_cast<DWORD>(-1L), nullptr, 0))
        return NetworkFailure(s, GetLastError());
    DWORD status = 0, size = sizeof status;
    if (!HttpQueryInfoW(req.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return Result(SegmentedEnd::Transient, Failure::ConnectionLost);
    if (status >= 400 && status != 416) {
        // The error page never reaches the file.
        Failure failure = haul::FailureForStatus(static_cast<int>(status));
        std::optional<int64_t> retry;
        std::string after = QueryNarrow(req.h, HTTP_QUERY_RETRY_AFTER);
        if (!after.empty())
            retry = haul::ParseRetryAfter(after, static_cast<int64_t>(std::time(nullptr)));
        return Result(haul::IsTransient(failure) ? SegmentedEnd::Transient : SegmentedEnd::Fatal, failure,
                      retry);
    }
    haul::RemoteFacts facts;
    facts.status = static_cast<int>(status);
    facts.etag = QueryNarrow(req.h, HTTP_QUERY_ETAG);
    facts.lastModified = QueryNarrow(req.h, HTTP_QUERY_LAST_MODIFIED);
    facts.contentLength = ParseLength(QueryNarrow(req.h, HTTP_QUERY_CONTENT_LENGTH));
    facts.contentRange = QueryNarrow(req.h, HTTP_QUERY_CONTENT_RANGE);
    switch (haul::JudgeRangedAnswer(job.known, from, to, facts)) {
    case haul::RangeAnswer::Exact:
        return Result(SegmentedEnd::Complete);
    case haul::RangeAnswer::Ignored:
    case haul::RangeAnswer::Wrong:
        return Result(SegmentedEnd::RangesUnusable, Failure::BadRange);
    case haul::RangeAnswer::Changed:
        return Result(SegmentedEnd::Changed);
    case haul::RangeAnswer::Other:
        break;
    }
    // A redirect or another odd status in the middle of a download: try again later.
    return Result(SegmentedEnd::Transient, Failure::Other);
}

// Reads the answer (asked up to `requestEnd`) for range `id` into the file until the range is
// done (Complete; `drained` when no unread body is left) or the connection fails.
SegmentedResult ReadRange(Shared& s, HINTERNET req, int id, int64_t requestEnd, std::string& buf,
                          bool& drained) {
    drained = false;
    haul::LowSpeedGuard slow(kLowSpeedBytesPerSecond * s.job.lowSpeedSeconds,
                                 int64_t{s.job.lowSpeedSeconds} * 1000);
    int64_t got = 0;
    slow.Start(NowMs(), 0);
    for (;;) {
        DWORD n = 0;
        if (!ReadAvailable(req, buf.data(), kBufferSize, &n))
            return NetworkFailure(s, GetLastError());
        int64_t allowed = 0, offset = 0, left = 0;
        {
            std::lock_guard lk(s.mu);
            if (Stopped(s))
                return Result(SegmentedEnd::Cancelled);
            if (n == 0) {
                // The body ended: fine where the request ended (the range may go on in a new request),
                // short otherwise.
                if (s.planner.Remaining(id) > 0 && s.planner.Offset(id) < requestEnd)
                    return Result(SegmentedEnd::Transient, Failure::ShortBody);
                drained = true;
                return Result(SegmentedEnd::Complete);
            }
            allowed = s.planner.Claim(id, n);
            offset = s.planner.Offset(id);
        }
        DWORD written = 0;
        BOOL ok = TRUE;
        if (allowed > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            ok = WriteFile(s.job.file, buf.data(), static_cast<DWORD>(allowed), &written, &at);
        }
        {
            std::unique_lock lk(s.mu);
            s.planner.Commit(id, written);
            left = s.planner.Remaining(id);
            if (written > 0 && Current(s)) {
                s.pending.Add(offset, offset + written);
                TaskFields& f = s.job.task->f;
                f.speed.Add(NowMs(), written);
                f.state = engine::kStateReceiving;
            }
            if (!ok || written != allowed) {
                // A full disk: what did reach the file is counted after the flush, nothing more.
                EndAll(s, Result(SegmentedEnd::Fatal, Failure::DiskFull));
                return *s.verdict;
            }
            if (NowMs() - s.lastFlushMs >= kFlushEveryMs)
                FlushPending(s, lk);
        }
        got += written;
        if (allowed < static_cast<int64_t>(n) || left == 0) {
            // Range done. The answer is used up (and its socket free for the next range) only when
            // the range ends where the request did, i.e. it was not shortened by a split.
            drained = allowed == static_cast<int64_t>(n) && offset + written == requestEnd;
            return Result(SegmentedEnd::Complete);
        }
        if (slow.TooSlow(NowMs(), got))
            return Result(SegmentedEnd::Transient, Failure::TimedOut);
    }
}

// One connection: takes ranges until none is left, retrying its own failures with back-off.
void Connection(Shared& s, std::optional<haul::SegmentPlanner::Assignment> first, HINTERNET* lead) {
    Handle conn;
    std::string buf(kBufferSize, '\0');
    haul::RetrySettings settings;
    settings.maxAttempts = s.job.retries;
    settings.baseDelayMs = 500;
    settings.maxDelayMs = 10000;
    haul::RetryBudget budget(settings);
    std::optional<haul::SegmentPlanner::Assignment> a = first;
    for (;;) {
        if (!a) {
            std::lock_guard lk(s.mu);
            if (Stopped(s))
                break;
            a = s.planner.Acquire();
            if (!a)
                break;
        }
        Handle own;
        HINTERNET req = nullptr;
        SegmentedResult r;
        if (lead && *lead) {
            req = *lead; // the answer that found ranges working feeds the first range
            r = Result(SegmentedEnd::Complete);
        } else {
            r = OpenRange(s, conn, own, a->from, a->to);
            req = own.h;
        }
        bool drained = false;
        int64_t requestEnd = (lead && *lead) ? s.leadEnd : a->to;
        if (r.end == SegmentedEnd::Complete)
            r = ReadRange(s, req, a->id, requestEnd, buf, drained);
        if (lead && *lead) {
            InternetCloseHandle(*lead);
            *lead = nullptr;
        }
        if (!drained) {
            // Unread body left on the socket: it cannot serve another request.
            own.Close();
            conn.Close();
        }
        std::unique_lock lk(s.mu);
        s.planner.Release(a->id);
        a.reset();
        if (r.end == SegmentedEnd::Complete) {
            budget.Progress();
            continue;
        }
        if (r.end == SegmentedEnd::Cancelled || Stopped(s))
            break;
        if (r.end != SegmentedEnd::Transient) {
            EndAll(s, r);
            break;
        }
        s.lastTransient = r;
        auto delay =
            budget.Next(r.failure, r.retryAfterMs, GetTickCount() ^ (GetCurrentThreadId() * 2654435761u));
        if (!delay)
            break; // this connection gives up; the others take over its range
        s.job.task->core->cv.wait_for(lk, std::chrono::milliseconds(*delay), [&] { return Stopped(s); });
        if (Stopped(s))
            break;
    }
}

} // namespace

BOOL ReadAvailable(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
    DWORD available = 0;
    *read = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0))
        return FALSE;
    // Nothing available: the end of the body, or a handle closed under us (a pause), which only
    // the read itself tells apart.
    if (available == 0)
        return InternetReadFile(request, buffer, size, read);
    return InternetReadFile(request, buffer, available < size ? available : size, read);
}

bool WorthSegmenting(int64_t total, int connections) {
    return connections > 1 && total >= 2 * kMinSegment;
}

SegmentedResult ReadSegmented(const SegmentedJob& job, HINTERNET& lead, int64_t leadFrom, int64_t leadEnd) {
    // WinINet would otherwise queue the extra connections behind the default two per server.
    DWORD perServer = 16;
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &perServer, sizeof perServer);
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &perServer, sizeof perServer);

    std::mutex& mu = job.task->core->mu;
    haul::SegmentSettings settings{job.connections, kMinSegment};
    int64_t total = job.known.total;
    Shared s(job, mu, haul::SegmentPlanner(total, true, settings));
    s.leadEnd = leadEnd < total ? leadEnd : total;
    std::optional<haul::SegmentPlanner::Assignment> first;
    std::vector<std::optional<haul::SegmentPlanner::Assignment>> more;
    {
        std::lock_guard lk(mu);
        if (!Current(s))
            return Result(SegmentedEnd::Cancelled);
        const ByteRanges& done = job.task->f.done;
        if (done.Total() > 0) {
            // Every range continues where its bytes on disk end.
            auto segs = haul::SegmentsFromDone(total, done.Get());
            if (!segs.empty())
                s.planner = haul::SegmentPlanner(total, true, std::move(segs), settings);
        }
        s.lastFlushMs = s.lastSaveMs = NowMs();
        first = s.planner.Acquire();
        while (auto a = s.planner.Acquire())
            more.push_back(a);
    }
    HINTERNET* leadSlot = &lead;
    if (!first || first->from != leadFrom) {
        // The lead answer does not start a range (nothing left there): every range asks anew.
        InternetCloseHandle(lead);
        lead = nullptr;
        leadSlot = nullptr;
    }
    std::vector<std::thread> threads;
    for (auto& a : more)
        threads.emplace_back([&s, a] { Connection(s, a, nullptr); });
    if (first)
        Connection(s, first, leadSlot);
    for (std::thread& t : threads)
        t.join();
    if (lead) {
        InternetCloseHandle(lead);
        lead = nullptr;
    }

    std::unique_lock lk(mu);
    s.flushing = false;
    FlushPending(s, lk);
    if (s.verdict)
        return *s.verdict;
    if (!Current(s))
        return Result(SegmentedEnd::Cancelled);
    if (s.planner.Complete())
        return Result(SegmentedEnd::Complete);
    return s.lastTransient.end == SegmentedEnd::Transient
               ? s.lastTransient
               : Result(SegmentedEnd::Transient, Failure::ConnectionLost);
}

} // namespace haul
