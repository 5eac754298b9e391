// A BitTorrent task on a worker thread. The peer connections run on a network core of the run's
// own (outgoing connects and a listening socket that takes peers asking for us); their handlers
// only queue bytes and wake this thread, which alone drives the protocol state, the picker and the
// disk. Trackers are announced on a thread of their own (bt_trackers_win.h). Verified pieces are
// recorded in the task's store line once their bytes are flushed, so a kill loses at most pieces
// that were never checked; on the next start the recorded pieces are taken as they are and every
// other piece whose bytes are on disk is checked again.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/bt_download.h"
#include "components/haulcore/core/bt_peer_list.h"
#include "components/haulcore/core/torrent.h"
#include "components/haulcore/dll/bt_disk_win.h"
#include "components/haulcore/dll/bt_trackers_win.h"
#include "components/haulcore/dll/engine_core.h"
#include "components/net/include/connection.h"

namespace haul {
namespace {

// Checked both when accepting and when connecting, so incoming and outgoing peers share these
// slots.
constexpr size_t kMaxPeersPerTask = 40;
constexpr int kMaxPeersTotal = 150; // over every task of the process
constexpr uint32_t kConnectTimeoutMs = 8000;
constexpr uint32_t kPeerSilenceMs = 180000; // a peer silent this long is dropped
// Half of kPeerSilenceMs: an idle connection gets a sign of life from us every 90 s, well before a
// peer with the same 180 s limit would give up on us.
constexpr int64_t kKeepAliveMs = 90000;
// 4194304 bytes. The size is compared after the append, so an inbox can pass this by what the last
// read brought.
constexpr size_t kMaxInbox = 4 << 20; // bytes queued from one peer before its reads pause
constexpr int64_t kPublishEveryMs = 500;
constexpr int64_t kSaveEveryMs = 2000;
constexpr uint32_t kStoppedAnnounceMs = 800; // a stop still ends within a second

// Raised in Accept and ConnectMore when a peer gets its slot, lowered once in Drop. Every peer
// that leaves peers_ has to go through Drop, or its slot stays taken for all tasks of the process.
std::atomic<int> g_peerConnections{0};

// What the network handlers share with the worker (under Wake::lock).
struct Wake {
    std::mutex lock;
    std::condition_variable cv;
    // Remembers a wake-up that comes while the worker is busy, when a bare notify would be lost.
    // The worker clears it under the lock before it looks at the queues.
    bool signaled = false;
    std::vector<std::pair<std::shared_ptr<net::Connection>, net::Endpoint>> accepted;
    std::vector<BtPeer> found; // from trackers
    void Signal() {
        {
            std::lock_guard lk(lock);
            signaled = true;
        }
        // Notified after the lock is released, so the woken worker does not run straight into a
        // held mutex.
        cv.notify_one();
    }
};

// The half of a peer that network handlers may touch, guarded by Wake::lock. Handlers hold it by
// shared_ptr, so one that runs after the worker erased the Peer still writes to live memory.
struct PeerIo {
    // For an outgoing peer this is first the connection still being made, so Drop can abort it,
    // then the one the connect handler delivers.
    std::shared_ptr<net::Connection> conn;
    std::string inbox;
    bool connectDone = false;
    bool failed = false; // the connect failed
    bool ended = false;  // the stream ended or broke
    bool reading = false;
    bool writing = false;
};

// Starts the next read unless one is pending (a connection takes one at a time). `again`: called
// from the handler of the read that just ended.
void StartRead(const std::shared_ptr<PeerIo>& io, const std::shared_ptr<Wake>& wake, bool again = false) {
    std::shared_ptr<net::Connection> conn;
    {
        // The pending check and the setting of `reading` happen under one lock, so the worker and
        // a read handler cannot both start a read. The Read call itself comes after the lock is
        // released, because its handler takes the same lock.
        std::lock_guard lk(wake->lock);
        if (io->reading && !again)
            return;
        conn = io->ended ? nullptr : io->conn;
        io->reading = conn != nullptr;
    }
    if (!conn)
        return;
    // The handler owns copies of io and wake, which keeps both alive until the read ends, even if
    // the run is gone by then.
    conn->Read([io, wake](net::NetError e, std::span<const uint8_t> data) {
        bool more = false;
        {
            std::lock_guard lk(wake->lock);
            if (e != net::NetError::kNone) {
                io->ended = true;
            } else {
                io->inbox.append(reinterpret_cast<const char*>(data.data()), data.size());
                more = io->inbox.size() < kMaxInbox;
            }
            // With room left, `reading` stays true across the gap to the next read, which is why
            // that call passes `again`. With a full inbox or an ended stream it becomes false;
            // Service sees that and resumes a paused read after emptying the inbox.
            io->reading = more;
            wake->signaled = true;
        }
        wake->cv.notify_one();
        if (more)
            StartRead(io, wake, true);
    });
}

// Tries the text as IPv4, then as IPv6. Text that is neither gives a default BtPeer instead of an
// error.
BtPeer PeerOf(const net::Endpoint& e) {
    BtPeer p;
    in_addr a{};
    if (inet_pton(AF_INET, e.address.c_str(), &a) == 1) {
        p = MakeIpv4Peer(ntohl(a.s_addr), e.port);
    } else {
        in6_addr a6{};
        if (inet_pton(AF_INET6, e.address.c_str(), &a6) == 1) {
            p.v6 = true;
            std::memcpy(p.address.data(), &a6, 16);
            p.port = e.port;
        }
    }
    return p;
}

std::string AddressText(const BtPeer& p) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(p.v6 ? AF_INET6 : AF_INET, p.address.data(), text, sizeof text);
    return text;
}

// Draws one random_device value per byte and keeps its low 8 bits. The result is binary and may
// hold zero bytes, so its length has to come from the string, not from a terminator.
std::string RandomBytes(size_t n) {
    std::random_device rd;
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rd());
    return out;
}

