/*
 * Turns blocks from many peers into verified pieces on disk and reads blocks back for upload. Each
 * peer session talks to its own Host, which adds the peer's key and passes the call on to the
 * shared BtDownload. Blocks gather in a buffer per piece; when the picker reports the piece full,
 * it is hashed, written span by span and queued in verified_ for the caller to collect.
 */
#include "components/haulcore/core/bt_download.h"

#include <algorithm>
#include <utility>

namespace haul {

class BtDownload::Host : public PeerSessionHost {
  public:
    Host(BtDownload& d, int peer) : d_(d), peer_(peer) {}
    void OnBlock(const BtBlock& block, std::string_view data) override { d_.OnBlock(peer_, block, data); }
    std::string ReadBlock(const BtBlock& block) override { return d_.ReadBlock(block); }
    void OnPeers(const std::vector<BtPeer>&) override {}
    bool MayUpload() override { return true; }

  private:
    BtDownload& d_;
    int peer_;
};

// layout_ has to be initialised before picker_, which takes its wanted pieces; the order of the
// members in the class decides this.
BtDownload::BtDownload(const Torrent& torrent, const std::vector<bool>& selectedFiles, const Bitfield& have,
                       BtDiskIo io)
    : torrent_(torrent), layout_(torrent, selectedFiles),
      picker_(torrent.pieceCount, torrent.pieceLength, torrent.totalSize, layout_.Wanted(), have),
      io_(std::move(io)) {}

// Defined here because destroying hosts_ needs the complete Host type.
BtDownload::~BtDownload() = default;

PeerSessionHost& BtDownload::HostFor(int peer) {
    auto& slot = hosts_[peer];
    if (!slot)
        slot = std::make_unique<Host>(*this, peer);
    return *slot;
}

// Ends the Host that HostFor handed out, so the peer's session must not use it any more. Strikes
// and contributions stay, and a peer that has left can still be charged for a bad piece.
void BtDownload::Forget(int peer) {
    hosts_.erase(peer);
}

void BtDownload::OnBlock(int peer, const BtBlock& block, std::string_view data) {
    // Late copies of a block are dropped here once the piece is verified.
    if (picker_.Have(block.piece) || data.size() != block.length)
        return;
    receivedBytes_ += block.length;
    std::string& buffer = buffers_[block.piece];
    if (buffer.empty())
        buffer.resize(static_cast<size_t>(torrent_.PieceSize(block.piece)));
    buffer.replace(block.begin, data.size(), data);
    contributors_[block.piece].insert(peer);
    if (!picker_.Received(block))
        return;
    // Piece and senders are moved out before the erase calls, since buffer refers into the map.
    // From here on, each outcome leaves nothing gathered for this piece.
    std::string piece = std::move(buffer);
    buffers_.erase(block.piece);
    std::set<int> senders = std::move(contributors_[block.piece]);
    contributors_.erase(block.piece);
    if (io_.sha1(piece) != torrent_.PieceHash(block.piece)) {
        ++failedPieces_;
        // Senders form a set, so a failed piece costs a peer one strike however many of its blocks
        // it sent.
        for (int p : senders)
            ++strikes_[p];
        picker_.Verified(block.piece, false);
        return;
    }
    for (const PieceSpan& span : layout_.Spans(block.piece)) {
        if (span.target == PieceSpan::Target::Zero)
            continue;
        if (!io_.write(span, std::string_view(piece).substr(static_cast<size_t>(span.pieceOffset),
                                                            static_cast<size_t>(span.length)))) {
            // Earlier spans may already be on disk, but the piece is not reported as verified.
            diskFailed_ = true;
            picker_.Verified(block.piece, false);
            return;
        }
    }
    picker_.Verified(block.piece, true);
    verified_.push_back(block.piece);
}

// Returns the whole block or an empty string, never a part; PeerSession answers the empty string
// with a reject.
std::string BtDownload::ReadBlock(const BtBlock& block) {
    // A piece of files no longer selected may have lost its part file place.
    if (!picker_.Have(block.piece) || !layout_.Wanted()[static_cast<size_t>(block.piece)])
        return {};
    std::string out;
    const int64_t end = int64_t{block.begin} + block.length;
    for (const PieceSpan& span : layout_.Spans(block.piece)) {
        // Cuts the span down to the block. For a block at 100 of length 100 and a span at piece
        // offset 150 of length 200, from is 150 and to is 200, so 50 bytes are read.
        const int64_t from = std::max<int64_t>(span.pieceOffset, block.begin);
        const int64_t to = std::min<int64_t>(span.pieceOffset + span.length, end);
        if (from >= to)
            continue;
        PieceSpan part = span;
        part.offset += from - span.pieceOffset;
        part.pieceOffset = from;
        part.length = to - from;
        if (part.target == PieceSpan::Target::Zero) {
            out.append(static_cast<size_t>(part.length), '\0');
            continue;
        }
        std::string bytes;
        if (!io_.read(part, bytes) || static_cast<int64_t>(bytes.size()) != part.length)
            return {};
        out += bytes;
    }
    return out;
}

int64_t BtDownload::VerifiedBytes() const {
    int64_t total = 0;
    for (int64_t p = 0; p < torrent_.pieceCount; ++p)
        if (picker_.Have(p))
            total += torrent_.PieceSize(p);
    return total;
}

} // namespace haul
