// Transfers on a worker thread: HTTP(S) and FTP over the network core (see web_request_win.h); one
// connection per task (or several, see segment_transfer_win.h) that continues from the
// bytes on disk. The body goes to a temporary file in the target folder; only a complete file of
// the announced size is renamed to its final name. The worker reads the task's fields under the
// engine lock when it starts and writes back progress only while its run is still current.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/text.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/dll/engine_core.h"
#include "components/haulcore/dll/zone_mark_win.h"
#include "components/haulcore/core/resume_retry.h"
#include "components/haulcore/core/resume_validator.h"
#include "components/haulcore/core/flush_policy.h"
#include "components/haulcore/dll/segment_transfer_win.h"
#include "components/haulcore/dll/web_request_win.h"

namespace haul {
namespace {

using haul::Failure;

constexpr int kMaxRedirects = 10;
constexpr size_t kWriteBytes = 1 << 20; // received pieces are gathered into writes of this size
constexpr int64_t kSaveEveryMs = 2000;
constexpr int64_t kLowSpeedBytesPerSecond = 1024;

// The worker's HTTP calls and FTP session; a pause or delete on another thread aborts them to cut
// a wait.
struct SessionSlot {
    WebCalls calls;
};

enum class Step { Complete, Transient, Fatal, Cancelled, Restart, Probed };

struct Outcome {
    Step step;
    Failure failure = Failure::Other;
    std::optional<int64_t> retryAfterMs;
};

Outcome Done(Step s) {
    return Outcome{s, Failure::Other, std::nullopt};
}
Outcome Fail(Step s, Failure f, std::optional<int64_t> retry = std::nullopt) {
    return Outcome{s, f, retry};
}

// What one run of a task works with (copied from the task when the run starts).
struct Run {
    Run(Task* t, uint64_t id, SessionSlot* slot) : task(t), runId(id), session(slot) {}
    Task* task;
    uint64_t runId;
    SessionSlot* session;
    bool probeOnly = false;
    std::wstring url, referrer, cookie, cookieHost;
    std::wstring folder, tempPath;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool noRanges = false; // the server answered a range request wrongly: always from 0
    bool ftp = false;      // reading an FTP data connection
    int connections = 1;   // per task, when the server takes ranges
    int retries = 10;
    int lowSpeedSeconds = 30;
    // Learned from the answer.
    std::u16string dispositionName;
    std::wstring finalUrl;
    bool redirected = false;
};

bool Current(const Run& run) {
    return run.task->f.runId == run.runId && !run.task->core->shuttingDown;
}

bool CurrentLocked(const Run& run) {
    std::lock_guard lk(run.task->core->mu);
    return Current(run);
}

std::string Narrow(const std::wstring& s) {
    return om::utf16_to_utf8(om::to_u16(s));
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring UniqueIn(const std::wstring& folder, const std::u16string& name) {
    return om::to_wide(
        unique_file_name(name, [&](const std::u16string& n) { return Exists(folder + om::to_wide(n)); }));
}

std::wstring Decoded(std::u16string_view pct) {
    return om::to_wide(decode_utf8_or_latin1(percent_decode(om::utf16_to_utf8(pct))));
}

// Empties the temporary file: what it held belongs to another version of the remote file, or the
// server cannot continue it. The store forgets the bytes on disk before they are cut, so a kill in
// between never leaves it counting bytes the file no longer holds. Nothing when it worked.
std::optional<Outcome> DropBytes(Run& run) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(run.file, &size))
        return Fail(Step::Fatal, Failure::DiskFull);
    {
        std::unique_lock lk(run.task->core->mu);
        if (!Current(run))
            return Done(Step::Cancelled); // a stopped run leaves the file as the store knows it
        run.task->f.done.Clear();
        if (size.QuadPart > 0 && !run.task->core->SaveAndWait(lk))
            return Current(run) ? Fail(Step::Fatal, Failure::DiskFull) : Done(Step::Cancelled);
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(run.file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(run.file))
        return Fail(Step::Fatal, Failure::DiskFull);
    return std::nullopt;
}

// Gives the next piece of a body (with `end` at its end), or the failure that ended it.
using PieceReader = std::function<std::optional<Outcome>(std::string& piece, bool& end)>;

Outcome NetOutcome(const Run& run, net::NetError e) {
    if (!CurrentLocked(run) || e == net::NetError::kCancelled)
        return Done(Step::Cancelled);
    switch (e) {
    case net::NetError::kCertificate:
    case net::NetError::kTls:
        return Fail(Step::Fatal, Failure::Certificate);
    case net::NetError::kTimedOut:
        return Fail(Step::Transient, Failure::TimedOut);
    case net::NetError::kProtocol:
        // An answer that breaks HTTP: never taken for the file; tried again like a short body.
        return Fail(Step::Transient, Failure::ShortBody);
    default:
        return Fail(Step::Transient, Failure::ConnectionLost);
    }
}

// Reads the body into the file from `pos` on. `total` < 0: unknown, the body ends the file (and
// the reader says where it ends: for HTTP only a clean close ends a body without a length).
// Received pieces are gathered into large writes; bytes count as done only after the file was
// flushed (flush_policy.h), so the store never records more than the disk holds; a connection
// that only trickles is dropped and tried again.
Outcome ReadBody(Run& run, const PieceReader& read, int64_t pos, int64_t total) {
    LARGE_INTEGER at{};
    at.QuadPart = pos;
    if (!SetFilePointerEx(run.file, at, nullptr, FILE_BEGIN))
        return Fail(Step::Fatal, Failure::DiskFull);
    std::string gather;
    gather.reserve(kWriteBytes);
    std::string piece;
    int64_t counted = pos;  // flushed and counted
    int64_t received = pos; // received, perhaps not yet written
    int64_t lastFlushMs = NowMs();
    haul::LowSpeedGuard slow(kLowSpeedBytesPerSecond * run.lowSpeedSeconds,
                             int64_t{run.lowSpeedSeconds} * 1000);
    slow.Start(lastFlushMs, pos);
    auto writeOut = [&] {
        if (gather.empty())
            return true;
        DWORD written = 0;
        BOOL ok = WriteFile(run.file, gather.data(), static_cast<DWORD>(gather.size()), &written, nullptr);
        pos += written;
        bool whole = ok && written == gather.size();
        gather.clear();
        return whole;
    };
    auto count = [&] {
        // Bytes the system could not flush are not counted (tried again at the next flush).
        if (pos == counted || !FlushFileBuffers(run.file))
            return;
        std::lock_guard lk(run.task->core->mu);
        if (Current(run))
            run.task->f.done.Add(counted, pos);
        counted = pos;
        lastFlushMs = NowMs();
    };
    auto end = [&](Outcome out) {
        if (!writeOut() && out.step != Step::Cancelled)
            out = Fail(Step::Fatal, Failure::DiskFull);
        count();
        return out;
    };
    for (;;) {
        if (!CurrentLocked(run))
            return end(Done(Step::Cancelled));
        bool finished = false;
        if (auto failed = read(piece, finished))
            return end(*failed);
        int64_t n = static_cast<int64_t>(piece.size());
        if (total >= 0 && received + n > total) {
            // More than the server announced: not the file it described.
            return end(Fail(Step::Transient, Failure::ShortBody));
        }
        gather.append(piece);
        received += n;
        {
            std::lock_guard lk(run.task->core->mu);
            TaskFields& f = run.task->f;
            if (!Current(run))
                return end(Done(Step::Cancelled));
            if (n > 0)
                f.speed.Add(NowMs(), n);
            f.state = engine::kStateReceiving;
            if (NowMs() - f.lastSaveMs >= kSaveEveryMs) {
                f.lastSaveMs = NowMs();
                run.task->core->MarkDirty();
            }
        }
        if ((gather.size() >= kWriteBytes || finished) && !writeOut())
            return end(Fail(Step::Fatal, Failure::DiskFull));
        if (FlushDue(NowMs() - lastFlushMs, pos - counted))
            count();
        if (finished)
            break;
        if (slow.TooSlow(NowMs(), received))
            return end(Fail(Step::Transient, Failure::TimedOut));
    }
    count();
    if (total >= 0 && pos < total)
        return Fail(Step::Transient, Failure::ShortBody);
    if (total < 0) {
        std::lock_guard lk(run.task->core->mu);
        if (Current(run))
            run.task->f.total = pos;
    }
    return Done(Step::Complete);
}

void NoteName(Run& run, const WebLink& finalLink) {
    std::lock_guard lk(run.task->core->mu);
    if (!Current(run))
        return;
    TaskFields& f = run.task->f;
    if (!f.name.empty() && !run.probeOnly)
        return;
    std::u16string better = run.dispositionName;
    if (better.empty() && (run.redirected || f.name.empty()))
        better = file_name_from_link(finalLink);
    if (!better.empty())
        f.name = om::to_wide(better);
}

// What a refusal of the server means for the task: 4xx is worth another try, 5xx is not.
Outcome FtpRefused(const net::FtpReply& reply) {
    if (reply.code / 100 == 4)
        return Fail(Step::Transient, Failure::ConnectionLost);
    return Fail(Step::Fatal, Failure::ClientError);
}

// The session of one attempt, known to the run's calls so that a pause, delete or shutdown on
// another thread ends its connections at once.
class FtpAttemptSession {
  public:
    explicit FtpAttemptSession(WebCalls& calls) : calls_(calls), session_(calls.Service()) {
        entered_ = calls_.Enter(&session_);
    }
    ~FtpAttemptSession() {
        if (entered_)
            calls_.Leave(&session_);
    }
    bool entered() const { return entered_; }
    net::FtpSession* operator->() { return &session_; }