// A peer's session host: the download's, plus what the task decides itself.
class PeerHost : public PeerSessionHost {
  public:
    // Keeps references only: the download's host and the run's exchanged_ list must outlive this
    // object. Drop releases it together with its session.
    PeerHost(PeerSessionHost& inner, bool privateTorrent, std::vector<BtPeer>& exchanged)
        : inner_(inner), private_(privateTorrent), exchanged_(exchanged) {}
    void OnBlock(const BtBlock& block, std::string_view data) override { inner_.OnBlock(block, data); }
    std::string ReadBlock(const BtBlock& block) override { return inner_.ReadBlock(block); }
    // A private torrent takes peers from its trackers only.
    void OnPeers(const std::vector<BtPeer>& peers) override {
        if (!private_)
            exchanged_.insert(exchanged_.end(), peers.begin(), peers.end());
    }
    bool MayUpload() override { return true; } // every peer we keep may ask (bounded per task)

  private:
    PeerSessionHost& inner_;
    bool private_;
    std::vector<BtPeer>& exchanged_;
};

// The worker's half of a peer, used without a lock except for what lies behind `io`. `host` stands
// before `session` because members are destroyed in reverse order and the session refers to the
// host.
struct Peer {
    int key = 0;
    BtPeer address;
    bool outgoing = true;
    bool started = false; // the session exists
    std::shared_ptr<PeerIo> io;
    std::unique_ptr<PeerHost> host;
    std::unique_ptr<PeerSession> session;
    // Collects output while a write is in flight. The whole of it goes out as the next single
    // write.
    std::string out; // session output waiting for the current write
    int64_t lastSendMs = 0;
    int64_t lastHeardMs = 0;
};

class BtRun {
  public:
    BtRun(Task* t, uint64_t runId) : task_(t), runId_(runId) {}
    void Run();

  private:
    // Needs core->mu held. It turns false when the task gets another run id or the core shuts
    // down, and that is how a run learns that it has to stop.
    bool Current() const { return task_->f.runId == runId_ && !task_->core->shuttingDown; }
    bool CurrentLocked() {
        std::lock_guard lk(task_->core->mu);
        return Current();
    }
    // Sets the final state only while this run is still the task's current one. A run that was
    // stopped or replaced changes nothing here, so a stop during Load is not shown as a failure.
    void End(LONG state) {
        std::lock_guard lk(task_->core->mu);
        if (!Current())
            return;
        task_->f.state = state;
        task_->f.wantRun = false;
        task_->core->MarkDirty();
    }
    bool Load();
    Bitfield CheckDisk(const std::string& recorded);
    int64_t SelectedBytesOf(int64_t piece) const;
    void Loop();
    void TakeNewPeers();
    void ConnectMore();
    void Accept(std::shared_ptr<net::Connection> conn, const net::Endpoint& remote);
    void Service(Peer& p, int64_t now);
    void Drop(Peer& p, bool failed);
    void Publish(int64_t now, bool force);
    void Finish();
    void Teardown();

