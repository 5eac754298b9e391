/*
 * Announces one torrent to its trackers over HTTP or UDP from a single worker thread and hands the
 * peers it learns to a callback. Start launches Loop, which tries the tiers in order until one
 * tracker answers, then sleeps for the interval it was given or for a growing retry delay.
 * SetProgress, Completed and Stop are called from outside and reach the thread through fields
 * guarded by lock_, with wake_ to end the sleep early. Stop lets the thread say goodbye within a
 * time limit and then joins it.
 */
#include "components/haulcore/dll/bt_trackers_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace haul {
namespace {

constexpr uint32_t kAnnounceTimeoutMs = 15000;
constexpr uint32_t kUdpAttemptMs = 3000; // each UDP request is sent again after this
constexpr int64_t kFirstRetrySeconds = 5;
constexpr int64_t kMaxRetrySeconds = 300;

// Milliseconds since the system started, so deadlines don't move when the clock is set.
uint64_t Now() {
    return GetTickCount64();
}

uint32_t RandomU32() {
    static thread_local std::mt19937 gen(std::random_device{}());
    return gen();
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "udp://host:port[/...]" into host and port.
bool SplitUdpUrl(const std::string& url, std::string& host, std::string& port) {
    if (!StartsWith(url, "udp://"))
        return false;
    std::string rest = url.substr(6);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
        return false;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

// A UDP socket owned for one announce.
struct UdpSocket {
    // The destructor closes the socket, so the early returns of AnnounceUdp need no cleanup.
    SOCKET s = INVALID_SOCKET;
    ~UdpSocket() {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
};

} // namespace

BtTrackers::BtTrackers(std::vector<std::vector<std::string>> tiers, AnnounceRequest base,
                       std::shared_ptr<net::HttpClient> http, PeersHandler onPeers)
    : tiers_(std::move(tiers)), base_(std::move(base)), http_(std::move(http)), onPeers_(std::move(onPeers)) {
    // Trackers within a tier are tried in a random order, each client its own.
    std::mt19937 gen(std::random_device{}());
    for (auto& tier : tiers_)
        std::shuffle(tier.begin(), tier.end(), gen);
    // Drawn once per object, so every announce made here carries the same key.
    base_.key = RandomU32();
}

BtTrackers::~BtTrackers() {
    Stop(0);
}

// A second call while the thread exists does nothing. stop_ is never cleared, so a Start after
// Stop doesn't resume the rounds.
void BtTrackers::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Loop(); });
}

// Doesn't wake the thread; the numbers go out with the next announce, which copies base_.
void BtTrackers::SetProgress(int64_t uploaded, int64_t downloaded, int64_t left) {
    std::lock_guard lk(lock_);
    base_.uploaded = uploaded;
    base_.downloaded = downloaded;
    base_.left = left;
}

void BtTrackers::Completed() {
    std::lock_guard lk(lock_);
    completedPending_ = true;
    wake_.notify_all();
}

