/*
 * Runs the wire protocol with one peer, without touching a socket. The caller passes received
 * bytes to Feed and sends what TakeOutput returns. Feed takes the session from handshake to
 * running, gives each complete message to Handle, and then lets Pump ask for more blocks. The
 * picker is shared with other sessions, so this one must give back its requested blocks and its
 * piece counts when it closes. Received blocks and upload reads go through the host.
 */
#include "components/haulcore/core/bt_peer.h"

#include <algorithm>
#include <utility>

namespace haul {

// An outgoing session speaks first; an incoming one answers in Feed once the peer has named the
// right torrent. The picker and host are held by reference and must outlive the session.
PeerSession::PeerSession(PeerSessionOptions options, int64_t pieceCount, int64_t pieceLength,
                         int64_t totalSize, PiecePicker& picker, PeerSessionHost& host)
    : options_(std::move(options)), pieceCount_(pieceCount), pieceLength_(pieceLength), totalSize_(totalSize),
      picker_(picker), host_(host), peerHas_(pieceCount) {
    if (options_.outgoing)
        SendHandshake();
}

// Closing here returns the session's claims to the picker even if the caller only destroys it.
PeerSession::~PeerSession() {
    if (state_ != State::Closed)
        Close("ended");
}

void PeerSession::SendHandshake() {
    out_ += BuildHandshake(options_.infoHash, options_.peerId, true, true);
    handshakeSent_ = true;
}

// Hands over the bytes and leaves the buffer empty. ServeRequest takes the size of out_ as the
// unsent backlog, so taking output also makes room for more uploads.
std::string PeerSession::TakeOutput() {
    return std::exchange(out_, {});
}

// Only the first call has an effect, so the first reason is the one that stays. peerCounted_
// guards the picker's counts against removing a peer that was never added.
void PeerSession::Close(std::string reason) {
    if (state_ == State::Closed)
        return;
    DropOutstanding();
    if (peerCounted_)
        picker_.RemovePeer(peerHas_);
    peerCounted_ = false;
    state_ = State::Closed;
    closeReason_ = std::move(reason);
}

// Tells the picker that these blocks will not come from this peer.
void PeerSession::DropOutstanding() {
    for (const BtBlock& b : outstanding_)
        picker_.Abandon(b);
    outstanding_.clear();
}

// Input may be cut anywhere: an incomplete handshake or message stays in in_ until more bytes
// arrive. Returns false once the session is closed.
bool PeerSession::Feed(std::string_view bytes) {
    if (state_ == State::Closed)
        return false;
    in_ += bytes;
    size_t at = 0;
    if (state_ == State::Handshake) {
        if (in_.size() < kHandshakeSize)
            return true;
        auto h = ParseHandshake(in_);
        if (!h || h->infoHash != options_.infoHash) {
            Close(h ? "another torrent" : "not a peer");
            return false;
        }
        // Our own id coming back means that we have connected to ourselves.
        if (h->peerId == options_.peerId) {
            Close("ourselves");
            return false;
        }
        remoteId_ = h->peerId;
        fast_ = h->Fast();
        extended_ = h->Extended();
        if (!handshakeSent_)
            SendHandshake();
        state_ = State::Running;
        at = kHandshakeSize;
        if (extended_)
            out_ += WireExtended(
                0, BuildExtensionHandshake(options_.listenPort, 250, options_.client, options_.peerExchange));
        // Exactly one message states what we have. The two short forms belong to the fast
        // extension, so other peers get the full bitfield even when it is empty.
        const Bitfield& ours = picker_.Haves();
        if (fast_ && ours.Ones() == 0)
            out_ += WireSimple(MsgId::HaveNone);
        else if (fast_ && ours.All())
            out_ += WireSimple(MsgId::HaveAll);
        else
            out_ += WireBitfield(ours.Wire());
    }
    const uint32_t max = MaxWireMessage(pieceCount_);
    while (state_ == State::Running) {
        WireParse r = ParseWireMessage(std::string_view(in_).substr(at), max);
        if (r.status == WireParse::Status::NeedMore)
            break;
        if (r.status == WireParse::Status::Bad || !Handle(r.message)) {
            // Handle may have closed the session with a more exact reason, such as a bad request.
            if (state_ != State::Closed)
                Close("protocol error");
            return false;
        }
        at += r.consumed;
    }
    // Consumed bytes are removed once, after the loop, instead of shifting the buffer for each
    // message.
    in_.erase(0, at);
    if (state_ == State::Running)
        Pump();
    return state_ != State::Closed;
}

void PeerSession::GotBitfield(const Bitfield& has) {
    // Single Have messages may have counted this peer already. The old set is taken out before it
    // is overwritten, so that the picker removes exactly what it added.
    if (peerCounted_)
        picker_.RemovePeer(peerHas_);
    peerHas_ = has;
    picker_.AddPeer(peerHas_);
    peerCounted_ = true;
    gotHaves_ = true;
}

// Returns false for a message that breaks the protocol, and Feed then closes the session. Unknown
// messages and keep-alives are accepted without effect.
bool PeerSession::Handle(const WireMessage& m) {
    if (m.keepAlive || !m.known)
        return true;
    switch (m.id) {
    case MsgId::Choke:
        peerChoking_ = true;
        // Without the fast set a choke drops every request; with it, the peer rejects each one.
        if (!fast_)
            DropOutstanding();
        return true;
    case MsgId::Unchoke:
        peerChoking_ = false;
        return true;
    case MsgId::Interested:
        peerInterested_ = true;
        // Unchokes at once when the host allows it, and only on the first such message, since
        // amChoking_ is then false.
        if (amChoking_ && host_.MayUpload()) {
            amChoking_ = false;
            out_ += WireSimple(MsgId::Unchoke);
        }
        return true;
    case MsgId::NotInterested:
        peerInterested_ = false;
        return true;
    case MsgId::Have:
        if (m.index >= pieceCount_)
            return false;
        // A repeated Have must not count the piece twice.
        if (!peerHas_.Get(m.index)) {
            peerHas_.Set(m.index);
            if (peerCounted_)
                picker_.AddHave(m.index);
        }
        // On the first Have the bit is already set, so AddPeer counts it with the rest; calling
        // AddHave as well would count it twice.
        if (!peerCounted_) {
            picker_.AddPeer(peerHas_);
            peerCounted_ = true;
        }
        return true;
    case MsgId::Bitfield: {
        // The full set may come only once. Single Have messages before it do not set gotHaves_ and
        // do no harm.
        if (gotHaves_)
            return false;
        auto has = Bitfield::FromWire(m.payload, pieceCount_);
        if (!has)
            return false;
        GotBitfield(*has);
        return true;
    }
    case MsgId::HaveAll:
    case MsgId::HaveNone: {
        if (!fast_ || gotHaves_)
            return false;
        Bitfield has(pieceCount_);
        if (m.id == MsgId::HaveAll)
            has.SetAll();
        GotBitfield(has);
        return true;
    }
    case MsgId::Request:
        ServeRequest(m);
        return state_ != State::Closed;
    case MsgId::Cancel:
        return true; // requests are answered at once, nothing waits to be cancelled
    case MsgId::Piece: {
        const BtBlock b{m.index, m.begin, m.length};
        auto it = std::find(outstanding_.begin(), outstanding_.end(), b);
        if (it == outstanding_.end())
            return true; // not asked for (or cancelled in end-game): dropped
        // Removed before the host sees it, so that a later Close does not abandon a block that has
        // arrived.
        outstanding_.erase(it);
        downloaded_ += m.length;
        host_.OnBlock(b, m.payload);
        return true;
    }
    case MsgId::Reject: {
        // Reject exists only in the fast extension. One for a block no longer outstanding is
        // ignored, as it can cross with our Cancel.
        if (!fast_)
            return false;
        const BtBlock b{m.index, m.begin, m.length};
        auto it = std::find(outstanding_.begin(), outstanding_.end(), b);
        if (it != outstanding_.end()) {
            outstanding_.erase(it);
            picker_.Abandon(b);
        }
        return true;
    }
    case MsgId::Extended:
        if (!extended_)
            return false;
        if (m.extendedId == 0) {
            // Id 0 is the extension handshake. One that cannot be parsed is skipped and the
            // session goes on.
            if (auto h = ParseExtensionHandshake(m.payload)) {
                peerPexId_ = h->pexId;
                remoteClient_ = h->client;
            }
        } else if (m.extendedId == kOurPexId && options_.peerExchange) {
            if (auto pex = ParsePex(m.payload); pex && !pex->added.empty())
                host_.OnPeers(pex->added);
        }
        return true;
    default: // port, suggest, allowed fast: nothing we use
        return true;
    }
}

// Appends the block to the output or refuses it. A refusal is sent only to peers with the fast
// extension; others get no answer. A request outside the torrent's pieces closes the session, but
// only when we are not choking, because the choke test comes first.
void PeerSession::ServeRequest(const WireMessage& m) {
    auto reject = [&] {
        if (fast_)
            out_ += WireRequest(MsgId::Reject, m.index, m.begin, m.length);
    };
    if (amChoking_) {
        reject();
        return;
    }
    // The last piece holds what remains: with pieces of 100 bytes and 250 in total, the third has
    // 250 - 200 = 50. The range test below adds in 64 bits so that a large begin cannot wrap.
    const int64_t pieceSize =
        m.index + 1 < pieceCount_ ? pieceLength_ : totalSize_ - pieceLength_ * (pieceCount_ - 1);
    if (m.index >= pieceCount_ || m.length == 0 || m.length > kBlockSize ||
        int64_t{m.begin} + m.length > pieceSize) {
        Close("bad request");
        return;
    }
    // A peer that asks faster than it reads gets rejects, not an ever-growing send buffer.
    if (!picker_.Have(m.index) || out_.size() > options_.maxPeerRequests * size_t{kBlockSize}) {
        // The backlog is tested before the block is added, so out_ may pass the limit by one block
        // and its header.
        reject();
        return;
    }
    std::string data = host_.ReadBlock(BtBlock{m.index, m.begin, m.length});
    // Must come before the header, which promises exactly m.length bytes; short data would make
    // the peer misread all that follows.
    if (data.size() != m.length) {
        reject();
        return;
    }
    out_ += WirePieceHeader(m.index, m.begin, m.length);
    out_ += data;
    uploaded_ += m.length;
}

// We are interested while the peer has at least one wanted piece that we lack. A message goes out
// only when the answer changes.
void PeerSession::UpdateInterest() {
    bool want = false;
    for (int64_t i = 0; i < pieceCount_ && !want; ++i)
        want = peerHas_.Get(i) && picker_.Wanted(i) && !picker_.Have(i);
    if (want != amInterested_) {
        amInterested_ = want;
        out_ += WireSimple(want ? MsgId::Interested : MsgId::NotInterested);
    }
}

// Tops up the requests to requestDepth: with a depth of 8 and 5 outstanding, it asks for 3.
// Interest is updated first, even while the peer chokes us, since the peer may wait for it before
// unchoking.
void PeerSession::Pump() {
    if (state_ != State::Running)
        return;
    UpdateInterest();
    if (!amInterested_ || peerChoking_ || outstanding_.size() >= options_.requestDepth)
        return;
    // Lets Pick see which blocks this peer has already been asked for.
    auto asked = [&](const BtBlock& b) {
        return std::find(outstanding_.begin(), outstanding_.end(), b) != outstanding_.end();
    };
    for (const BtBlock& b : picker_.Pick(peerHas_, options_.requestDepth - outstanding_.size(), asked)) {
        outstanding_.push_back(b);
        out_ += WireRequest(MsgId::Request, static_cast<uint32_t>(b.piece), b.begin, b.length);
    }
}

// Called for a piece that is now verified. Its blocks are dropped without Abandon, because nobody
// needs to fetch them again; a copy that still arrives is no longer in outstanding_ and Handle
// ignores it. The freed places are filled by the next Pump.
void PeerSession::AnnounceHave(int64_t piece) {
    if (state_ != State::Running)
        return;
    out_ += WireHave(static_cast<uint32_t>(piece));
    // A block of this piece still out with us (end-game) is no longer needed.
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        if (it->piece == piece) {
            out_ += WireRequest(MsgId::Cancel, static_cast<uint32_t>(it->piece), it->begin, it->length);
            it = outstanding_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace haul
