// The trackers of one BitTorrent task, announced on a thread of their own: tier by tier (the first
// tracker of a tier that answers moves to its front, a tier that fails in full passes to the next),
// over HTTP(S) through the network core or over UDP, again on the interval the tracker asks for,
// "completed" once, and "stopped" to the tracker that last answered when the task stops, bounded in
// time so a pause never waits on a tracker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/haulcore/core/bt_tracker.h"
#include "components/net/include/http_client.h"

namespace haul {

class BtTrackers {
  public:
    using PeersHandler = std::function<void(const std::vector<BtPeer>&)>;

    // `base` gives the info-hash, our peer id and listening port; onPeers runs on the thread.
    BtTrackers(std::vector<std::vector<std::string>> tiers, AnnounceRequest base,
               std::shared_ptr<net::HttpClient> http, PeersHandler onPeers);
    ~BtTrackers();
    BtTrackers(const BtTrackers&) = delete;
    BtTrackers& operator=(const BtTrackers&) = delete;

    void Start();
    void SetProgress(int64_t uploaded, int64_t downloaded, int64_t left);
    void Completed();
    // Ends the thread; the "stopped" announce waits at most `ms`.
    void Stop(uint32_t ms);
    // Trackers that answered so far (for the task's account).
    int Answers() const;

  private:
    void Loop();
    // One announce to one tracker; false when it did not answer with peers or an interval.
    bool Announce(const std::string& url, AnnounceEvent event, uint64_t deadlineMs, AnnounceAnswer& answer);
    bool AnnounceHttp(const std::string& url, const AnnounceRequest& request, uint64_t deadlineMs,
                      AnnounceAnswer& answer);
    bool AnnounceUdp(const std::string& url, const AnnounceRequest& request, uint64_t deadlineMs,
                     AnnounceAnswer& answer);
    bool Cancelled(uint64_t deadlineMs) const;

    std::vector<std::vector<std::string>> tiers_;
    AnnounceRequest base_;
    std::shared_ptr<net::HttpClient> http_;
    PeersHandler onPeers_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool finalAnnounce_ = false; // the "stopped" announce runs: only its deadline ends it
    bool completedPending_ = false;
    int answers_ = 0;
    std::string lastGood_;
    uint64_t stopDeadline_ = 0;
    std::thread thread_;
};

} // namespace haul