// ms is the time allowed for the final announces; with 0, as from the destructor, none is sent.
// The lock is released before the join because the thread needs it to finish. It must not be
// called from the peers callback, which runs on that same thread and would wait for itself.
void BtTrackers::Stop(uint32_t ms) {
    {
        std::lock_guard lk(lock_);
        if (stop_ && !thread_.joinable())
            return;
        stop_ = true;
        stopDeadline_ = Now() + ms;
        wake_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

int BtTrackers::Answers() const {
    std::lock_guard lk(lock_);
    return answers_;
}

bool BtTrackers::Cancelled(uint64_t deadlineMs) const {
    std::lock_guard lk(lock_);
    // Once finalAnnounce_ is set, a stop no longer cancels and only the deadline counts; otherwise
    // the goodbye would be cancelled by the very stop that caused it. UINT64_MAX as the deadline
    // asks about the stop alone.
    return (stop_ && !finalAnnounce_) || Now() >= deadlineMs;
}

void BtTrackers::Loop() {
    AnnounceEvent event = AnnounceEvent::Started;
    int64_t retrySeconds = kFirstRetrySeconds;
    for (;;) {
        {
            std::lock_guard lk(lock_);
            if (stop_)
                break;
            // Completion is announced only after a first Started was answered. An unanswered event
            // stays in place and is sent again in the next round.
            if (completedPending_ && event == AnnounceEvent::None)
                event = AnnounceEvent::Completed;
        }
        bool answered = false;
        AnnounceAnswer answer;
        for (auto& tier : tiers_) {
            for (size_t i = 0; i < tier.size() && !answered; ++i) {
                if (Cancelled(UINT64_MAX))
                    break;
                if (!Announce(tier[i], event, Now() + kAnnounceTimeoutMs, answer))
                    continue;
                answered = true;
                // The tracker that answered is asked first next time.
                std::rotate(tier.begin(), tier.begin() + static_cast<ptrdiff_t>(i),
                            tier.begin() + static_cast<ptrdiff_t>(i) + 1);
                std::lock_guard lk(lock_);
                lastGood_ = tier.front();
                ++answers_;
            }
            if (answered)
                break;
        }
        int64_t waitSeconds = 0;
        if (answered) {
            // Called without lock_ held, so the callback may call SetProgress or Completed.
            if (!answer.peers.empty())
                onPeers_(answer.peers);
            std::lock_guard lk(lock_);
            if (event == AnnounceEvent::Completed)
                completedPending_ = false;
            event = AnnounceEvent::None;
            waitSeconds = std::max(answer.interval, answer.minInterval);
            retrySeconds = kFirstRetrySeconds;
        } else {
            waitSeconds = retrySeconds;
            // Failed rounds wait 5, 10, 20, 40, 80, 160 and then 300 seconds; any answer sets the
            // delay back to 5.
            retrySeconds = std::min(retrySeconds * 2, kMaxRetrySeconds);
        }
        std::unique_lock lk(lock_);
        // The check on event keeps retries apart. While a Completed announce goes unanswered,
        // completedPending_ stays set, and without the check the wait would end at once and the
        // loop would spin.
        wake_.wait_for(lk, std::chrono::seconds(waitSeconds),
                       [&] { return stop_ || (completedPending_ && event == AnnounceEvent::None); });
    }
    std::string last;
    uint64_t deadline = 0;
    bool completed = false;
    {
        // Copied under the lock, so the announces below run without it. lastGood_ is empty if no
        // tracker ever answered, and then nothing is sent.
        std::lock_guard lk(lock_);
        last = lastGood_;
        deadline = stopDeadline_;
        completed = completedPending_;
        finalAnnounce_ = true;
    }
    // Only a tracker that knows of us hears that we finished and leave.
    AnnounceAnswer ignored;
    // Completed goes before Stopped, and both share one deadline, so a slow first announce can use
    // up the time of the second.
    if (!last.empty() && completed && Now() < deadline)
        Announce(last, AnnounceEvent::Completed, deadline, ignored);
    if (!last.empty() && Now() < deadline)
        Announce(last, AnnounceEvent::Stopped, deadline, ignored);
}

bool BtTrackers::Announce(const std::string& url, AnnounceEvent event, uint64_t deadlineMs,
                          AnnounceAnswer& answer) {
    // Works on a copy, so the lock isn't held during network traffic and SetProgress never waits
    // for a tracker.
    AnnounceRequest request;
    {
        std::lock_guard lk(lock_);
        request = base_;
    }
    request.event = event;
    // A client that is leaving has no use for peers.
    if (event == AnnounceEvent::Stopped)
        request.numWant = 0;
    if (StartsWith(url, "http://") || StartsWith(url, "https://"))
        return AnnounceHttp(url, request, deadlineMs, answer);
    if (StartsWith(url, "udp://"))
        return AnnounceUdp(url, request, deadlineMs, answer);
    return false;
}

bool BtTrackers::AnnounceHttp(const std::string& url, const AnnounceRequest& request, uint64_t deadlineMs,
                              AnnounceAnswer& answer) {
    auto parsed = net::ParseUrl(BuildHttpAnnounceUrl(url, request));
    if (!parsed || !http_)
        return false;
    net::Request r;
    r.url = *parsed;
    net::HttpCall call(*http_, r);
    call.SetCancelCheck([this, deadlineMs] { return Cancelled(deadlineMs); });
    if (call.Open() != net::NetError::kNone || call.Head().status != 200)
        return false;
    std::string body, piece;
    for (;;) {
        bool end = false;
        if (call.Read(piece, end) != net::NetError::kNone)
            return false;
        // Added before end is looked at, as the last piece may arrive together with it.
        body += piece;
        if (body.size() > 1 << 20) // an answer is a few kilobytes
            return false;
        if (end)
            break;
    }
    auto parsedAnswer = ParseHttpAnnounce(body);
    // A failure message from the tracker counts as no answer, so Loop goes on to the next one.
    // answer is written only on success.
    if (!parsedAnswer || !parsedAnswer->failure.empty())
        return false;
    answer = std::move(*parsedAnswer);
    return true;
}

// Takes two exchanges: the connect answer supplies a connection id, which the announce must carry.
// Only IPv4 addresses are asked for, and the first one found is used. Winsock must already be
// started in the process.
bool BtTrackers::AnnounceUdp(const std::string& url, const AnnounceRequest& request, uint64_t deadlineMs,
                             AnnounceAnswer& answer) {
    std::string host, port;
    if (!SplitUdpUrl(url, host, port))
        return false;
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    ADDRINFOA* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
        return false;
    UdpSocket sock;
    sock.s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Connected, so only the tracker's datagrams arrive and a closed port is reported at once.
    bool connected =
        sock.s != INVALID_SOCKET && connect(sock.s, list->ai_addr, static_cast<int>(list->ai_addrlen)) == 0;
    freeaddrinfo(list);
    if (!connected)
        return false;

    // Sends `packet` until an answer to `transaction` comes (resent every kUdpAttemptMs).
    auto exchange = [&](const std::string& packet, uint32_t transaction) -> std::optional<UdpAnswer> {
        // Zero lies in the past, so the first pass sends at once.
        uint64_t resendAt = 0;
        char buffer[8192];
        while (!Cancelled(deadlineMs)) {
            if (Now() >= resendAt) {
                if (send(sock.s, packet.data(), static_cast<int>(packet.size()), 0) !=
                    static_cast<int>(packet.size()))
                    return std::nullopt;
                resendAt = Now() + kUdpAttemptMs;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(sock.s, &readable);
            // Waits at most 100 ms at a time, so a stop or the deadline is noticed quickly; about
            // 30 such waits pass before a packet is sent again.
            timeval wait{0, 100 * 1000};
            int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready < 0)
                return std::nullopt;
            if (ready == 0)
                continue;
            int n = recv(sock.s, buffer, sizeof buffer, 0);
            if (n < 0)
                return std::nullopt; // port unreachable
            // A datagram that doesn't parse as an answer to this transaction is dropped and the
            // wait goes on.
            if (auto a = ParseUdpAnswer(std::string_view(buffer, static_cast<size_t>(n)), transaction))
                return a;
        }
        return std::nullopt;
    };

    const uint32_t connectId = RandomU32();
    auto connectAnswer = exchange(BuildUdpConnect(connectId), connectId);
    if (!connectAnswer || connectAnswer->kind != UdpAnswer::Kind::Connect)
        return false;
    // A new number for the second exchange: a late answer to a resent connect packet carries the
    // old one and isn't taken for the announce answer.
    const uint32_t announceId = RandomU32();
    auto announceAnswer =
        exchange(BuildUdpAnnounce(connectAnswer->connectionId, announceId, request), announceId);
    if (!announceAnswer || announceAnswer->kind != UdpAnswer::Kind::Announce)
        return false;
    answer = std::move(announceAnswer->announce);
    return true;
}

} // namespace haul