    Task* task_;
    uint64_t runId_;
    std::wstring folder_, torrentPath_;
    std::wstring root_; // the file or folder the task's files live under, once chosen
    std::vector<int32_t> selection_;
    std::string recorded_;
    std::optional<Torrent> torrent_;
    std::vector<bool> selected_;
    std::unique_ptr<BtFiles> files_;
    Sha1Hasher sha1_;
    std::unique_ptr<BtDownload> download_;
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    std::shared_ptr<net::NetService> service_;
    std::shared_ptr<net::HttpClient> http_;
    std::shared_ptr<net::Listener> listener_;
    std::unique_ptr<BtTrackers> trackers_;
    PeerList known_;
    // Holds addresses without ports, so a banned host is also refused when it comes back from
    // another port.
    std::set<std::array<uint8_t, 16>> bannedAddresses_;
    // Keyed by a number that grows with each peer and is not reused within a run, so what
    // download_ keeps under an old key is not mixed up with a newer peer.
    std::map<int, Peer> peers_;
    // Needs no lock: sessions add to it while the worker feeds them, and the same worker empties
    // it in TakeNewPeers.
    std::vector<BtPeer> exchanged_; // from peer exchange, filled by the sessions
    std::string infoHash_, peerId_;
    uint16_t listenPort_ = 0;
    int nextKey_ = 1;
    int64_t doneBytes_ = 0;  // of the selected files, in verified pieces
    int64_t totalBytes_ = 0; // of the selected files
    std::string pieces_;     // '1' per verified piece
    // Pieces verified since the last successful flush. While any are listed, Publish must flush
    // before it may copy pieces_ to the task.
    std::vector<int64_t> unflushed_;
    int64_t lastPublishMs_ = 0, lastSaveMs_ = 0, lastReceived_ = 0;
    // Drop adds a session's count here before destroying it, so the uploaded total does not fall
    // when a peer leaves.
    int64_t uploadedBefore_ = 0; // by sessions that ended
    bool dirtyPieces_ = false;
};

// Prepares everything that needs no network: copies the task's fields, parses the torrent, settles
// the root name, checks the disk and builds the download. It returns false both on a real failure
// and when the run is no longer current; End tells the two apart.
bool BtRun::Load() {
    {
        // The fields are copied once under the lock, so the slow file work below runs without
        // holding up the core.
        std::lock_guard lk(task_->core->mu);
        if (!Current())
            return false;
        folder_ = task_->f.folder;
        torrentPath_ = task_->f.torrentPath;
        selection_ = task_->f.selection;
        recorded_ = task_->f.btPieces;
        root_ = task_->f.tempName;
        task_->f.state = engine::kStateConnecting;
    }
    if (!folder_.empty() && folder_.back() != L'\\')
        folder_ += L'\\';
    std::string bytes;
    if (folder_.empty() || !ReadWholeFile(torrentPath_, bytes, kMaxTorrentBytes))
        return false;
    torrent_ = parse_torrent(bytes);
    if (!torrent_)
        return false;
    // Without a selection every file is downloaded.
    selected_.assign(torrent_->files.size(), selection_.empty());
    // Only the value 1 selects a file, and files past the end of a shorter list stay unselected:
    // three files with the selection {1, 0} give true, false, false.
    for (size_t i = 0; i < selection_.size() && i < selected_.size(); ++i)
        selected_[i] = selection_[i] == 1;
    int rc = SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
        return false;
    if (root_.empty()) {
        // The first start: a name already there is someone else's. The choice is stored before
        // anything is written, so every later start continues in the same place.
        root_ = ClaimBtRoot(*torrent_, folder_, torrent_->multiFile || selected_[0]);
        if (root_.empty())
            return false;
        // A unique_lock because SaveAndWait takes the lock itself.
        std::unique_lock lk(task_->core->mu);
        // Asks for `deleted` rather than Current(): a run stopped just now still stores the name
        // it claimed, so the next start finds the same root instead of claiming another.
        if (task_->f.deleted)
            return false;
        task_->f.tempName = root_;
        task_->f.name = root_;
        // The save may take a while, so the run is checked again before any data file is opened.
        if (!task_->core->SaveAndWait(lk) || !Current())
            return false;
    }
    files_ = std::make_unique<BtFiles>(*torrent_, folder_, root_);
    infoHash_ = sha1_.Digest(torrent_->infoBytes);
    // A SHA-1 digest has 20 bytes. Any other length means hashing failed, and without the
    // info-hash neither peers nor trackers can be addressed.
    if (infoHash_.size() != 20)
        return false;
    // Must come before the download is built, since BtDownload takes the pieces already present as
    // a starting point.
    Bitfield have = CheckDisk(recorded_);
    // The callbacks capture `this` and use files_ and sha1_, so both members have to stay in place
    // for as long as download_ may call them.
    download_ = std::make_unique<BtDownload>(
        *torrent_, selected_, have,
        BtDiskIo{[this](const PieceSpan& s, std::string_view b) { return files_->Write(s, b); },
                 [this](const PieceSpan& s, std::string& into) { return files_->Read(s, into); },
                 [this](std::string_view b) { return sha1_.Digest(b); }});
    const PieceLayout& layout = download_->Layout();
    totalBytes_ = layout.SelectedSize();
    pieces_.assign(static_cast<size_t>(torrent_->pieceCount), '0');
    for (int64_t p = 0; p < torrent_->pieceCount; ++p) {
        // Works from the picker after construction, so pieces_ and doneBytes_ start from the same
        // view of the torrent as the download.
        if (download_->Picker().Have(p)) {
            pieces_[static_cast<size_t>(p)] = '1';
            doneBytes_ += SelectedBytesOf(p);
        }
    }
    // 8 fixed characters and 12 random bytes make the 20 bytes a BitTorrent peer id has. Each run
    // draws a new one.
    peerId_ = "-PD0100-" + RandomBytes(12);
    std::lock_guard lk(task_->core->mu);
    if (!Current())
        return false;
    if (task_->f.name.empty())
        task_->f.name = root_;
    task_->f.total = totalBytes_;
    // Pieces arrive in no fixed order, so progress is recorded as one range from 0 with the length
    // of the verified bytes, not as their real positions.
    task_->f.done.Clear();
    if (doneBytes_ > 0)
        task_->f.done.Add(0, doneBytes_);
    task_->f.btPieces = pieces_;
    task_->core->MarkDirty();
    return true;
}