  private:
    WebCalls& calls_;
    net::FtpSession session_;
    bool entered_ = false;
};

Outcome FtpAttempt(Run& run, const WebLink& link) {
    std::wstring user, password;
    if (!link.userInfo.empty()) {
        size_t c = link.userInfo.find(u':');
        user = Decoded(std::u16string_view(link.userInfo).substr(0, c));
        if (c != std::u16string::npos)
            password = Decoded(std::u16string_view(link.userInfo).substr(c + 1));
    }
    // The path goes into commands as it decodes: a CR or LF in it would end the command and start
    // another (a DELE, say), so such a path is refused before anything is sent.
    std::wstring path = Decoded(link.path);
    if (path.find_first_of(L"\r\n") != std::wstring::npos || path.find(L'\0') != std::wstring::npos ||
        user.find_first_of(L"\r\n") != std::wstring::npos || user.find(L'\0') != std::wstring::npos ||
        password.find_first_of(L"\r\n") != std::wstring::npos || password.find(L'\0') != std::wstring::npos)
        return Fail(Step::Fatal, Failure::ClientError);
    path = path.substr(0, path.find(L';'));
    if (!path.empty() && path.front() == L'/')
        path.erase(0, 1);
    if (path.empty())
        return Fail(Step::Fatal, Failure::ClientError);
    std::string host = om::utf16_to_utf8(link.host);
    if (host.size() > 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    const std::string remote = Narrow(path);

    FtpAttemptSession ftp(run.session->calls);
    if (!ftp.entered())
        return Done(Step::Cancelled);
    net::FtpOptions options;
    options.host = host;
    options.port = link.EffectivePort();
    options.connectTimeoutMs = 20000;
    options.ioTimeoutMs = 30000;
    net::FtpReply reply;
    if (net::NetError e = ftp->Open(options, reply); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code / 100 != 2)
        return FtpRefused(reply);
    auto command = [&](const std::string& line) { return ftp->Command(line, reply); };
    // Anonymous unless the address names a user.
    if (net::NetError e = command("USER " + (user.empty() ? std::string("anonymous") : Narrow(user)));
        e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code == 331) {
        if (net::NetError e =
                command("PASS " + (user.empty() ? std::string("anonymous@") : Narrow(password)));
            e != net::NetError::kNone)
            return NetOutcome(run, e);
    }
    if (reply.code != 230 && reply.code != 202)
        return reply.code == 530 ? Fail(Step::Fatal, Failure::ClientError) : FtpRefused(reply);
    if (net::NetError e = command("TYPE I"); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code / 100 != 2)
        return FtpRefused(reply);

    // SIZE and MDTM; without SIZE the data connection's clean end and the server's 226 end the file.
    int64_t total = -1;
    std::string modified;
    if (net::NetError e = command("SIZE " + remote); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code == 213) {
        if (auto size = net::ParseFtpSize(reply.text))
            total = static_cast<int64_t>(*size);
    }
    if (net::NetError e = command("MDTM " + remote); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code == 213)
        modified = reply.text;
    int64_t from = 0;
    {
        std::lock_guard lk(run.task->core->mu);
        if (!Current(run))
            return Done(Step::Cancelled);
        TaskFields& f = run.task->f;
        bool changed = (f.total > 0 && total >= 0 && f.total != total) ||
                       (!f.lastModified.empty() && f.lastModified != modified);
        if (changed)
            f.done.Clear();
        f.total = total;
        f.lastModified = modified;
        f.etag.clear();
        from = run.noRanges ? 0 : f.done.ContiguousFromStart();
    }
    if (run.probeOnly) {
        run.finalUrl = om::to_wide(link.Canonical());
        NoteName(run, link);
        return Done(Step::Probed);
    }
    if (total >= 0 && from > total)
        from = 0;
    if (from == 0) {
        if (auto dropped = DropBytes(run))
            return *dropped;
    }
    if (total >= 0 && from == total)
        return Done(Step::Complete);
    if (from > 0) {
        // Only a 350 says the server will start at `from`; any other answer means the data would
        // start at byte 0, and counting it as the rest would corrupt the file.
        if (net::NetError e = command("REST " + std::to_string(from)); e != net::NetError::kNone)
            return NetOutcome(run, e);
        if (reply.code != 350) {
            if (!CurrentLocked(run))
                return Done(Step::Cancelled);
            // No restart support: the whole file again.
            from = 0;
            if (auto dropped = DropBytes(run))
                return *dropped;
        }
    }
    // Passive mode: we connect to the server for the data.
    if (net::NetError e = ftp->OpenData(reply); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (reply.code / 100 != 2)
        return FtpRefused(reply);
    if (net::NetError e = command("RETR " + remote); e != net::NetError::kNone)
        return NetOutcome(run, e);
    if (!reply.Preliminary())
        return reply.Positive() ? Fail(Step::Transient, Failure::ShortBody) : FtpRefused(reply);
    NoteName(run, link);
    run.ftp = true;
    PieceReader ftpRead = [&](std::string& piece, bool& finished) -> std::optional<Outcome> {
        if (net::NetError e = ftp->ReadData(piece, finished); e != net::NetError::kNone)
            return NetOutcome(run, e);
        if (!finished)
            return std::nullopt;
        // The data connection closed: only the server's word says that was the whole file.
        if (net::NetError e = ftp->Reply(reply); e != net::NetError::kNone)
            return NetOutcome(run, e);
        if (reply.code / 100 != 2)
            return Fail(Step::Transient, Failure::ShortBody);
        return std::nullopt;
    };
    return ReadBody(run, ftpRead, from, total);
}

std::string Base64(const std::string& in) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= static_cast<uint8_t>(in[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

Outcome Attempt(Run& run) {
    std::wstring current = run.url;
    std::set<std::wstring> visited;
    run.redirected = false;
    bool sawHttps = false;
    for (int redirects = 0;; ++redirects) {
        auto link = parse_web_link(om::as_u16(current.c_str()));
        if (!link)
            return Fail(Step::Fatal, Failure::Other);
        run.finalUrl = current;
        if (link->scheme == u"ftp")
            return FtpAttempt(run, *link);
        bool https = link->scheme == u"https";
        sawHttps = sawHttps || https;
        std::string host = om::utf16_to_utf8(link->host);
        if (host.size() > 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        std::string address = (https ? "https://" : "http://") +
                              (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                              std::to_string(link->EffectivePort()) + om::utf16_to_utf8(link->path);
        if (link->hasQuery)
            address += "?" + om::utf16_to_utf8(link->query);
        auto url = net::ParseUrl(address);
        if (!url)
            return Fail(Step::Fatal, Failure::Other);
        std::vector<net::Header> extra;
        extra.push_back({"User-Agent", "Haulcore/1.0"});
        extra.push_back({"Accept", "*/*"});
        if (!run.referrer.empty())
            extra.push_back({"Referer", Narrow(run.referrer)});
        if (!link->userInfo.empty()) {
            // Credentials the address itself carries, for its own host only (redirects drop them).
            size_t c = link->userInfo.find(u':');
            std::string user = om::utf16_to_utf8(
                om::as_u16(Decoded(std::u16string_view(link->userInfo).substr(0, c)).c_str()));
            std::string password =
                c == std::u16string::npos
                    ? std::string()
                    : om::utf16_to_utf8(
                          om::as_u16(Decoded(std::u16string_view(link->userInfo).substr(c + 1)).c_str()));
            extra.push_back({"Authorization", "Basic " + Base64(user + ":" + password)});
        }
        haul::ResumeRecord known;
        int64_t from = 0;
        {
            std::lock_guard lk(run.task->core->mu);
            if (!Current(run))
                return Done(Step::Cancelled);
            const TaskFields& f = run.task->f;
            known.total = f.total > 0 ? f.total : -1;
            known.etag = f.etag;
            known.lastModified = f.lastModified;
            from = (run.noRanges || run.probeOnly) ? 0 : f.done.ContiguousFromStart();
            if (known.total > 0 && from >= known.total)
                from = 0;
        }
        // A download that may use several connections asks for a range even from 0: a 206 tells
        // that the server takes ranges, and its body feeds the first one.
        bool several = !run.noRanges && !run.probeOnly && run.connections > 1;
        bool ranged = from > 0 || several;
        int64_t askTo = several ? from + kLeadBytes : haul::kOpenEnd;
        // The cookie belongs to the host the browser gave it for, never to a redirect target, and
        // never travels in clear text once the chain went through https.
        if (!run.cookie.empty() && om::ascii_iequals(link->host, om::as_u16(run.cookieHost.c_str())) &&
            !(sawHttps && !https))
            extra.push_back({"Cookie", Narrow(run.cookie)});
        net::Request request;
        request.url = *url;
        request.headers = extra;
        if (ranged)
            request.headers.push_back({"Range", haul::RangeHeaderValue(from, askTo)});
        auto req = std::make_unique<WebRequest>(run.session->calls, std::move(request));
        if (net::NetError e = req->Send(); e != net::NetError::kNone)
            return NetOutcome(run, e);
        int status = req->Status();

        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            std::string location = req->Header("location");
            if (location.empty())
                return Fail(Step::Fatal, Failure::Other);
            auto target = net::ResolveReference(*url, location);
            if (!target)
                return Fail(Step::Fatal, Failure::RedirectLoop);
            auto next = parse_web_link(om::utf8_to_utf16(target->Text()));
            // Only to the schemes we fetch, at most ten times, never in a circle.
            if (!next || redirects + 1 > kMaxRedirects)
                return Fail(Step::Fatal, Failure::RedirectLoop);
            visited.insert(current);
            std::wstring nextUrl = om::to_wide(next->Canonical());
            if (visited.count(nextUrl))
                return Fail(Step::Fatal, Failure::RedirectLoop);
            current = nextUrl;
            run.redirected = true;
            continue;
        }

        haul::RemoteFacts facts;
        facts.status = status;
        facts.etag = req->Header("etag");
        facts.lastModified = req->Header("last-modified");
        facts.contentLength = req->ContentLength();
        facts.contentRange = req->Header("content-range");

        if (status >= 400 && status != 416) {
            // The error page never reaches the file.
            Failure failure = haul::FailureForStatus(status);
            std::optional<int64_t> retry;
            std::string after = req->Header("retry-after");
            if (!after.empty())
                retry = haul::ParseRetryAfter(after, static_cast<int64_t>(std::time(nullptr)));
            return Fail(haul::IsTransient(failure) ? Step::Transient : Step::Fatal, failure, retry);
        }
        if (status != 200 && status != 206 && status != 416)
            return Fail(Step::Transient, Failure::Other);

        run.dispositionName = content_disposition_file_name(req->Header("content-disposition"));
        if (run.probeOnly) {
            if (status == 416)
                return Fail(Step::Transient, Failure::BadRange);
            int64_t total = haul::RemoteTotal(facts);
            {
                std::lock_guard lk(run.task->core->mu);
                if (!Current(run))
                    return Done(Step::Cancelled);
                run.task->f.total = total > 0 ? total : 0;
                run.task->f.etag = facts.etag;
                run.task->f.lastModified = facts.lastModified;
            }
            NoteName(run, *link);
            return Done(Step::Probed);
        }

        int64_t writeFrom = 0;
        if (from == 0 && ranged && status == 416) {
            // An empty file has no byte 0 to send: ask again without a range.
            run.noRanges = true;
            return Done(Step::Restart);
        }
        if (!ranged || (from == 0 && status == 200)) {
            if (status != 200)
                return Fail(Step::Transient, Failure::BadRange);
            if (auto dropped = DropBytes(run))
                return *dropped;
        } else {
            switch (haul::JudgeRangedAnswer(known, from, askTo, facts)) {
            case haul::RangeAnswer::Exact:
                writeFrom = from;
                break;
            case haul::RangeAnswer::Ignored:
                // The server cannot resume: one connection from 0, never a whole body at an offset.
                run.noRanges = true;
                if (auto dropped = DropBytes(run))
                    return *dropped;
                break;
            case haul::RangeAnswer::Changed:
                if (auto dropped = DropBytes(run))
                    return *dropped;
                {
                    std::lock_guard lk(run.task->core->mu);
                    if (Current(run)) {
                        run.task->f.total = 0;
                        run.task->f.etag.clear();
                        run.task->f.lastModified.clear();
                    }
                }
                if (status != 200)
                    return Done(Step::Restart);
                break;
            case haul::RangeAnswer::Wrong:
                run.noRanges = true;
                if (auto dropped = DropBytes(run))
                    return *dropped;
                return Done(Step::Restart);
            case haul::RangeAnswer::Other:
                return Fail(Step::Transient, Failure::Other);
            }
        }
        int64_t total = haul::RemoteTotal(facts);
        {
            std::lock_guard lk(run.task->core->mu);
            if (!Current(run))
                return Done(Step::Cancelled);
            TaskFields& f = run.task->f;
            f.total = total > 0 ? total : 0;
            f.etag = facts.etag;
            f.lastModified = facts.lastModified;
        }
        NoteName(run, *link);
        if (status == 206 && WorthSegmenting(total, run.connections)) {
            SegmentedJob job;
            job.task = run.task;
            job.runId = run.runId;
            job.file = run.file;
            job.calls = &run.session->calls;
            job.url = *url;
            job.headers = extra;
            job.known.total = total;
            job.known.etag = facts.etag;
            job.known.lastModified = facts.lastModified;
            job.connections = run.connections;
            job.retries = run.retries;
            job.lowSpeedSeconds = run.lowSpeedSeconds;
            SegmentedResult r = ReadSegmented(job, req, writeFrom, askTo);
            switch (r.end) {
            case SegmentedEnd::Complete:
                return Done(Step::Complete);
            case SegmentedEnd::Cancelled:
                return Done(Step::Cancelled);
            case SegmentedEnd::Transient:
                return Fail(Step::Transient, r.failure, r.retryAfterMs);
            case SegmentedEnd::Fatal:
                return Fail(Step::Fatal, r.failure);
            case SegmentedEnd::RangesUnusable:
                // One connection from 0 from now on, never a whole body at an offset.
                run.noRanges = true;
                if (auto dropped = DropBytes(run))
                    return *dropped;
                return Done(Step::Restart);
            case SegmentedEnd::Changed:
                if (auto dropped = DropBytes(run))
                    return *dropped;
                {
                    std::lock_guard lk(run.task->core->mu);
                    if (Current(run)) {
                        run.task->f.total = 0;
                        run.task->f.etag.clear();
                        run.task->f.lastModified.clear();
                    }
                }
                return Done(Step::Restart);
            }
        }
        if (status == 206 && askTo != haul::kOpenEnd && (total < 0 || askTo < total)) {
            // Only part of the file was asked for and it cannot be split up: ask for all of it.
            run.noRanges = true;
            if (auto dropped = DropBytes(run))
                return *dropped;
            return Done(Step::Restart);
        }
        PieceReader httpRead = [&](std::string& piece, bool& finished) -> std::optional<Outcome> {
            if (net::NetError e = req->Read(piece, finished); e != net::NetError::kNone)
                return NetOutcome(run, e);
            return std::nullopt;
        };
        return ReadBody(run, httpRead, writeFrom, total);
    }
}

bool OpenSession(Run& run, SessionSlot& slot) {
    std::lock_guard lk(run.task->core->mu);
    if (!Current(run))
        return false;
    run.task->f.session = &slot;
    return true;
}

void CloseSession(Run& run, SessionSlot& slot) {
    std::lock_guard lk(run.task->core->mu);
    if (run.task->f.session == &slot)
        run.task->f.session = nullptr;
}

// Waits before a retry; false when the run was stopped meanwhile.
bool Backoff(Run& run, int64_t ms) {
    std::unique_lock lk(run.task->core->mu);
    if (!Current(run))
        return false; // paused meanwhile: the state is no longer this run's
    run.task->f.state = engine::kStateConnecting;
    run.task->core->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !Current(run); });
    return Current(run);
}

void SetEnd(Run& run, LONG state) {
    std::lock_guard lk(run.task->core->mu);
    if (!Current(run))
        return;
    run.task->f.state = state;
    run.task->f.wantRun = false;
    run.task->core->MarkDirty();
}

// Moves the complete temporary file to a free final name. The store holds that name and the
// finishing state before the rename, so after a kill right behind it the next start finds the file
// (FinishedBefore) instead of fetching it again under another name.
bool Finish(Run& run) {
    int64_t total = 0;
    std::u16string name;
    std::wstring source, referrer;
    {
        std::lock_guard lk(run.task->core->mu);
        if (!Current(run))
            return false;
        run.task->f.state = engine::kStateFinishing;
        total = run.task->f.total;
        name = om::as_u16(run.task->f.name.c_str());
        source = run.task->f.url;
        referrer = run.task->f.referrer;
    }
    LARGE_INTEGER size{};
    if (!FlushFileBuffers(run.file) || !GetFileSizeEx(run.file, &size) || size.QuadPart != total)
        return false;
    CloseHandle(run.file);
    run.file = INVALID_HANDLE_VALUE;
    if (name.empty())
        name = u"download";
    std::wstring finalName;
    for (int i = 0; i < 5; ++i) {
        finalName = UniqueIn(run.folder, name);
        if (finalName.empty())
            return false;
        {
            std::unique_lock lk(run.task->core->mu);
            run.task->f.name = finalName;
            if (!run.task->core->SaveAndWait(lk))
                return false;
        }
        if (MoveFileExW(run.tempPath.c_str(), (run.folder + finalName).c_str(), MOVEFILE_WRITE_THROUGH))
            break;
        DWORD e = GetLastError();
        finalName.clear();
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS)
            return false;
    }
    if (finalName.empty())
        return false;
    // Where it came from travels with the file, so the system warns before running a program.
    MarkDownloadedFile(run.folder + finalName, source, referrer);
    std::lock_guard lk(run.task->core->mu);
    TaskFields& f = run.task->f;
    f.name = finalName;
    f.tempName.clear();
    f.done.Clear();
    f.done.Add(0, total);
    if (Current(run)) {
        f.state = engine::kStateCompleted;
        f.wantRun = false;
    } else {
        f.state = engine::kStateCompleted; // the bytes are complete even if a pause came late
    }
    run.task->core->MarkDirty();
    return true;
}

// A task stored while it was being renamed whose temporary file is gone and whose final file has
// every byte: the rename happened before a kill; it only needs recording as complete.
bool FinishedBefore(Run& run, const std::wstring& tempName) {
    std::wstring finalPath;
    int64_t total = 0;
    {
        std::lock_guard lk(run.task->core->mu);
        TaskFields& f = run.task->f;
        bool finishing = f.loadedFinishing;
        f.loadedFinishing = false;
        if (!finishing || tempName.empty() || f.name.empty() || !Current(run))
            return false;
        finalPath = run.folder + f.name;
        total = f.total;
    }
    if (Exists(run.folder + tempName))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(finalPath.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != total)
        return false;
    MarkDownloadedFile(finalPath, run.url, run.referrer);
    std::lock_guard lk(run.task->core->mu);
    if (!Current(run))
        return true;
    TaskFields& f = run.task->f;
    f.tempName.clear();
    f.done.Clear();
    f.done.Add(0, total);
    f.state = engine::kStateCompleted;
    f.wantRun = false;
    run.task->core->MarkDirty();
    return true;
}

} // namespace

bool FinishDownload(Task* t, uint64_t runId, HANDLE& file, const std::wstring& folder,
                    const std::wstring& tempName) {
    Run run(t, runId, nullptr);
    run.file = file;
    run.folder = folder;
    run.tempPath = folder + tempName;
    bool ok = Finish(run);
    file = run.file;
    return ok;
}

bool FinishedEarlier(Task* t, uint64_t runId, const std::wstring& folder, const std::wstring& tempName) {
    Run run(t, runId, nullptr);
    run.folder = folder;
    {
        std::lock_guard lk(t->core->mu);
        run.url = t->f.url;
        run.referrer = t->f.referrer;
    }
    return FinishedBefore(run, tempName);
}

void AbortSession(TaskFields& f) {
    auto* slot = static_cast<SessionSlot*>(f.session);
    if (!slot)
        return;
    f.session = nullptr;
    slot->calls.AbortAll();
}

void RunProbe(Task* t, uint64_t runId) {
    SessionSlot slot;
    Run run(t, runId, &slot);
    run.probeOnly = true;
    {
        std::lock_guard lk(t->core->mu);
        if (!Current(run))
            return;
        run.url = t->f.url;
        run.referrer = t->f.referrer;
        run.cookie = t->f.cookie;
        if (auto link = parse_web_link(om::as_u16(run.url.c_str())))
            run.cookieHost = om::to_wide(link->host);
    }
    if (!OpenSession(run, slot))
        return;
    Outcome out = Attempt(run);
    if (out.step == Step::Transient)
        out = Attempt(run); // one more try for a dropped connection
    CloseSession(run, slot);
    std::lock_guard lk(t->core->mu);
    if (out.step == Step::Probed && Current(run))
        t->core->FireEvent(t, engine::kEventSizeKnown);
}

void RunTransfer(Task* t, uint64_t runId) {
    SessionSlot slot;
    Run run(t, runId, &slot);
    std::wstring tempName;
    std::u16string linkName;
    int retries = 10;
    {
        std::lock_guard lk(t->core->mu);
        if (!Current(run))
            return;
        TaskFields& f = t->f;
        run.url = f.url;
        run.referrer = f.referrer;
        run.cookie = f.cookie;
        run.folder = f.folder;
        tempName = f.tempName;
        retries = t->core->retries;
        run.retries = retries;
        run.connections = t->core->connections;
        run.lowSpeedSeconds = t->core->lowSpeedSeconds;
        auto link = parse_web_link(om::as_u16(run.url.c_str()));
        if (!link) {
            f.state = engine::kStateFailed;
            f.wantRun = false;
            t->core->MarkDirty();
            return;
        }
        run.cookieHost = om::to_wide(link->host);
        // Without a name the answer (Content-Disposition, final link) names the file; the temporary
        // file takes the link's name meanwhile.
        linkName = file_name_from_link(*link);
    }
    // The folder and the temporary file: disk work, on this thread.
    int rc = SHCreateDirectoryExW(nullptr, run.folder.c_str(), nullptr);
    bool ok = rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
    if (ok && FinishedBefore(run, tempName))
        return;
    if (ok && tempName.empty()) {
        std::u16string base;
        {
            std::lock_guard lk(t->core->mu);
            base = om::as_u16(t->f.name.c_str());
        }
        if (base.empty())
            base = linkName;
        if (base.empty())
            base = u"download";
        if (base.size() > kMaxNameLength - 7)
            base.resize(kMaxNameLength - 7);
        // Created exclusively: two tasks of one name never share a temporary file.
        for (int i = 0; i < 20 && run.file == INVALID_HANDLE_VALUE; ++i) {
            tempName = UniqueIn(run.folder, base + u".hcpart");
            if (tempName.empty())
                break;
            run.file = CreateFileW((run.folder + tempName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (run.file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        ok = run.file != INVALID_HANDLE_VALUE;
    }
    if (ok) {
        run.tempPath = run.folder + tempName;
        if (run.file == INVALID_HANDLE_VALUE)
            run.file = CreateFileW(run.tempPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = run.file != INVALID_HANDLE_VALUE;
    }
    if (ok) {
        // Only bytes that are really in the file count.
        LARGE_INTEGER size{};
        GetFileSizeEx(run.file, &size);
        std::lock_guard lk(t->core->mu);
        if (Current(run)) {
            t->f.tempName = tempName;
            // Every recorded range continues (several connections) or the front does (one).
            t->f.done.Truncate(size.QuadPart);
            t->core->MarkDirty();
        }
    }
    if (!ok) {
        if (run.file != INVALID_HANDLE_VALUE)
            CloseHandle(run.file);
        SetEnd(run, engine::kStateFailed);
        return;
    }

    haul::RetrySettings settings;
    settings.maxAttempts = retries;
    settings.baseDelayMs = 500;
    settings.maxDelayMs = 10000;
    haul::RetryBudget budget(settings);
    int restarts = 0;
    LONG endState = -100;
    if (OpenSession(run, slot)) {
        for (;;) {
            int64_t before = 0;
            {
                std::lock_guard lk(t->core->mu);
                before = t->f.done.Total();
            }
            Outcome out = Attempt(run);
            if (out.step == Step::Complete) {
                endState = Finish(run) ? engine::kStateCompleted : engine::kStateFailed;
                break;
            }
            if (out.step == Step::Cancelled)
                break;
            if (out.step == Step::Fatal) {
                endState = engine::kStateFailed;
                break;
            }
            if (out.step == Step::Restart) {
                if (++restarts > 3) {
                    endState = engine::kStateFailed;
                    break;
                }
                continue;
            }
            {
                std::lock_guard lk(t->core->mu);
                if (t->f.done.Total() > before)
                    budget.Progress();
            }
            auto delay = budget.Next(out.failure, out.retryAfterMs, static_cast<uint32_t>(GetTickCount()));
            if (!delay) {
                endState = engine::kStateFailed;
                break;
            }
            if (!Backoff(run, *delay))
                break;
        }
    } else if (CurrentLocked(run)) {
        endState = engine::kStateFailed;
    }
    CloseSession(run, slot);
    if (run.file != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(run.file);
        CloseHandle(run.file);
    }
    bool deleteTemp = false;
    {
        std::lock_guard lk(t->core->mu);
        deleteTemp = t->f.deleteTempOnStop && endState != engine::kStateCompleted;
        t->f.deleteTempOnStop = false;
    }
    if (deleteTemp) {
        // The store forgets the file (a restart cleared its name) before it goes.
        {
            std::unique_lock lk(t->core->mu);
            t->core->SaveAndWait(lk);
        }
        DeleteFileW(run.tempPath.c_str());
    }
    if (endState == engine::kStateFailed)
        SetEnd(run, engine::kStateFailed);
    std::lock_guard lk(t->core->mu);
    if (!Current(run) && t->f.state == engine::kStateFinishing) {
        // A pause during the rename left the outcome to this run, and the rename did not happen.
        t->f.state = engine::kStatePaused;
        t->core->MarkDirty();
    }
}

} // namespace haul
