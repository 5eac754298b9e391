#include "components/haulcore/dll/segment_transfer_win.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "components/haulcore/core/flush_policy.h"
#include "components/haulcore/core/resume_validator.h"
#include "components/haulcore/core/segment_planner.h"

namespace haul {
namespace {

using haul::Failure;

constexpr int64_t kSaveEveryMs = 2000;
constexpr int64_t kLowSpeedBytesPerSecond = 1024;
constexpr int64_t kMinSegment = int64_t{1} << 20;

// State the connections share; every field is guarded by the engine lock.
struct Shared {
    Shared(const SegmentedJob& j, std::mutex& m, haul::SegmentPlanner p)
        : job(j), mu(m), planner(std::move(p)) {}
    const SegmentedJob& job;
    std::mutex& mu;
    haul::SegmentPlanner planner;
    ByteRanges pending; // written, not yet flushed
    int64_t pendingBytes = 0;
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
// drops it around the flush. Bytes whose flush failed stay pending (tried again at the next flush).
void FlushPending(Shared& s, std::unique_lock<std::mutex>& lk) {
    if (s.flushing || s.pending.Get().empty())
        return;
    s.flushing = true;
    ByteRanges batch = s.pending;
    s.pending.Clear();
    int64_t batchBytes = s.pendingBytes;
    s.pendingBytes = 0;
    lk.unlock();
    const bool flushed = FlushFileBuffers(s.job.file) != FALSE;
    lk.lock();
    s.flushing = false;
    s.lastFlushMs = NowMs();
    if (!flushed) {
        for (const auto& [first, end] : batch.Get())
            s.pending.Add(first, end);
        s.pendingBytes += batchBytes;
        return;
    }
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

SegmentedResult NetworkFailure(Shared& s, net::NetError e) {
    bool stopped;
    {
        std::lock_guard lk(s.mu);
        stopped = Stopped(s);
    }
    return NetFailure(e, stopped);
}

// Asks for [from, to) (a kept-alive connection to the host is reused). Complete means the
// answer is exactly that range of the same file and `req` is ready to read.
SegmentedResult OpenRange(Shared& s, std::unique_ptr<WebRequest>& req, int64_t from, int64_t to) {
    const SegmentedJob& job = s.job;
    net::Request request;
    request.url = job.url;
    request.headers = job.headers;
    request.headers.push_back({"Range", haul::RangeHeaderValue(from, to)});
    req = std::make_unique<WebRequest>(*job.calls, std::move(request));
    if (net::NetError e = req->Send(); e != net::NetError::kNone)
        return NetworkFailure(s, e);
    int status = req->Status();
    if (status >= 400 && status != 416) {
        // The error page never reaches the file.
        Failure failure = haul::FailureForStatus(status);
        std::optional<int64_t> retry;
        std::string after = req->Header("retry-after");
        if (!after.empty())
            retry = haul::ParseRetryAfter(after, static_cast<int64_t>(std::time(nullptr)));
        return Result(haul::IsTransient(failure) ? SegmentedEnd::Transient : SegmentedEnd::Fatal, failure,
                      retry);
    }
    haul::RemoteFacts facts;
    facts.status = status;
    facts.etag = req->Header("etag");
    facts.lastModified = req->Header("last-modified");
    facts.contentLength = req->ContentLength();
    facts.contentRange = req->Header("content-range");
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
// done (Complete) or the connection fails. Each piece is one receive of the core (up to 256 KiB),
// written at its offset in one call.
SegmentedResult ReadRange(Shared& s, WebRequest& req, int id, int64_t requestEnd) {
    haul::LowSpeedGuard slow(kLowSpeedBytesPerSecond * s.job.lowSpeedSeconds,
                             int64_t{s.job.lowSpeedSeconds} * 1000);
    int64_t got = 0;
    slow.Start(NowMs(), 0);
    std::string piece;
    for (;;) {
        bool end = false;
        if (net::NetError e = req.Read(piece, end); e != net::NetError::kNone)
            return NetworkFailure(s, e);
        int64_t n = static_cast<int64_t>(piece.size());
        int64_t allowed = 0, offset = 0, left = 0;
        {
            std::lock_guard lk(s.mu);
            if (Stopped(s))
                return Result(SegmentedEnd::Cancelled);
            if (n == 0 && end) {
                // The body ended: fine where the request ended (the range may go on in a new request),
                // short otherwise.
                if (s.planner.Remaining(id) > 0 && s.planner.Offset(id) < requestEnd)
                    return Result(SegmentedEnd::Transient, Failure::ShortBody);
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
            ok = WriteFile(s.job.file, piece.data(), static_cast<DWORD>(allowed), &written, &at);
        }
        {
            std::unique_lock lk(s.mu);
            s.planner.Commit(id, written);
            left = s.planner.Remaining(id);
            if (written > 0 && Current(s)) {
                s.pending.Add(offset, offset + written);
                s.pendingBytes += written;
                TaskFields& f = s.job.task->f;
                f.speed.Add(NowMs(), written);
                f.state = engine::kStateReceiving;
            }
            if (!ok || written != allowed) {
                // A full disk: what did reach the file is counted after the flush, nothing more.
                EndAll(s, Result(SegmentedEnd::Fatal, Failure::DiskFull));
                return *s.verdict;
            }
            if (FlushDue(NowMs() - s.lastFlushMs, s.pendingBytes))
                FlushPending(s, lk);
        }
        got += written;
        if (allowed < n || left == 0) {
            // Range done. An unread rest of the answer closes its connection (the request's end);
            // an answer read to its end left its connection to the next range.
            return Result(SegmentedEnd::Complete);
        }
        if (end) {
            std::lock_guard lk(s.mu);
            if (s.planner.Remaining(id) > 0 && s.planner.Offset(id) < requestEnd)
                return Result(SegmentedEnd::Transient, Failure::ShortBody);
            return Result(SegmentedEnd::Complete);
        }
        if (slow.TooSlow(NowMs(), got))
            return Result(SegmentedEnd::Transient, Failure::TimedOut);
    }
}

// One connection: takes ranges until none is left, retrying its own failures with back-off.
void Connection(Shared& s, std::optional<haul::SegmentPlanner::Assignment> first,
                std::unique_ptr<WebRequest>* lead) {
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
        std::unique_ptr<WebRequest> req;
        SegmentedResult r;
        bool fromLead = lead && *lead;
        if (fromLead) {
            req = std::move(*lead); // the answer that found ranges working feeds the first range
            r = Result(SegmentedEnd::Complete);
        } else {
            r = OpenRange(s, req, a->from, a->to);
        }
        int64_t requestEnd = fromLead ? s.leadEnd : a->to;
        if (r.end == SegmentedEnd::Complete)
            r = ReadRange(s, *req, a->id, requestEnd);
        req.reset(); // an unread rest closes its connection; a finished one went back to the pool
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

SegmentedResult NetFailure(net::NetError e, bool stopped) {
    if (stopped || e == net::NetError::kCancelled)
        return Result(SegmentedEnd::Cancelled);
    switch (e) {
    case net::NetError::kCertificate:
    case net::NetError::kTls:
        return Result(SegmentedEnd::Fatal, Failure::Certificate);
    case net::NetError::kTimedOut:
        return Result(SegmentedEnd::Transient, Failure::TimedOut);
    case net::NetError::kProtocol:
        // An answer that breaks HTTP (conflicting lengths, bad chunks, more than announced):
        // nothing of it is written; tried again like a dropped connection.
        return Result(SegmentedEnd::Transient, Failure::ShortBody);
    default:
        return Result(SegmentedEnd::Transient, Failure::ConnectionLost);
    }
}

bool WorthSegmenting(int64_t total, int connections) {
    return connections > 1 && total >= 2 * kMinSegment;
}

SegmentedResult ReadSegmented(const SegmentedJob& job, std::unique_ptr<WebRequest>& lead, int64_t leadFrom,
                              int64_t leadEnd) {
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
    std::unique_ptr<WebRequest>* leadSlot = &lead;
    if (!first || first->from != leadFrom) {
        // The lead answer does not start a range (nothing left there): every range asks anew.
        lead.reset();
        leadSlot = nullptr;
    }
    std::vector<std::thread> threads;
    for (auto& a : more)
        threads.emplace_back([&s, a] { Connection(s, a, nullptr); });
    if (first)
        Connection(s, first, leadSlot);
    for (std::thread& t : threads)
        t.join();
    lead.reset();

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