// The pieces on disk: recorded ones whose files are long enough are taken as they are; any other
// piece whose bytes are all in files is checked against its hash (a kill may have come between
// the write and the record).
Bitfield BtRun::CheckDisk(const std::string& recorded) {
    const Torrent& t = *torrent_;
    Bitfield have(t.pieceCount);
    // A layout of its own, because download_, which owns the usual one, does not exist yet.
    PieceLayout layout(t, selected_);
    std::map<std::wstring, int64_t> sizes;
    // Asks the system once per path and remembers the answer, since many pieces share a file. A
    // file that cannot be queried counts as -1, which is smaller than the end of any span, so its
    // pieces are absent.
    auto sizeOf = [&](const PieceSpan& s) {
        std::wstring path = files_->PathOf(s);
        auto it = sizes.find(path);
        if (it != sizes.end())
            return it->second;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        int64_t size = -1;
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return sizes[path] = size;
    };
    // A record of another length cannot be matched to piece indexes. It is ignored as a whole and
    // each present piece is hashed instead.
    const bool recordFits = static_cast<int64_t>(recorded.size()) == t.pieceCount;
    for (int64_t p = 0; p < t.pieceCount; ++p) {
        if (!layout.Wanted()[static_cast<size_t>(p)])
            continue;
        bool present = true;
        std::vector<PieceSpan> spans = layout.Spans(p);
        // Zero spans are backed by no file, so they cannot make a piece absent. Every other span
        // must lie wholly within its file: offset 100 and length 50 need at least 150 bytes.
        for (const PieceSpan& s : spans)
            if (s.target != PieceSpan::Target::Zero && sizeOf(s) < s.offset + s.length)
                present = false;
        if (!present)
            continue;
        if (recordFits && recorded[static_cast<size_t>(p)] == '1') {
            have.Set(p);
            continue;
        }
        // Hashing a large torrent takes long, so pieces 0, 16, 32 and so on, when they reach this
        // point, ask whether the run still counts. The partial result after a break is harmless:
        // Load checks Current() again before it publishes anything.
        if ((p & 15) == 0 && !CurrentLocked())
            break;
        std::string piece;
        piece.reserve(static_cast<size_t>(t.PieceSize(p)));
        bool ok = true;
        for (const PieceSpan& s : spans) {
            std::string part;
            // The piece hash covers these bytes too, so they are put in as zeros to give the piece
            // its full length.
            if (s.target == PieceSpan::Target::Zero)
                part.assign(static_cast<size_t>(s.length), '\0');
            else if (!files_->Read(s, part))
                ok = false;
            piece += part;
        }
        if (ok && sha1_.Digest(piece) == t.PieceHash(p))
            have.Set(p);
    }
    return have;
}

// Counts only spans that lie in selected files. A 100-byte piece with 60 bytes in a selected file
// and 40 in the part file adds 60, which keeps doneBytes_ comparable with totalBytes_. Needs
// download_ to exist.
int64_t BtRun::SelectedBytesOf(int64_t piece) const {
    int64_t n = 0;
    for (const PieceSpan& s : download_->Layout().Spans(piece))
        if (s.target == PieceSpan::Target::File)
            n += s.length;
    return n;
}

