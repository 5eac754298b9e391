/*
 * Tracks each begun piece as one byte per block: free, a count of requests out, or received. Pick
 * raises the counts, Abandon lowers them, and Received marks the block and reports when its piece
 * is full. The piece then stays in partial_ until Verified either removes it or frees its blocks
 * for another download. Calls that can free, take or finish blocks end by recomputing the end-game
 * flag, or do so on the way.
 */
#include "components/haulcore/core/bt_picker.h"

#include <algorithm>
#include <limits>

#include "components/haulcore/core/bt_wire.h"

namespace haul {

PiecePicker::PiecePicker(int64_t pieceCount, int64_t pieceLength, int64_t totalSize, std::vector<bool> wanted,
                         const Bitfield& have)
    : pieceCount_(pieceCount), pieceLength_(pieceLength), totalSize_(totalSize), wanted_(std::move(wanted)),
      have_(pieceCount), availability_(static_cast<size_t>(pieceCount), 0) {
    // A shorter list is padded with unwanted pieces, so later indexing by piece stays in range.
    wanted_.resize(static_cast<size_t>(pieceCount), false);
    for (int64_t i = 0; i < pieceCount; ++i)
        if (have.Get(i))
            have_.Set(i);
}

int64_t PiecePicker::PieceSize(int64_t piece) const {
    // The last piece takes what remains: 3 pieces of 32768 bytes in a total of 70000 leave 70000 -
    // 65536 = 4464.
    return piece + 1 < pieceCount_ ? pieceLength_ : totalSize_ - pieceLength_ * (pieceCount_ - 1);
}

uint32_t PiecePicker::BlockCount(int64_t piece) const {
    // Rounds up, so a short tail still gets a block of its own; MakeBlock cuts that block's length
    // to what is left.
    return static_cast<uint32_t>((PieceSize(piece) + kBlockSize - 1) / kBlockSize);
}

BtBlock PiecePicker::MakeBlock(int64_t piece, uint32_t i) const {
    const int64_t begin = int64_t{i} * kBlockSize;
    return BtBlock{piece, static_cast<uint32_t>(begin),
                   static_cast<uint32_t>(std::min<int64_t>(kBlockSize, PieceSize(piece) - begin))};
}

PiecePicker::Partial* PiecePicker::FindPartial(int64_t piece) {
    for (Partial& p : partial_)
        if (p.piece == piece)
            return &p;
    return nullptr;
}

void PiecePicker::AddPeer(const Bitfield& peerHas) {
    for (int64_t i = 0; i < pieceCount_; ++i)
        if (peerHas.Get(i))
            ++availability_[static_cast<size_t>(i)];
}

void PiecePicker::RemovePeer(const Bitfield& peerHas) {
    for (int64_t i = 0; i < pieceCount_; ++i)
        if (peerHas.Get(i) && availability_[static_cast<size_t>(i)] > 0)
            --availability_[static_cast<size_t>(i)];
}

void PiecePicker::AddHave(int64_t piece) {
    if (piece >= 0 && piece < pieceCount_)
        ++availability_[static_cast<size_t>(piece)];
}

std::vector<BtBlock> PiecePicker::Pick(const Bitfield& peerHas, size_t max,
                                       const std::function<bool(const BtBlock&)>& asked) {
    std::vector<BtBlock> out;
    auto takeFree = [&](Partial& p) {
        for (uint32_t i = 0; i < p.blocks.size() && out.size() < max; ++i) {
            if (p.blocks[i] != kFree)
                continue;
            BtBlock b = MakeBlock(p.piece, i);
            // A block this peer was already asked for stays free for another peer.
            if (asked && asked(b))
                continue;
            p.blocks[i] = 1;
            out.push_back(b);
        }
    };
    // Begun pieces first, so that fewer pieces are open at once.
    for (Partial& p : partial_)
        if (out.size() < max && peerHas.Get(p.piece))
            takeFree(p);
    // Then new pieces, rarest first; ties go to the lowest index.
    while (out.size() < max) {
        int64_t best = -1;
        int32_t bestAvailability = std::numeric_limits<int32_t>::max();
        for (int64_t i = 0; i < pieceCount_; ++i) {
            const size_t at = static_cast<size_t>(i);
            // Skipping begun pieces also lets the loop end: once a piece is pushed below it cannot
            // be chosen again, even if takeFree got nothing from it. The strict comparison keeps
            // the lowest index on a tie.
            if (!wanted_[at] || have_.Get(i) || !peerHas.Get(i) || availability_[at] >= bestAvailability ||
                FindPartial(i))
                continue;
            best = i;
            bestAvailability = availability_[at];
        }
        if (best < 0)
            break;
        partial_.push_back(Partial{best, std::vector<uint8_t>(BlockCount(best), kFree)});
        takeFree(partial_.back());
    }
    // The loops above may have just taken the last free block, so the flag is refreshed before it
    // is read.
    UpdateEndGame();
    // End-game: blocks out with other peers are asked for again, fewest requests first.
    if (endGame_ && out.size() < max) {
        // Round n raises blocks with n requests out to n + 1, so a block gets at most 4 requests
        // at a time. Received blocks hold 0xFF and match no round.
        for (uint8_t round = 1; round < 4 && out.size() < max; ++round)
            for (Partial& p : partial_) {
                if (!peerHas.Get(p.piece))
                    continue;
                for (uint32_t i = 0; i < p.blocks.size() && out.size() < max; ++i) {
                    if (p.blocks[i] != round)
                        continue;
                    BtBlock b = MakeBlock(p.piece, i);
                    // Blocks handed out earlier in this call are not yet known to `asked`. One
                    // raised from 1 to 2 in the first round would match again in the second, so
                    // `out` is searched too.
                    if ((asked && asked(b)) || std::find(out.begin(), out.end(), b) != out.end())
                        continue;
                    ++p.blocks[i];
                    out.push_back(b);
                }
            }
    }
    return out;
}

void PiecePicker::Abandon(const BtBlock& block) {
    Partial* p = FindPartial(block.piece);
    const uint32_t i = block.begin / kBlockSize;
    // Late or repeated calls end here. Lowering a free block would wrap 0 to 0xFF, which reads as
    // received.
    if (!p || i >= p->blocks.size() || p->blocks[i] == kReceived || p->blocks[i] == kFree)
        return;
    --p->blocks[i];
    // A count that fell to 0 makes the block free, which ends end-game.
    UpdateEndGame();
}

bool PiecePicker::Received(const BtBlock& block) {
    Partial* p = FindPartial(block.piece);
    if (!p || block.begin % kBlockSize != 0)
        return false;
    const uint32_t i = block.begin / kBlockSize;
    // The block must equal the one MakeBlock gives, length included. A second copy from end-game
    // is refused, but a block abandoned meanwhile is still accepted.
    if (i >= p->blocks.size() || p->blocks[i] == kReceived || block != MakeBlock(block.piece, i))
        return false;
    // This overwrites the request count, so a later Abandon from another peer asked for the same
    // block changes nothing.
    p->blocks[i] = kReceived;
    return std::all_of(p->blocks.begin(), p->blocks.end(), [](uint8_t s) { return s == kReceived; });
}

void PiecePicker::Verified(int64_t piece, bool good) {
    Partial* p = FindPartial(piece);
    if (good) {
        have_.Set(piece);
        // FindPartial returned a pointer into partial_, so its distance from the start is the
        // index to erase.
        if (p)
            partial_.erase(partial_.begin() + (p - partial_.data()));
    } else if (p) {
        std::fill(p->blocks.begin(), p->blocks.end(), kFree);
    }
    UpdateEndGame();
}

bool PiecePicker::Complete() const {
    for (int64_t i = 0; i < pieceCount_; ++i)
        if (wanted_[static_cast<size_t>(i)] && !have_.Get(i))
            return false;
    return true;
}

void PiecePicker::UpdateEndGame() {
    // End-game once no wanted piece is left unbegun and no begun block is free.
    for (const Partial& p : partial_)
        for (uint8_t s : p.blocks)
            if (s == kFree) {
                endGame_ = false;
                return;
            }
    for (int64_t i = 0; i < pieceCount_; ++i)
        if (wanted_[static_cast<size_t>(i)] && !have_.Get(i) && !FindPartial(i)) {
            endGame_ = false;
            return;
        }
    // With nothing begun, no request is out that could be doubled.
    endGame_ = !partial_.empty();
}

} // namespace haul
