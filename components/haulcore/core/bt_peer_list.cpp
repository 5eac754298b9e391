/*
 * Chooses whom to dial and keeps active_ equal to the number of entries marked active. Next takes
 * a slot and counts an attempt, Connected clears that count, and Ended gives the slot back.
 */
#include "components/haulcore/core/bt_peer_list.h"

#include <algorithm>

namespace haul {

size_t PeerList::Add(const std::vector<BtPeer>& peers) {
    size_t added = 0;
    for (const BtPeer& p : peers) {
        if (p.port == 0 || peers_.size() >= kMaxKnown || peers_.count(p) ||
            std::find(self_.begin(), self_.end(), p) != self_.end())
            continue;
        peers_.emplace(p, Entry{});
        ++added;
    }
    return added;
}

std::optional<BtPeer> PeerList::Next(size_t maxConnections) {
    if (active_ >= maxConnections)
        return std::nullopt;
    // Fewest attempts first, so a peer that failed waits behind the untried ones.
    const BtPeer* best = nullptr;
    // Starting at the limit with a strict comparison leaves out a peer that used up its attempts;
    // ties go to the first in map order.
    int bestAttempts = kMaxAttempts;
    for (const auto& [peer, e] : peers_) {
        if (e.active || e.banned || e.attempts >= bestAttempts)
            continue;
        best = &peer;
        bestAttempts = e.attempts;
    }
    if (!best)
        return std::nullopt;
    Entry& e = peers_[*best];
    e.active = true;
    ++e.attempts;
    ++active_;
    return *best;
}

void PeerList::Connected(const BtPeer& peer) {
    auto it = peers_.find(peer);
    if (it != peers_.end())
        it->second.attempts = 0;
}

void PeerList::Ended(const BtPeer& peer, bool failed) {
    auto it = peers_.find(peer);
    // A second Ended for one connection stops here, so active_ cannot drop twice.
    if (it == peers_.end() || !it->second.active)
        return;
    it->second.active = false;
    --active_;
    if (!failed)
        it->second.attempts = 0;
}

void PeerList::Ban(const BtPeer& peer) {
    auto it = peers_.find(peer);
    // An unknown peer is stored as banned, so a later Add finds it known and skips it.
    if (it == peers_.end())
        it = peers_.emplace(peer, Entry{}).first;
    it->second.banned = true;
}

} // namespace haul