void BtRun::Run() {
    if (!Load()) {
        End(engine::kStateFailed);
        return;
    }
    // With everything on disk the task ends without opening the network. trackers_ is still null
    // then, which Finish allows for.
    if (download_->Complete()) {
        Finish();
        return;
    }
    service_ = net::NetService::Start(2);
    if (!service_) {
        End(engine::kStateFailed);
        return;
    }
    net::HttpOptions options;
    options.proxy = net::ProxyRules::Parse(net::ReadProxySettings());
    options.connectTimeoutMs = 10000;
    options.ioTimeoutMs = 15000;
    http_ = net::HttpClient::Create(service_, options);
    // The handler holds the wake weakly: a connection that arrives after the run has gone finds
    // nothing to lock and is aborted.
    std::weak_ptr<Wake> weakWake = wake_;
    // Port 0 lets the system choose a free port, which is read back below. Without a listener
    // listenPort_ stays 0 and the run goes on with outgoing connections.
    listener_ = service_->Listen({"0.0.0.0", 0, 32},
                                 [weakWake](std::shared_ptr<net::Connection> c, const net::Endpoint& remote) {
                                     auto wake = weakWake.lock();
                                     if (!wake) {
                                         c->Abort();
                                         return;
                                     }
                                     {
                                         std::lock_guard lk(wake->lock);
                                         wake->accepted.emplace_back(std::move(c), remote);
                                         wake->signaled = true;
                                     }
                                     wake->cv.notify_one();
                                 });
    if (listener_)
        listenPort_ = listener_->Port();
    // Trackers may hand us our own address.
    std::vector<BtPeer> self{MakeIpv4Peer(0x7F000001, listenPort_), MakeIpv4Peer(0, listenPort_)};
    char hostName[256] = {};
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    ADDRINFOA* list = nullptr;
    if (gethostname(hostName, sizeof hostName) == 0 && getaddrinfo(hostName, nullptr, &hints, &list) == 0) {
        for (ADDRINFOA* a = list; a; a = a->ai_next)
            self.push_back(MakeIpv4Peer(ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr),
                                        listenPort_));
        freeaddrinfo(list);
    }
    // Has to come before the trackers start and the first peers are added.
    known_.SetSelf(self);

    AnnounceRequest base;
    base.infoHash = infoHash_;
    base.peerId = peerId_;
    base.port = listenPort_;
    base.left = totalBytes_ - doneBytes_;
    trackers_ = std::make_unique<BtTrackers>(
        torrent_->trackerTiers, base, http_, [weakWake](const std::vector<BtPeer>& peers) {
            if (auto wake = weakWake.lock()) {
                {
                    std::lock_guard lk(wake->lock);
                    wake->found.insert(wake->found.end(), peers.begin(), peers.end());
                }
                wake->Signal();
            }
        });
    trackers_->Start();
    Loop();
    // Reached however Loop ends: after a stop, a disk failure or completion.
    Teardown();
}

