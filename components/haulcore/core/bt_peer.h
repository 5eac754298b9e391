// One peer connection's protocol state, without any I/O: bytes that arrived go in through Feed,
// bytes to send come out of TakeOutput. The session asks the task's picker for blocks, keeps its
// requests pipelined, follows choking (with the fast set's rejects), answers the peer's requests
// for pieces we have and reads the extension handshake and peer exchange. The task owns the
// picker and the disk; the session calls its host for both, under the task's lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/bt_bitfield.h"
#include "components/haulcore/core/bt_picker.h"
#include "components/haulcore/core/bt_wire.h"

namespace haul {

class PeerSessionHost {
  public:
    virtual ~PeerSessionHost() = default;
    // A requested block arrived (the session checked it was asked for). The host stores it; when
    // the picker says the piece is complete, the host checks it and calls Verified.
    virtual void OnBlock(const BtBlock& block, std::string_view data) = 0;
    // Bytes of a piece we have, for a peer's request; empty when they cannot be read.
    virtual std::string ReadBlock(const BtBlock& block) = 0;
    // Peers another peer told us about.
    virtual void OnPeers(const std::vector<BtPeer>& peers) = 0;
    // Whether the task lets one more peer download from us.
    virtual bool MayUpload() = 0;
};

struct PeerSessionOptions {
    std::string infoHash; // 20 bytes
    std::string peerId;   // ours, 20 bytes
    uint16_t listenPort = 0;
    std::string client = "Pelidrop";
    size_t requestDepth = 64;     // blocks in flight to one peer (1 MiB)
    size_t maxPeerRequests = 256; // answered blocks we let wait in the send buffer
    bool outgoing = true;         // we send the handshake first
    bool peerExchange = true;     // offered and taken; a private torrent's peers come from its trackers
};

class PeerSession {
  public:
    enum class State { Handshake, Running, Closed };

    PeerSession(PeerSessionOptions options, int64_t pieceCount, int64_t pieceLength, int64_t totalSize,
                PiecePicker& picker, PeerSessionHost& host);
    ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Takes bytes from the peer; false when the session closed (see CloseReason).
    bool Feed(std::string_view bytes);
    // What to send now (may be empty).
    std::string TakeOutput();
    // A piece was verified: the peer hears of it.
    void AnnounceHave(int64_t piece);
    // Re-evaluates interest and fills the request pipeline (after pieces changed hands).
    void Pump();
    // Drops the session; outstanding requests go back to the picker.
    void Close(std::string reason);

    State GetState() const { return state_; }
    const std::string& CloseReason() const { return closeReason_; }
    const std::string& RemotePeerId() const { return remoteId_; }
    const Bitfield& PeerHas() const { return peerHas_; }
    bool PeerChoking() const { return peerChoking_; }
    size_t Outstanding() const { return outstanding_.size(); }
    int64_t Downloaded() const { return downloaded_; }
    int64_t Uploaded() const { return uploaded_; }
    const std::string& RemoteClient() const { return remoteClient_; }

  private:
    bool Handle(const WireMessage& m);
    void SendHandshake();
    void GotBitfield(const Bitfield& has);
    void UpdateInterest();
    void ServeRequest(const WireMessage& m);
    void DropOutstanding();

    PeerSessionOptions options_;
    int64_t pieceCount_, pieceLength_, totalSize_;
    PiecePicker& picker_;
    PeerSessionHost& host_;
    State state_ = State::Handshake;
    std::string closeReason_;
    std::string in_, out_;
    bool handshakeSent_ = false;
    bool fast_ = false, extended_ = false;
    bool gotHaves_ = false; // bitfield, have all or have none seen
    bool amChoking_ = true, amInterested_ = false, peerChoking_ = true, peerInterested_ = false;
    Bitfield peerHas_;
    bool peerCounted_ = false; // peerHas_ added to the picker's availability
    std::vector<BtBlock> outstanding_;
    uint8_t peerPexId_ = 0;
    std::string remoteId_, remoteClient_;
    int64_t downloaded_ = 0, uploaded_ = 0;
};

} // namespace haul
