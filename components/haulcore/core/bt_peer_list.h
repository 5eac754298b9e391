// The peers a task knows of (from trackers and peer exchange) and which to connect to next: our
// own address is never taken, nor a banned peer, nor a known one twice; the list and the number of
// connections are bounded, and a peer that failed is tried a bounded number of times.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "components/haulcore/core/bt_tracker.h"

namespace haul {

class PeerList {
  public:
    static constexpr size_t kMaxKnown = 500;
    static constexpr int kMaxAttempts = 3;

    // Our own listening endpoints, as trackers may return them.
    void SetSelf(std::vector<BtPeer> self) { self_ = std::move(self); }
    // Peers from a tracker or a peer; how many were new.
    size_t Add(const std::vector<BtPeer>& peers);
    // The next peer to connect to while fewer than `maxConnections` are connected or connecting.
    std::optional<BtPeer> Next(size_t maxConnections);
    void Connected(const BtPeer& peer);
    // The connection ended; failed: it never got going or broke the protocol.
    void Ended(const BtPeer& peer, bool failed);
    void Ban(const BtPeer& peer);
    size_t Known() const { return peers_.size(); }
    size_t Active() const { return active_; }

  private:
    struct Entry {
        bool active = false;
        bool banned = false;
        int attempts = 0;
    };
    std::vector<BtPeer> self_;
    std::map<BtPeer, Entry> peers_;
    size_t active_ = 0;
};

} // namespace haul