void BtRun::Loop() {
    for (;;) {
        {
            std::unique_lock lk(wake_->lock);
            // The 100 ms limit matters as much as the signal: stops, silence limits, keep-alives
            // and publishing are checked on each pass, even when no peer sends anything.
            wake_->cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return wake_->signaled; });
            // Cleared before the queues are read. Whatever a handler adds later sets it again, so
            // the next wait returns at once.
            wake_->signaled = false;
        }
        const int64_t now = NowMs();
        // Leaves without End, because whoever made the run stale has already decided the task's
        // state.
        if (!CurrentLocked())
            return;
        TakeNewPeers();
        // Service neither adds nor erases peers, which keeps this iteration valid. Removal waits
        // for the loop below.
        for (auto& [key, p] : peers_)
            Service(p, now);
        // Pieces checked meanwhile go to every peer.
        for (int64_t piece : download_->TakeVerified()) {
            // Set as soon as a piece is verified, while the task's copy follows only after a
            // flush. A failed flush thus leaves the stored record behind, not ahead of the disk.
            pieces_[static_cast<size_t>(piece)] = '1';
            doneBytes_ += SelectedBytesOf(piece);
            unflushed_.push_back(piece);
            for (auto& [key, p] : peers_)
                if (p.session)
                    p.session->AnnounceHave(piece);
        }
        for (auto it = peers_.begin(); it != peers_.end();) {
            Peer& p = it->second;
            bool closed = p.session && p.session->GetState() == PeerSession::State::Closed;
            bool ended;
            {
                std::lock_guard lk(wake_->lock);
                // An ended stream with bytes still in its inbox is kept for another pass, so
                // Service can feed its last data to the session first.
                ended = p.io->failed || (p.io->ended && p.io->inbox.empty());
            }
            if (download_->Banned(p.key)) {
                // The ban goes both to the list that hands out peers and to the address set that
                // Accept checks for incoming ones.
                known_.Ban(p.address);
                bannedAddresses_.insert(p.address.address);
                closed = true;
            }
            // lastHeardMs starts at the time the slot was taken, so a peer that connects but sends
            // nothing also runs into this limit.
            if (closed || ended || now - p.lastHeardMs > kPeerSilenceMs) {
                // Reported as failed when there is no session yet, the handshake is unfinished or
                // the peer is banned. Others count as ended normally.
                Drop(p, !p.session || p.session->GetState() == PeerSession::State::Handshake ||
                            download_->Banned(p.key));
                it = peers_.erase(it);
            } else {
                if (p.session) {
                    // Pumped after verified pieces were announced, so the output taken here can
                    // carry those announcements in the same write.
                    p.session->Pump();
                    p.out += p.session->TakeOutput();
                }
                if (p.out.empty() && p.session && now - p.lastSendMs > kKeepAliveMs)
                    p.out = WireKeepAlive();
                bool writing;
                {
                    // The write slot is claimed under the lock and given back by the handler, so
                    // one write runs at a time. If the slot is taken, p.out just keeps growing
                    // until a later pass.
                    std::lock_guard lk(wake_->lock);
                    writing = p.io->writing;
                    if (!writing && !p.out.empty() && p.io->conn)
                        p.io->writing = true;
                }
                if (!writing && !p.out.empty() && p.io->conn) {
                    auto io = p.io;
                    auto wake = wake_;
                    p.lastSendMs = now;
                    // exchange moves the bytes into the write and leaves p.out empty for new
                    // output. A failed write marks the stream as ended, and the loop drops the
                    // peer once its inbox is empty.
                    io->conn->Write(std::exchange(p.out, {}), [io, wake](net::NetError e) {
                        {
                            std::lock_guard lk(wake->lock);
                            io->writing = false;
                            if (e != net::NetError::kNone)
                                io->ended = true;
                            wake->signaled = true;
                        }
                        wake->cv.notify_one();
                    });
                }
                ++it;
            }
        }
        // Checked before completion, so a run whose writes failed cannot be reported as finished.
        if (download_->DiskFailed()) {
            End(engine::kStateFailed);
            return;
        }
        ConnectMore();
        const bool complete = download_->Complete();
        // Completion forces this past its time limit, so the final pieces and progress are
        // published before Finish.
        Publish(now, complete);
        if (complete) {
            Finish();
            return;
        }
    }
}

void BtRun::TakeNewPeers() {
    std::vector<std::pair<std::shared_ptr<net::Connection>, net::Endpoint>> accepted;
    std::vector<BtPeer> found;
    {
        std::lock_guard lk(wake_->lock);
        // Swapping keeps the lock short; the peers are handled after it is released, as Accept
        // takes the same lock through StartRead.
        accepted.swap(wake_->accepted);
        found.swap(wake_->found);
    }
    found.insert(found.end(), exchanged_.begin(), exchanged_.end());
    exchanged_.clear();
    known_.Add(found);
    for (auto& [conn, remote] : accepted)
        Accept(std::move(conn), remote);
}

void BtRun::Accept(std::shared_ptr<net::Connection> conn, const net::Endpoint& remote) {
    BtPeer address = PeerOf(remote);
    // Refuses when the task is full, the address is banned or the process limit is reached. This
    // happens before a slot is counted, so aborting here needs no Drop.
    if (peers_.size() >= kMaxPeersPerTask || bannedAddresses_.count(address.address) ||
        g_peerConnections.load() >= kMaxPeersTotal) {
        conn->Abort();
        return;
    }
    ++g_peerConnections;
    conn->SetIoTimeout(kPeerSilenceMs);
    Peer& p = peers_[nextKey_];
    p.key = nextKey_++;
    p.address = address;
    p.outgoing = false;
    p.io = std::make_shared<PeerIo>();
    p.io->conn = std::move(conn);
    // The connection is already open, so Service can create the session on its next look without a
    // connect handler.
    p.io->connectDone = true;
    p.lastHeardMs = p.lastSendMs = NowMs();
    // Reading starts before the session exists. Early bytes wait in the inbox, and Service feeds
    // them right after it creates the session.
    StartRead(p.io, wake_);
}

