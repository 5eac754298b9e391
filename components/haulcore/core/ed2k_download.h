// An eD2k download without any I/O: the file's parts (which are verified, which a peer is
// fetching, which bytes arrived) shared by the task's peer sessions, and one peer session's
// protocol state (hello, file checks, hash set, the upload queue, part requests and the data
// sent back). Bytes that arrived go in through Feed, bytes to send come out of TakeOutput. The
// task owns the disk: the session writes and reads through its host.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/ed2k_wire.h"

namespace haul {

class Ed2kStorage {
  public:
    virtual ~Ed2kStorage() = default;
    virtual bool Write(int64_t offset, std::string_view data) = 0;
    // Exactly `size` bytes at `offset`; false when they cannot be read.
    virtual bool Read(int64_t offset, size_t size, std::string& out) = 0;
};

// The parts of one file. Part hashes come from the link or a peer's hash set; a hash set is only
// taken when it gives the file hash.
class Ed2kParts {
  public:
    Ed2kParts(int64_t size, const Md4Digest& fileHash, std::vector<Md4Digest> partHashes);
    int64_t Size() const { return size_; }
    const Md4Digest& FileHash() const { return fileHash_; }
    bool HasPartHashes() const { return !partHashes_.empty(); }
    bool TakeHashset(const std::vector<Md4Digest>& hashes);
    const std::vector<Md4Digest>& PartHashes() const { return partHashes_; }

    uint32_t Count() const { return static_cast<uint32_t>(parts_.size()); }
    bool Verified(uint32_t part) const { return parts_[part].verified; }
    void MarkVerified(uint32_t part); // a part a previous run verified
    bool Complete() const;
    int64_t VerifiedBytes() const;
    // A part nobody is fetching that `peerHas` marks, lowest first; false when none is left.
    bool Claim(const std::vector<bool>& peerHas, int owner, uint32_t& part);
    void Release(int owner); // the owner's unfinished parts go back
    // The next range of at most kEd2kBlockRequest bytes not yet asked for in `part`.
    bool NextRange(uint32_t part, Ed2kRange& range);
    // The first range of each claim is this much shorter, which moves every later boundary: a peer
    // drops a request of exactly the bounds it served this client before (a run before a restart).
    void SetRangeCut(uint32_t bytes) { cut_ = bytes < kEd2kBlockRequest ? bytes : 0; }
    // Records arrived bytes; true when the part now has all of its bytes.
    bool Received(uint32_t part, uint64_t start, uint64_t end);
    // Checks a part whose bytes all arrived against its hash: verified, or emptied to be fetched
    // again. False when it did not match.
    bool Check(uint32_t part, Ed2kStorage& storage);

  private:
    struct Part {
        bool verified = false;
        int owner = -1;
        bool claimed = false;           // no range asked for since the claim
        uint64_t nextRequest = 0;       // offset within the part
        std::vector<Ed2kRange> arrived; // merged, within the part
    };
    int64_t size_;
    Md4Digest fileHash_;
    std::vector<Md4Digest> partHashes_;
    std::vector<Part> parts_;
    uint32_t cut_ = 0;
};

class Ed2kSession {
  public:
    enum class State {
        Hello,       // waiting for the hello answer
        FileInfo,    // waiting for the file name and status (and the hash set)
        Queued,      // waiting for an upload slot
        Downloading, // parts requested
        Done,        // nothing more to get from this peer
        Failed,      // the peer does not have the file, broke the protocol or sent bad data
    };

    Ed2kSession(int id, Ed2kParts& parts, Ed2kStorage& storage, const Md4Digest& userHash, std::string nick);
    void Start(); // queues our hello

    // Takes what arrived; returns false when the connection should be closed (State says why).
    bool Feed(std::string_view bytes);
    std::string TakeOutput();

    State GetState() const { return state_; }
    const std::string& Error() const { return error_; }
    uint32_t QueueRank() const { return rank_; }
    const std::string& RemoteName() const { return remoteName_; }
    // Peers this peer told us about (source exchange), taken once.
    std::vector<Ed2kSource> TakeSources();
    uint32_t BadParts() const { return badParts_; }

  private:
    bool Handle(const Ed2kPacket& packet);
    bool Fail(std::string error);
    void AskForUpload();
    bool RequestMore();
    bool OnData(const Ed2kPartData& data);

    int id_;
    Ed2kParts& parts_;
    Ed2kStorage& storage_;
    Md4Digest userHash_;
    std::string nick_;
    State state_ = State::Hello;
    std::string error_;
    std::string in_, out_;
    Ed2kHello peer_;
    std::vector<bool> peerHas_;
    uint32_t rank_ = 0;
    std::string remoteName_;
    struct Pending {
        uint32_t part;
        Ed2kRange range;  // file offsets
        uint64_t got = 0; // bytes of it that arrived
    };
    std::vector<Pending> pending_;
    std::vector<uint32_t> active_; // parts this session claimed and is fetching
    std::vector<Ed2kSource> sources_;
    uint32_t badParts_ = 0;
};

} // namespace haul
