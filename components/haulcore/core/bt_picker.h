// Which blocks to ask a peer for: pieces already begun first (so they finish and can be checked),
// then the rarest wanted piece the peer holds; once every missing block is asked for, end-game
// asks other peers for blocks still outstanding. One picker belongs to one task and is not
// thread-safe: the task calls it under its lock.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "components/haulcore/core/bt_bitfield.h"

namespace haul {

struct BtBlock {
    int64_t piece = 0;
    uint32_t begin = 0;
    uint32_t length = 0;
    bool operator==(const BtBlock&) const = default;
};

class PiecePicker {
  public:
    // `wanted` marks the pieces to download (one per piece); `have` those verified already.
    PiecePicker(int64_t pieceCount, int64_t pieceLength, int64_t totalSize, std::vector<bool> wanted,
                const Bitfield& have);

    // Availability: a peer's bitfield when it arrives and when it leaves, and single haves.
    void AddPeer(const Bitfield& peerHas);
    void RemovePeer(const Bitfield& peerHas);
    void AddHave(int64_t piece);

    // Up to `max` blocks to request from a peer holding `peerHas`. `asked` tells which blocks this
    // peer was asked for already (only end-game may hand out a block twice, never to one peer).
    std::vector<BtBlock> Pick(const Bitfield& peerHas, size_t max,
                              const std::function<bool(const BtBlock&)>& asked);
    // A request that will not be answered (choke, reject, the peer left): the block is free again.
    void Abandon(const BtBlock& block);
    // A block arrived. True when it was new and completes its piece (the piece is then to check).
    bool Received(const BtBlock& block);
    // The checked piece: good pieces are had, bad ones start over.
    void Verified(int64_t piece, bool good);

    bool Wanted(int64_t piece) const { return wanted_[static_cast<size_t>(piece)]; }
    bool Have(int64_t piece) const { return have_.Get(piece); }
    const Bitfield& Haves() const { return have_; }
    bool Complete() const; // every wanted piece verified
    bool InEndGame() const { return endGame_; }
    int64_t Availability(int64_t piece) const { return availability_[static_cast<size_t>(piece)]; }

  private:
    enum : uint8_t { kFree = 0, kReceived = 0xFF }; // between: how many requests are out

    struct Partial {
        int64_t piece;
        std::vector<uint8_t> blocks;
    };

    int64_t PieceSize(int64_t piece) const;
    uint32_t BlockCount(int64_t piece) const;
    BtBlock MakeBlock(int64_t piece, uint32_t i) const;
    Partial* FindPartial(int64_t piece);
    void UpdateEndGame();

    int64_t pieceCount_, pieceLength_, totalSize_;
    std::vector<bool> wanted_;
    Bitfield have_;
    std::vector<int32_t> availability_;
    std::vector<Partial> partial_; // begun pieces, not yet verified
    bool endGame_ = false;
};

} // namespace haul