void BtRun::ConnectMore() {
    while (peers_.size() < kMaxPeersPerTask && g_peerConnections.load() < kMaxPeersTotal) {
        size_t outgoing = 0;
        for (const auto& [key, p] : peers_)
            outgoing += p.outgoing;
        // The number passed is the outgoing peers plus the free slots: with 10 peers, 6 of them
        // outgoing, it is 6 + 30 = 36. Incoming peers thus lower it.
        std::optional<BtPeer> next = known_.Next(outgoing + (kMaxPeersPerTask - peers_.size()));
        if (!next)
            return;
        if (bannedAddresses_.count(next->address)) {
            // Next has handed this peer out, so it must be given back as ended before another one
            // is asked for.
            known_.Ended(*next, true);
            continue;
        }
        ++g_peerConnections;
        Peer& p = peers_[nextKey_];
        p.key = nextKey_++;
        p.address = *next;
        p.outgoing = true;
        p.io = std::make_shared<PeerIo>();
        p.lastHeardMs = p.lastSendMs = NowMs();
        net::ConnectOptions o;
        o.host = AddressText(*next);
        o.port = next->port;
        o.connectTimeoutMs = kConnectTimeoutMs;
        o.ioTimeoutMs = kPeerSilenceMs;
        auto io = p.io;
        auto wake = wake_;
        // The handler can run before Connect returns, so both sides set io->conn under the lock.
        auto conn = service_->Connect(o, [io, wake](net::NetError e, std::shared_ptr<net::Connection> c) {
            {
                std::lock_guard lk(wake->lock);
                io->connectDone = true;
                io->failed = e != net::NetError::kNone;
                if (c)
                    io->conn = std::move(c);
                wake->signaled = true;
            }
            wake->cv.notify_one();
        });
        std::lock_guard lk(wake_->lock);
        // Stores the pending connection only if the handler has not reported yet. Otherwise it
        // would replace the delivered connection or give a failed attempt one.
        if (!io->conn && !io->connectDone)
            io->conn = conn; // so a stop can abort it while it connects
    }
}

void BtRun::Service(Peer& p, int64_t now) {
    std::string inbox;
    bool connected = false, restartRead = false;
    {
        std::lock_guard lk(wake_->lock);
        // Taking the whole inbox also makes room again, which is what allows a read paused at
        // kMaxInbox to resume below.
        inbox.swap(p.io->inbox);
        connected = p.io->connectDone && !p.io->failed;
        restartRead = connected && p.started && !p.io->reading && !p.io->ended;
    }
    if (!connected)
        return;
    if (!p.started) {
        // The session is created once, on the first pass after the connection is up, because only
        // then is there someone to talk to.
        p.started = true;
        if (p.outgoing)
            known_.Connected(p.address);
        PeerSessionOptions o;
        o.infoHash = infoHash_;
        o.peerId = peerId_;
        o.listenPort = listenPort_;
        o.outgoing = p.outgoing;
        // A private torrent neither offers peer exchange here nor accepts exchanged peers in
        // PeerHost.
        o.peerExchange = !torrent_->isPrivate;
        p.host = std::make_unique<PeerHost>(download_->HostFor(p.key), torrent_->isPrivate, exchanged_);
        p.session = std::make_unique<PeerSession>(o, torrent_->pieceCount, torrent_->pieceLength,
                                                  torrent_->totalSize, download_->Picker(), *p.host);
        p.out += p.session->TakeOutput();
        restartRead = true;
    }
    if (!inbox.empty()) {
        p.lastHeardMs = now;
        p.session->Feed(inbox);
        p.out += p.session->TakeOutput();
    }
    // Resumed after the feed. For an accepted peer a read is usually pending already, and
    // StartRead then returns without a second one.
    if (restartRead)
        StartRead(p.io, wake_);
}

// Gives back everything a peer holds but does not erase it from peers_; callers do that, so they
// can drop while iterating. Must run once per peer, since it lowers the shared count.
void BtRun::Drop(Peer& p, bool failed) {
    std::shared_ptr<net::Connection> conn;
    {
        std::lock_guard lk(wake_->lock);
        conn = p.io->conn;
    }
    // Also ends a connect still under way, because ConnectMore stored the pending connection in
    // io.
    if (conn)
        conn->Abort();
    if (p.session) {
        // Must be read before the session is destroyed. The session goes before the host, which it
        // refers to.
        uploadedBefore_ += p.session->Uploaded();
        p.session->Close("dropped");
        p.session.reset();
    }
    download_->Forget(p.key);
    p.host.reset();
    // Incoming peers were not handed out by known_, so there is nothing to give back for them.
    if (p.outgoing)
        known_.Ended(p.address, failed);
    --g_peerConnections;
}

