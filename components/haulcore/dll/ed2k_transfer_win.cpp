// eD2k downloads on a worker thread: the link's sources and the ones they tell about, several
// peers at once over the network core, each driven by an Ed2kSession. Bytes go to a temporary file
// in the target folder; a verified part is flushed before the store records it, so a restart goes
// on from the verified parts. The whole file is hashed against the link before the engine's usual
// finish. The worker owns all protocol state; the core's handlers only hand bytes over (Hub).
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/ed2k_download.h"
#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/dll/engine_core.h"
#include "components/net/include/connection.h"

namespace haul {
namespace {

constexpr size_t kMaxPeers = 4; // connections of one task at once
constexpr size_t kMaxSources = 200;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr int64_t kIdleMs = 60000;           // a peer silent this long (outside its queue) is dropped
constexpr int64_t kQueueWaitMs = 10 * 60000; // the longest wait in a peer's upload queue
constexpr int64_t kRetryBaseMs = 1000;
constexpr int64_t kRetryMaxMs = 10000;
constexpr int64_t kAccountEveryMs = 500;
constexpr int64_t kSaveEveryMs = 2000;
constexpr size_t kMaxInbox = 1 << 20; // no further read while this much waits for the worker
constexpr int kMaxWholeFileFailures = 2;
constexpr size_t kHashChunk = 1 << 20;
constexpr DWORD kWaitMs = 200; // a pause is seen within this
// Peers ban a client that asks for one file again sooner than this.
constexpr int64_t kReaskMs = 10 * 60000;
constexpr int64_t kGoodbyeMs = 1000;
constexpr int64_t kFarewellMs = 300; // at the end of a run, which must end within a second

// The peers of all tasks of the process: a peer knows us by one user hash, so one task at a time
// talks to it; and it is asked for a file again only after the re-ask time.
struct PeerBook {
    std::mutex mu;
    std::set<std::string> busy;           // "host:port"
    std::map<std::string, int64_t> asked; // "host:port file" -> when it was last asked for the file
};

PeerBook& Book() {
    static PeerBook book;
    return book;
}

// What the network core's handlers hand to the worker; every field is guarded by mu.
struct Hub {
    std::mutex mu;
    std::condition_variable cv;
    bool wake = false;
};

struct PeerIo {
    bool connected = false;
    bool ended = false; // failed, closed or aborted
    bool reading = false;
    bool writing = false;
    std::string inbox;
};

struct Source {
    std::string key; // host:port
    std::string host;
    uint16_t port = 0;
    int failures = 0; // attempts in a row that gave nothing
    int64_t nextTryMs = 0;
    bool busy = false; // a peer of it is connecting or connected
    bool dead = false; // tried out, or it broke the protocol
};

struct Peer {
    size_t source = 0;
    int id = 0;
    std::shared_ptr<PeerIo> io;
    std::shared_ptr<net::Connection> conn;
    std::unique_ptr<Ed2kSession> session;
    std::string outbox;
    bool started = false;
    bool gotData = false;
    bool asked = false; // the peer was asked for an upload
    bool closing = false, closeGaveNothing = false, closeBroken = false;
    int64_t closeByMs = 0;
    int64_t lastHeardMs = 0;
    int64_t queuedSinceMs = -1;
};

// The temporary file, written at the offsets the peers' data belongs to.
class FileStorage : public Ed2kStorage {
  public:
    explicit FileStorage(HANDLE file) : file_(file) {}
    bool Write(int64_t offset, std::string_view data) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        DWORD n = 0;
        if (offset < 0 || !WriteFile(file_, data.data(), static_cast<DWORD>(data.size()), &n, &at) ||
            n != data.size())
            return false;
        written.Add(offset, offset + static_cast<int64_t>(data.size()));
        bytes += static_cast<int64_t>(data.size());
        return true;
    }
    bool Read(int64_t offset, size_t size, std::string& out) override {
        out.resize(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        DWORD n = 0;
        return offset >= 0 && ReadFile(file_, out.data(), static_cast<DWORD>(size), &n, &at) && n == size;
    }
    ByteRanges written; // since the last account
    int64_t bytes = 0;  // ditto, for the speed

  private:
    HANDLE file_;
};

bool Covers(const ByteRanges& ranges, int64_t first, int64_t end) {
    for (const auto& r : ranges.Get())
        if (r.first <= first && end <= r.second)
            return true;
    return false;
}

ByteRanges Without(const ByteRanges& ranges, int64_t first, int64_t end) {
    ByteRanges out;
    for (const auto& r : ranges.Get()) {
        if (r.first < first)
            out.Add(r.first, std::min(r.second, first));
        if (r.second > end)
            out.Add(std::max(r.first, end), r.second);
    }
    return out;
}

std::string Dotted(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// One engine keeps one user hash (peers take a known address with a new hash for a thief): made
// from the store folder, so it survives restarts. Bytes 5 and 14 mark a client of the extensions.
Md4Digest UserHash(const std::wstring& storeFolder) {
    Md4Digest h = Md4Of("haulcore-ed2k-user|" + om::utf16_to_utf8(om::to_u16(storeFolder)));
    h[5] = 14;
    h[14] = 111;
    return h;
}

// Differs from run to run (see Ed2kParts::SetRangeCut).
uint32_t RangeCut() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<uint32_t>((static_cast<uint64_t>(now.QuadPart) * 2654435761u) % 60000u) + 1;
}

class Ed2kTransfer {
  public:
    Ed2kTransfer(Task* t, uint64_t runId) : t_(t), runId_(runId), hub_(std::make_shared<Hub>()) {}
    ~Ed2kTransfer();
    void Run();
    std::wstring TempPath() const { return tempName_.empty() ? std::wstring() : folder_ + tempName_; }

