// A torrent download's pieces: blocks from the peers gather in memory until their piece is
// complete, the piece is checked against its hash and only then written through the layout, so
// the files never hold unchecked bytes and the verified set is all a restart needs. A piece that
// fails counts against every peer that sent a block of it; a peer with kMaxStrikes is banned.
// Not thread-safe: the task calls it under its lock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/bt_peer.h"
#include "components/haulcore/core/bt_picker.h"
#include "components/haulcore/core/torrent.h"

namespace haul {

struct BtDiskIo {
    // Writes one span of a verified piece (targets File and PartFile); false on a disk error.
    std::function<bool(const PieceSpan& span, std::string_view bytes)> write;
    // Reads one span back (for peers that ask); false when it cannot.
    std::function<bool(const PieceSpan& span, std::string& into)> read;
    // The SHA-1 digest of a piece (the platform's implementation).
    std::function<std::string(std::string_view bytes)> sha1;
};

constexpr int kMaxStrikes = 2;

class BtDownload {
  public:
    // `have`: pieces verified before (from the store).
    BtDownload(const Torrent& torrent, const std::vector<bool>& selectedFiles, const Bitfield& have,
               BtDiskIo io);
    ~BtDownload();

    // The host for one peer's session; `peer` is the caller's key for it.
    PeerSessionHost& HostFor(int peer);
    void Forget(int peer);
    bool Banned(int peer) const { return strikes_.count(peer) && strikes_.at(peer) >= kMaxStrikes; }

    PiecePicker& Picker() { return picker_; }
    const PieceLayout& Layout() const { return layout_; }
    // Pieces verified since the last call (to announce to every peer and record in the store).
    std::vector<int64_t> TakeVerified() { return std::exchange(verified_, {}); }
    bool Complete() const { return picker_.Complete(); }
    bool DiskFailed() const { return diskFailed_; }
    int64_t FailedPieces() const { return failedPieces_; }
    int64_t VerifiedBytes() const;
    int64_t ReceivedBytes() const { return receivedBytes_; } // block bytes taken from peers

  private:
    class Host;
    void OnBlock(int peer, const BtBlock& block, std::string_view data);
    std::string ReadBlock(const BtBlock& block);

    const Torrent& torrent_;
    PieceLayout layout_;
    PiecePicker picker_;
    BtDiskIo io_;
    std::map<int64_t, std::string> buffers_;        // pieces being gathered
    std::map<int64_t, std::set<int>> contributors_; // who sent blocks of them
    std::map<int, int> strikes_;
    std::map<int, std::unique_ptr<Host>> hosts_;
    std::vector<int64_t> verified_;
    int64_t failedPieces_ = 0;
    int64_t receivedBytes_ = 0;
    bool diskFailed_ = false;
};

} // namespace haul