// Progress for the task, and verified pieces for the store once their bytes are flushed.
void BtRun::Publish(int64_t now, bool force) {
    if (!force && now - lastPublishMs_ < kPublishEveryMs)
        return;
    lastPublishMs_ = now;
    // With nothing new verified the flush is skipped. If a flush fails, the list stays, the record
    // is held back and the next publish tries again.
    bool flushed = unflushed_.empty() || files_->Flush();
    if (flushed)
        unflushed_.clear();
    int64_t received = download_->ReceivedBytes();
    int64_t uploaded = uploadedBefore_;
    bool running = false;
    for (const auto& [key, p] : peers_) {
        if (p.session) {
            uploaded += p.session->Uploaded();
            running = running || p.session->GetState() == PeerSession::State::Running;
        }
    }
    trackers_->SetProgress(uploaded, received, totalBytes_ - doneBytes_);
    std::lock_guard lk(task_->core->mu);
    if (!Current())
        return;
    TaskFields& f = task_->f;
    // The speed gets the difference since the last publish: 5000 bytes after 3000 adds 2000.
    f.speed.Add(now, received - lastReceived_);
    lastReceived_ = received;
    f.done.Clear();
    if (doneBytes_ > 0)
        f.done.Add(0, doneBytes_);
    if (f.state != engine::kStateFinishing)
        f.state = running ? engine::kStateReceiving : engine::kStateConnecting;
    // Copied to the task only after a flush, so a '1' in the record stands for bytes that were
    // flushed. The next start relies on this when it takes recorded pieces without hashing.
    if (flushed && f.btPieces != pieces_) {
        f.btPieces = pieces_;
        dirtyPieces_ = true;
    }
    // The 500 ms publish updates memory, while the store is marked for saving at most every 2 s
    // unless forced. The flag stays set until then, so a change between saves is not forgotten.
    if (dirtyPieces_ && (force || now - lastSaveMs_ >= kSaveEveryMs)) {
        lastSaveMs_ = now;
        dirtyPieces_ = false;
        task_->core->MarkDirty();
    }
}

// Order matters: flush first, and only then drop the part file and record every piece, so a failed
// flush leaves the task failed with its part file still there.
void BtRun::Finish() {
    if (!files_->Flush()) {
        End(engine::kStateFailed);
        return;
    }
    // Null when the files were already complete at the start; then no tracker is told.
    if (trackers_) {
        trackers_->SetProgress(0, download_->ReceivedBytes(), 0);
        trackers_->Completed();
    }
    // The part file held pieces shared with unselected files; the selected files are whole now.
    files_->DeletePartFile();
    files_->Close();
    std::lock_guard lk(task_->core->mu);
    if (!Current())
        return;
    TaskFields& f = task_->f;
    f.btPieces = pieces_;
    f.done.Clear();
    if (totalBytes_ > 0)
        f.done.Add(0, totalBytes_);
    f.state = engine::kStateCompleted;
    f.wantRun = false;
    task_->core->MarkDirty();
}

void BtRun::Teardown() {
    // First, because the "stopped" announce still uses http_, which runs on service_. It waits at
    // most 800 ms.
    if (trackers_)
        trackers_->Stop(kStoppedAnnounceMs);
    // Closed before the peers are dropped, so no new ones queue up while the run ends.
    if (listener_)
        listener_->Close();
    // Drop leaves the map alone, so it is cleared afterwards in one go.
    for (auto& [key, p] : peers_)
        Drop(p, false);
    peers_.clear();
    if (service_)
        service_->Stop();
    bool flushed = true;
    if (files_) {
        flushed = files_->Flush();
        files_->Close();
    }
    // What was verified and flushed up to here stays recorded.
    std::lock_guard lk(task_->core->mu);
    if (pieces_.empty() || !flushed)
        return;
    // Written without asking Current(): after a stop this run is no longer current, yet its
    // flushed pieces are still worth keeping.
    if (task_->f.btPieces != pieces_) {
        task_->f.btPieces = pieces_;
        task_->core->MarkDirty();
    }
}

} // namespace

void RunBtTransfer(Task* t, uint64_t runId) {
    {
        BtRun run(t, runId);
        run.Run();
    } // its files are closed here
    std::wstring torrent, folder, root;
    {
        std::lock_guard lk(t->core->mu);
        // Files are deleted only when the task was deleted and removal of its data was asked for.
        // A plain stop returns here and keeps them.
        if (!t->f.deleteTempOnStop || !t->f.deleted)
            return;
        // Cleared under the lock that tested it, so the deletion is carried out once.
        t->f.deleteTempOnStop = false;
        // Copied while the lock is held, because the deletion below runs without it.
        torrent = t->f.torrentPath;
        folder = t->f.folder;
        root = t->f.tempName;
    }
    {
        // The store forgets the task before its files go.
        std::unique_lock lk(t->core->mu);
        t->core->SaveAndWait(lk);
    }
    DeleteBtTaskFiles(torrent, folder, root);
}

} // namespace haul