  private:
    enum class End { Completed, Failed, Cancelled, Again };

    bool Current() const { return t_->f.runId == runId_ && !t_->core->shuttingDown; }
    bool CurrentLocked() const {
        std::lock_guard lk(t_->core->mu);
        return Current();
    }
    bool Prepare();
    bool OpenFile();
    void AddSource(std::string host, uint16_t port);
    void StartPeers(int64_t now);
    // False when the peer is over (its connection then closed).
    bool Pump(Peer& p, int64_t now);
    void Close(Peer& p, bool gaveNothing, bool broken, int64_t now);
    void Leave(Peer& p, int64_t now); // the connection ends, the peer is free for other tasks
    void Farewell();                  // every peer asked for an upload is told we are done, briefly
    void DropPeers();
    void Account(int64_t now, bool force);
    // Hashes the file against the link; Again when parts were found bad and must be fetched again.
    End WholeFile();
    void SetFailed();

    Task* t_;
    uint64_t runId_;
    std::shared_ptr<Hub> hub_;
    std::shared_ptr<net::NetService> service_;
    std::wstring url_, folder_, tempName_;
    std::string fileKey_; // the file hash in hex
    std::u16string linkName_;
    std::string storedParts_;
    ByteRanges storedDone_;
    int retries_ = 10;
    Md4Digest userHash_{};
    std::optional<Ed2kParts> parts_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<FileStorage> storage_;
    std::vector<Source> sources_;
    std::vector<Peer> peers_;
    int nextPeerId_ = 0;
    ByteRanges arrived_;    // flushed bytes of the file (verified parts and parts under way)
    std::string accounted_; // the verified parts the task fields hold
    int64_t lastAccountMs_ = 0, lastSaveMs_ = 0;
    int wholeFileFailures_ = 0;
};

Ed2kTransfer::~Ed2kTransfer() {
    DropPeers();
    if (file_ != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(file_);
        CloseHandle(file_);
    }
}

bool Ed2kTransfer::Prepare() {
    std::lock_guard lk(t_->core->mu);
    if (!Current())
        return false;
    TaskFields& f = t_->f;
    auto link = parse_ed2k_link(om::as_u16(f.url.c_str()));
    Md4Digest hash{};
    if (!link || !Md4FromHex(om::utf16_to_utf8(link->hash), hash))
        return false;
    url_ = f.url;
    folder_ = f.folder;
    tempName_ = f.tempName;
    storedParts_ = f.ed2kParts;
    storedDone_ = f.done;
    retries_ = std::max(0, t_->core->retries);
    userHash_ = UserHash(t_->core->storeFolder);
    linkName_ = link->name;
    fileKey_ = Md4Hex(hash);
    parts_.emplace(link->size, hash, link->partHashes);
    parts_->SetRangeCut(RangeCut());
    for (const auto& s : link->sources)
        AddSource(om::utf16_to_utf8(s.host), s.port);
    f.total = link->size;
    if (f.name.empty())
        f.name = om::to_wide(link->name);
    f.state = engine::kStateConnecting;
    t_->core->MarkDirty();
    return true;
}

bool Ed2kTransfer::OpenFile() {
    int rc = SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
        return false;
    if (tempName_.empty()) {
        std::u16string base;
        {
            std::lock_guard lk(t_->core->mu);
            base = om::to_u16(t_->f.name);
        }
        if (base.empty())
            base = linkName_;
        if (base.size() > kMaxNameLength - 7)
            base.resize(kMaxNameLength - 7);
        // Created exclusively: two tasks of one name never share a temporary file.
        for (int i = 0; i < 20 && file_ == INVALID_HANDLE_VALUE; ++i) {
            tempName_ = om::to_wide(unique_file_name(base + u".hcpart", [&](const std::u16string& n) {
                return GetFileAttributesW((folder_ + om::to_wide(n)).c_str()) != INVALID_FILE_ATTRIBUTES;
            }));
            if (tempName_.empty())
                break;
            file_ = CreateFileW((folder_ + tempName_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        storedParts_.clear(); // a new file holds nothing
    } else {
        file_ = CreateFileW((folder_ + tempName_).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    }
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(file_, &size);
    // A part counts as verified only while the file still holds the bytes the store counts for it
    // (a restart of the task empties both).
    // The other bytes the store counts (flushed before it did) are not fetched again either.
    Ed2kParts& parts = *parts_;
    storage_ = std::make_unique<FileStorage>(file_);
    if (storedParts_.size() == parts.Count()) {
        for (uint32_t i = 0; i < parts.Count(); ++i) {
            int64_t first = Ed2kPartStart(i), end = first + Ed2kPartLength(parts.Size(), i);
            if (storedParts_[i] == '1' && end <= size.QuadPart && Covers(storedDone_, first, end)) {
                parts.MarkVerified(i);
                arrived_.Add(first, end);
                continue;
            }
            for (const auto& r : storedDone_.Get()) {
                int64_t a = std::max(r.first, first), b = std::min({r.second, end, size.QuadPart});
                if (a >= b)
                    continue;
                arrived_.Add(a, b);
                if (parts.Received(i, static_cast<uint64_t>(a), static_cast<uint64_t>(b)) &&
                    !parts.Check(i, *storage_))
                    arrived_ = Without(arrived_, first, end);
            }
        }
    }
    LARGE_INTEGER total{};
    total.QuadPart = parts.Size();
    if (size.QuadPart != total.QuadPart &&
        (!SetFilePointerEx(file_, total, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)))
        return false;
    std::lock_guard lk(t_->core->mu);
    if (!Current())
        return false;
    t_->f.tempName = tempName_;
    t_->core->MarkDirty();
    return true;
}

void Ed2kTransfer::AddSource(std::string host, uint16_t port) {
    if (host.empty() || port == 0 || sources_.size() >= kMaxSources)
        return;
    for (const Source& s : sources_)
        if (s.host == host && s.port == port)
            return;
    Source s;
    s.key = host + ":" + std::to_string(port);
    s.host = std::move(host);
    s.port = port;
    sources_.push_back(std::move(s));
}

void Ed2kTransfer::StartPeers(int64_t now) {
    for (size_t i = 0; i < sources_.size() && peers_.size() < kMaxPeers; ++i) {
        Source& s = sources_[i];
        if (s.dead || s.busy || s.nextTryMs > now)
            continue;
        {
            PeerBook& book = Book();
            std::lock_guard lk(book.mu);
            auto asked = book.asked.find(s.key + " " + fileKey_);
            if (asked != book.asked.end() && now - asked->second < kReaskMs) {
                s.nextTryMs = asked->second + kReaskMs;
                continue;
            }
            if (!book.busy.insert(s.key).second)
                continue; // another task is talking to it
        }
        s.busy = true;
        Peer p;
        p.source = i;
        p.id = ++nextPeerId_;
        p.io = std::make_shared<PeerIo>();
        p.session = std::make_unique<Ed2kSession>(p.id, *parts_, *storage_, userHash_, "Haulcore");
        p.lastHeardMs = now;
        net::ConnectOptions options;
        options.host = s.host;
        options.port = s.port;
        options.connectTimeoutMs = kConnectTimeoutMs;
        options.ioTimeoutMs = 0; // the worker times peers itself: a queued peer may be silent long
        auto hub = hub_;
        auto io = p.io;
        p.conn = service_->Connect(options, [hub, io](net::NetError e, std::shared_ptr<net::Connection>) {
            std::lock_guard lk(hub->mu);
            if (e == net::NetError::kNone)
                io->connected = true;
            else
                io->ended = true;
            hub->wake = true;
            hub->cv.notify_one();
        });
        if (!p.conn) {
            Close(p, true, false, now);
            continue;
        }
        peers_.push_back(std::move(p));
    }
}

bool Ed2kTransfer::Pump(Peer& p, int64_t now) {
    std::string in;
    bool connected = false, ended = false, writing = false;
    {
        std::lock_guard lk(hub_->mu);
        in.swap(p.io->inbox);
        connected = p.io->connected;
        ended = p.io->ended;
        writing = p.io->writing;
    }
    using State = Ed2kSession::State;
    Ed2kSession& s = *p.session;
    if (p.closing) {
        // Waits for the goodbye to go out (briefly); what the peer still sends is ignored.
        if (ended || (!writing && p.outbox.empty()) || now >= p.closeByMs) {
            Close(p, p.closeGaveNothing, p.closeBroken, now);
            return false;
        }
    } else {
        if (connected && !p.started) {
            p.started = true;
            p.lastHeardMs = now;
            s.Start();
            // A peer may still hold a slot for us from a run that ended without a goodbye (a
            // killed process): it accepts us again but sends nothing. This frees that slot.
            p.outbox += s.TakeOutput();
            p.outbox += BuildEd2kPacket(kEd2kProtocol, ed2k_op::kCancelTransfer, {});
        }
        bool keep = true;
        if (!in.empty()) {
            p.lastHeardMs = now;
            int64_t before = storage_->bytes;
            keep = s.Feed(in);
            if (storage_->bytes > before && !p.gotData) {
                p.gotData = true;
                sources_[p.source].failures = 0;
            }
            for (const Ed2kSource& found : s.TakeSources())
                AddSource(Dotted(found.ip), found.port);
        }
        p.asked = p.asked || p.gotData || s.GetState() == State::Queued || s.GetState() == State::Downloading;
        bool over = false, gaveNothing = true, broken = false;
        if (!keep || ended) {
            over = true;
            broken = s.GetState() == State::Failed;
            gaveNothing = !p.gotData;
        } else if (s.GetState() == State::Queued) {
            if (p.queuedSinceMs < 0)
                p.queuedSinceMs = now;
            over = now - p.queuedSinceMs > kQueueWaitMs;
        } else {
            over = now - p.lastHeardMs > kIdleMs;
        }
        if (over) {
            if (ended || !p.asked) {
                Close(p, gaveNothing, broken, now);
                return false;
            }
            // A peer keeps the slot or queue place of a client that just vanished: say goodbye.
            s.TakeOutput();
            p.outbox += BuildEd2kPacket(kEd2kProtocol, ed2k_op::kCancelTransfer, {});
            p.closing = true;
            p.closeGaveNothing = gaveNothing;
            p.closeBroken = broken;
            p.closeByMs = now + kGoodbyeMs;
        }
    }
    if (!p.started)
        return true;
    if (!p.closing)
        p.outbox += s.TakeOutput();
    bool write = false, read = false;
    {
        std::lock_guard lk(hub_->mu);
        if (!p.outbox.empty() && !p.io->writing)
            write = p.io->writing = true;
        if (!p.closing && !p.io->reading && p.io->inbox.size() < kMaxInbox)
            read = p.io->reading = true;
    }
    // Outside the hub's lock: a handler may run on this thread when the operation fails at once.
    auto hub = hub_;
    auto io = p.io;
    if (write) {
        p.conn->Write(std::move(p.outbox), [hub, io](net::NetError e) {
            std::lock_guard lk(hub->mu);
            io->writing = false;
            if (e != net::NetError::kNone)
                io->ended = true;
            hub->wake = true;
            hub->cv.notify_one();
        });
        p.outbox.clear();
    }
    if (read) {
        p.conn->Read([hub, io](net::NetError e, std::span<const uint8_t> data) {
            std::lock_guard lk(hub->mu);
            io->reading = false;
            io->inbox.append(reinterpret_cast<const char*>(data.data()), data.size());
            if (e != net::NetError::kNone)
                io->ended = true;
            hub->wake = true;
            hub->cv.notify_one();
        });
    }
    return true;
}

void Ed2kTransfer::Leave(Peer& p, int64_t now) {
    if (p.conn)
        p.conn->Abort();
    sources_[p.source].busy = false;
    PeerBook& book = Book();
    std::lock_guard lk(book.mu);
    book.busy.erase(sources_[p.source].key);
    if (p.asked)
        book.asked[sources_[p.source].key + " " + fileKey_] = now;
}

void Ed2kTransfer::Farewell() {
    int64_t until = NowMs() + kFarewellMs;
    for (Peer& p : peers_) {
        if (!p.closing && p.asked) {
            p.session->TakeOutput();
            p.outbox += BuildEd2kPacket(kEd2kProtocol, ed2k_op::kCancelTransfer, {});
            p.closing = true;
            p.closeGaveNothing = !p.gotData;
            p.closeByMs = until;
        }
    }
    while (!peers_.empty() && NowMs() < until) {
        int64_t now = NowMs();
        for (size_t i = 0; i < peers_.size();) {
            if (peers_[i].closing && Pump(peers_[i], now))
                ++i;
            else if (!peers_[i].closing) {
                Leave(peers_[i], now);
                peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(i));
            } else
                peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(i));
        }
        std::unique_lock lk(hub_->mu);
        hub_->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return hub_->wake; });
        hub_->wake = false;
    }
}

void Ed2kTransfer::DropPeers() {
    int64_t now = NowMs();
    for (Peer& p : peers_)
        Leave(p, now);
    if (service_)
        service_->Stop(); // every handler has run when it returns
    peers_.clear();
}

void Ed2kTransfer::Close(Peer& p, bool gaveNothing, bool broken, int64_t now) {
    parts_->Release(p.id);
    Leave(p, now);
    Source& s = sources_[p.source];
    // A peer that lacks the file, broke the protocol or sent bad data is not asked again.
    if (broken) {
        s.dead = true;
        return;
    }
    if (gaveNothing)
        ++s.failures;
    if (s.failures > retries_) {
        s.dead = true;
        return;
    }
    int shift = std::min(s.failures, 8);
    s.nextTryMs = now + std::min(kRetryMaxMs, kRetryBaseMs << shift >> 1);
}

// Brings the task's fields up to date: bytes flushed first, so the store never counts more than
// the disk holds; a verified part is recorded at once, other bytes every few seconds.
void Ed2kTransfer::Account(int64_t now, bool force) {
    Ed2kParts& parts = *parts_;
    std::string verified(parts.Count(), '0');
    for (uint32_t i = 0; i < parts.Count(); ++i)
        if (parts.Verified(i))
            verified[i] = '1';
    bool partsChanged = verified != accounted_;
    if (!force && !partsChanged && now - lastAccountMs_ < kAccountEveryMs)
        return;
    lastAccountMs_ = now;
    if (!storage_->written.Get().empty() && !FlushFileBuffers(file_))
        return; // tried again at the next account
    for (const auto& r : storage_->written.Get())
        arrived_.Add(r.first, r.second);
    storage_->written.Clear();
    // A part that has every byte but is not verified failed its check: its bytes are gone.
    for (uint32_t i = 0; i < parts.Count(); ++i) {
        int64_t first = Ed2kPartStart(i), end = first + Ed2kPartLength(parts.Size(), i);
        if (!parts.Verified(i) && Covers(arrived_, first, end))
            arrived_ = Without(arrived_, first, end);
    }
    int64_t bytes = storage_->bytes;
    storage_->bytes = 0;
    bool receiving = std::any_of(peers_.begin(), peers_.end(), [](const Peer& p) {
        return p.session->GetState() == Ed2kSession::State::Downloading;
    });
    std::lock_guard lk(t_->core->mu);
    if (!Current())
        return;
    TaskFields& f = t_->f;
    f.done = arrived_;
    f.ed2kParts = verified;
    accounted_ = verified;
    if (bytes > 0)
        f.speed.Add(now, bytes);
    f.state = receiving ? engine::kStateReceiving : engine::kStateConnecting;
    if (partsChanged || now - lastSaveMs_ >= kSaveEveryMs) {
        lastSaveMs_ = now;
        t_->core->MarkDirty();
    }
}

Ed2kTransfer::End Ed2kTransfer::WholeFile() {
    Ed2kParts& parts = *parts_;
    Ed2kHasher hasher;
    std::string chunk;
    for (int64_t at = 0; at < parts.Size();) {
        if (!CurrentLocked())
            return End::Cancelled;
        size_t n = static_cast<size_t>(std::min<int64_t>(kHashChunk, parts.Size() - at));
        if (!storage_->Read(at, n, chunk))
            return End::Failed;
        hasher.Update(chunk.data(), n);
        at += static_cast<int64_t>(n);
    }
    if (hasher.FileHash() == parts.FileHash())
        return End::Completed;
    // Only parts taken from the store unchecked can be wrong here: check them all again, or start
    // over when the part hashes are not known yet.
    if (++wholeFileFailures_ > kMaxWholeFileFailures)
        return End::Failed; // the peers serve another file under this hash
    if (parts.HasPartHashes()) {
        for (uint32_t i = 0; i < parts.Count(); ++i)
            parts.Check(i, *storage_);
    } else {
        parts_.emplace(parts.Size(), parts.FileHash(), std::vector<Md4Digest>{});
        parts_->SetRangeCut(RangeCut());
    }
    for (uint32_t i = 0; i < parts_->Count(); ++i) {
        int64_t first = Ed2kPartStart(i);
        if (!parts_->Verified(i))
            arrived_ = Without(arrived_, first, first + Ed2kPartLength(parts_->Size(), i));
    }
    return End::Again;
}

void Ed2kTransfer::SetFailed() {
    std::lock_guard lk(t_->core->mu);
    if (!Current())
        return;
    t_->f.state = engine::kStateFailed;
    t_->f.wantRun = false;
    t_->core->MarkDirty();
}

void Ed2kTransfer::Run() {
    if (!Prepare()) {
        SetFailed();
        return;
    }
    if (FinishedEarlier(t_, runId_, folder_, tempName_))
        return;
    if (!OpenFile() || !(service_ = net::NetService::Start(1))) {
        SetFailed();
        return;
    }
    End end = End::Failed;
    for (;;) {
        if (!CurrentLocked()) {
            end = End::Cancelled;
            break;
        }
        int64_t now = NowMs();
        StartPeers(now);
        for (size_t i = 0; i < peers_.size();) {
            if (Pump(peers_[i], now))
                ++i;
            else
                peers_.erase(peers_.begin() + static_cast<ptrdiff_t>(i));
        }
        Account(now, false);
        if (parts_->Complete()) {
            Account(now, true);
            end = WholeFile();
            if (end != End::Again)
                break;
            continue;
        }
        bool hope = !peers_.empty() ||
                    std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return !s.dead; });
        if (!hope)
            break; // no source left to ask: failed
        std::unique_lock lk(hub_->mu);
        hub_->cv.wait_for(lk, std::chrono::milliseconds(kWaitMs), [&] { return hub_->wake; });
        hub_->wake = false;
    }
    Farewell();
    DropPeers();
    if (end == End::Completed) {
        if (!FinishDownload(t_, runId_, file_, folder_, tempName_))
            SetFailed();
        return;
    }
    if (end == End::Failed)
        SetFailed();
}

} // namespace

void RunEd2kTransfer(Task* t, uint64_t runId) {
    bool deleteTemp = false;
    std::wstring temp;
    {
        Ed2kTransfer transfer(t, runId);
        transfer.Run();
        temp = transfer.TempPath();
    } // the file is closed here
    {
        std::lock_guard lk(t->core->mu);
        deleteTemp = t->f.deleteTempOnStop && t->f.state != engine::kStateCompleted;
        t->f.deleteTempOnStop = false;
    }
    if (deleteTemp && !temp.empty()) {
        // The store forgets the file (a restart cleared its name) before it goes.
        {
            std::unique_lock lk(t->core->mu);
            t->core->SaveAndWait(lk);
        }
        DeleteFileW(temp.c_str());
    }
    std::lock_guard lk(t->core->mu);
    bool current = t->f.runId == runId && !t->core->shuttingDown;
    if (!current && t->f.state == engine::kStateFinishing) {
        // A pause during the rename left the outcome to this run, and the rename did not happen.
        t->f.state = engine::kStatePaused;
        t->core->MarkDirty();
    }
}

} // namespace haul
