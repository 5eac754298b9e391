/*
 * Fetches a file from several peers part by part and checks each part against its hash. The
 * sessions share one record of parts, where an owner id keeps two of them from claiming the same
 * part. In a session, bytes are cut into packets that drive the state from hello through file
 * status and, if needed, the hash set to the upload queue. Once a slot is given, each block is
 * written, recorded and followed by new requests, and a part that is full is read back and hashed.
 */
#include "components/haulcore/core/ed2k_download.h"

#include <algorithm>

namespace haul {

namespace {

constexpr size_t kCheckChunk = 1 << 20;
constexpr size_t kMaxPendingRanges = 6; // two requests of three ranges in flight
constexpr size_t kMaxActiveParts = 2;
constexpr size_t kMaxSources = 500;

} // namespace

// With a single hash, the file hash itself is the part's hash. Otherwise the given hashes are
// tried, and when they do not fit, the list stays empty, which makes a session ask its peer for a
// hash set.
Ed2kParts::Ed2kParts(int64_t size, const Md4Digest& fileHash, std::vector<Md4Digest> partHashes)
    : size_(size), fileHash_(fileHash), parts_(Ed2kDataParts(size)) {
    if (Ed2kHashCount(size) == 1)
        partHashes_ = {fileHash};
    else
        TakeHashset(partHashes);
}

bool Ed2kParts::TakeHashset(const std::vector<Md4Digest>& hashes) {
    Md4Digest fromParts{};
    if (!Ed2kFileHashFromParts(size_, hashes, fromParts) || fromParts != fileHash_)
        return false;
    partHashes_ = hashes;
    return true;
}

void Ed2kParts::MarkVerified(uint32_t part) {
    if (part < parts_.size()) {
        parts_[part].verified = true;
        parts_[part].owner = -1;
    }
}

bool Ed2kParts::Complete() const {
    return std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.verified; });
}

int64_t Ed2kParts::VerifiedBytes() const {
    int64_t total = 0;
    for (uint32_t i = 0; i < parts_.size(); ++i)
        if (parts_[i].verified)
            total += Ed2kPartLength(size_, i);
    return total;
}

// Asking restarts at offset 0 of the part but arrived is kept, so a part another session left half
// done goes on with its gaps.
bool Ed2kParts::Claim(const std::vector<bool>& peerHas, int owner, uint32_t& part) {
    for (uint32_t i = 0; i < parts_.size() && i < peerHas.size(); ++i) {
        if (!parts_[i].verified && parts_[i].owner < 0 && peerHas[i]) {
            parts_[i].owner = owner;
            parts_[i].nextRequest = 0;
            parts_[i].claimed = true;
            part = i;
            return true;
        }
    }
    return false;
}

void Ed2kParts::Release(int owner) {
    for (auto& p : parts_)
        if (p.owner == owner)
            p.owner = -1;
}

bool Ed2kParts::NextRange(uint32_t part, Ed2kRange& range) {
    Part& p = parts_[part];
    uint64_t length = static_cast<uint64_t>(Ed2kPartLength(size_, part));
    uint64_t pos = p.nextRequest;
    uint64_t limit = length;
    for (const auto& a : p.arrived) {
        if (a.start <= pos && pos < a.end)
            pos = a.end;
        else if (a.start > pos) {
            limit = a.start;
            break;
        }
    }
    if (pos >= length)
        return false;
    // cut_ is below kEd2kBlockRequest, so the shortened first range still has at least one byte.
    limit = std::min({limit, length, pos + kEd2kBlockRequest - (p.claimed ? cut_ : 0)});
    p.claimed = false;
    uint64_t base = static_cast<uint64_t>(Ed2kPartStart(part));
    range = {base + pos, base + limit};
    p.nextRequest = limit;
    return true;
}

// The bytes must lie inside the part, since offsets are made relative by unsigned subtraction;
// OnData matches a pending range first. Overlapping or touching ranges join, so 0..100 and
// 100..200 become 0..200, and the part is full when a single range from 0 to its length remains.
bool Ed2kParts::Received(uint32_t part, uint64_t start, uint64_t end) {
    Part& p = parts_[part];
    uint64_t base = static_cast<uint64_t>(Ed2kPartStart(part));
    Ed2kRange r{start - base, end - base};
    auto& a = p.arrived;
    a.push_back(r);
    std::sort(a.begin(), a.end(), [](const Ed2kRange& x, const Ed2kRange& y) { return x.start < y.start; });
    std::vector<Ed2kRange> merged;
    for (const auto& x : a) {
        if (!merged.empty() && x.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, x.end);
        else
            merged.push_back(x);
    }
    a = std::move(merged);
    return a.size() == 1 && a[0].start == 0 && a[0].end == static_cast<uint64_t>(Ed2kPartLength(size_, part));
}

// Hashes what the storage gives back, so a short read fails the part as well, and so does a
// missing part hash. After a failure the owner stays set; the session frees the part through Fail.
bool Ed2kParts::Check(uint32_t part, Ed2kStorage& storage) {
    Part& p = parts_[part];
    bool ok = partHashes_.size() > part;
    if (ok) {
        Md4 md4;
        int64_t start = Ed2kPartStart(part), length = Ed2kPartLength(size_, part);
        std::string chunk;
        for (int64_t at = 0; ok && at < length;) {
            size_t n = static_cast<size_t>(std::min<int64_t>(kCheckChunk, length - at));
            ok = storage.Read(start + at, n, chunk) && chunk.size() == n;
            md4.Update(chunk);
            at += static_cast<int64_t>(n);
        }
        ok = ok && md4.Final() == partHashes_[part];
    }
    p.arrived.clear();
    p.nextRequest = 0;
    p.verified = ok;
    if (ok)
        p.owner = -1;
    return ok;
}

Ed2kSession::Ed2kSession(int id, Ed2kParts& parts, Ed2kStorage& storage, const Md4Digest& userHash,
                         std::string nick)
    : id_(id), parts_(parts), storage_(storage), userHash_(userHash), nick_(std::move(nick)) {}

void Ed2kSession::Start() {
    out_ += BuildEd2kHello(false, userHash_, 0, 0, nick_);
}

std::string Ed2kSession::TakeOutput() {
    return std::move(out_);
}

std::vector<Ed2kSource> Ed2kSession::TakeSources() {
    return std::move(sources_);
}

// Returns false so that callers can pass it straight on to Feed. Claims go back at once, so other
// sessions can fetch those parts.
bool Ed2kSession::Fail(std::string error) {
    state_ = State::Failed;
    error_ = std::move(error);
    parts_.Release(id_);
    pending_.clear();
    active_.clear();
    return false;
}

bool Ed2kSession::Feed(std::string_view bytes) {
    if (state_ == State::Failed || state_ == State::Done)
        return false;
    in_.append(bytes);
    size_t used = 0;
    bool keep = true;
    // One read may hold several packets or end within one. The handled ones are erased together
    // after the loop, and an unfinished packet waits in in_ for the next call.
    while (keep) {
        Ed2kPacket packet;
        size_t consumed = 0;
        Ed2kFrame f = TakeEd2kPacket(std::string_view(in_).substr(used), packet, consumed);
        if (f == Ed2kFrame::NeedMore)
            break;
        if (f == Ed2kFrame::Bad) {
            keep = Fail("the peer sent a malformed packet");
            break;
        }
        used += consumed;
        keep = Handle(packet);
    }
    in_.erase(0, used);
    return keep;
}

// Looks at verified but not at owner: a part another session is fetching still counts, since it
// may be released before a slot is given. When nothing is wanted the state becomes Done, which the
// callers turn into closing the connection.
void Ed2kSession::AskForUpload() {
    bool wanted = false;
    for (uint32_t i = 0; i < parts_.Count() && i < peerHas_.size(); ++i)
        wanted = wanted || (!parts_.Verified(i) && peerHas_[i]);
    if (!wanted) {
        state_ = State::Done;
        return;
    }
    out_ += BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kStartUploadRequest, parts_.FileHash());
    state_ = State::Queued;
}

bool Ed2kSession::RequestMore() {
    // Refills in batches: with 4 to 6 ranges pending it waits, with 3 or fewer there is room for a
    // full request of three.
    if (pending_.size() > kMaxPendingRanges - 3)
        return true;
    std::vector<Ed2kRange> ranges;
    while (ranges.size() < 3) {
        Ed2kRange r;
        bool found = false;
        for (uint32_t part : active_) {
            if (parts_.NextRange(part, r)) {
                pending_.push_back({part, r});
                found = true;
                break;
            }
        }
        if (!found) {
            uint32_t part = 0;
            if (active_.size() >= kMaxActiveParts || !parts_.Claim(peerHas_, id_, part))
                break;
            active_.push_back(part);
            continue;
        }
        ranges.push_back(r);
    }
    if (!ranges.empty())
        out_ += BuildEd2kRequestParts(parts_.FileHash(), ranges);
    // Ranges still on their way keep the session open; it is finished when none is pending and
    // none is left to ask for.
    if (pending_.empty()) {
        state_ = State::Done;
        parts_.Release(id_);
        return false;
    }
    return true;
}

bool Ed2kSession::OnData(const Ed2kPartData& data) {
    if (state_ != State::Downloading || data.file != parts_.FileHash())
        return Fail("the peer sent data for another file or before its upload slot");
    // The block must lie wholly within one asked range, which also bounds its offset before
    // anything is written.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return data.start >= p.range.start && data.end <= p.range.end;
    });
    if (it == pending_.end())
        return Fail("the peer sent data that was not asked for");
    // Written before Received is told, because Check reads the part back from storage.
    if (!storage_.Write(static_cast<int64_t>(data.start), data.data))
        return Fail("the data could not be written");
    // A range may come in pieces: for 1000..1300, blocks of 200 and 100 bytes bring got to 300 and
    // the entry goes.
    it->got += data.end - data.start;
    // Copied first, as the erase below invalidates the iterator.
    uint32_t part = it->part;
    if (it->got >= it->range.end - it->range.start)
        pending_.erase(it);
    if (parts_.Received(part, data.start, data.end)) {
        active_.erase(std::remove(active_.begin(), active_.end(), part), active_.end());
        // Another range of this part may still count as pending when a peer repeated bytes.
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return p.part == part; }),
                       pending_.end());
        if (!parts_.Check(part, storage_)) {
            ++badParts_;
            return Fail("part " + std::to_string(part) + " failed its hash check");
        }
    }
    return RequestMore();
}

// False closes the connection. An answer that comes in the wrong state is ignored, while data
// outside the download state fails the session in OnData.
bool Ed2kSession::Handle(const Ed2kPacket& packet) {
    const Md4Digest& file = parts_.FileHash();
    if (packet.protocol == kPackedProtocol)
        return true; // never asked for; nothing we need comes packed
    if (packet.protocol == kEmuleProtocol) {
        switch (packet.opcode) {
        case ed2k_op::kQueueRanking:
            if (auto rank = ParseEd2kQueueRank(packet.protocol, packet.opcode, packet.payload)) {
                rank_ = *rank;
                if (state_ == State::Queued || state_ == State::FileInfo)
                    state_ = State::Queued;
            }
            return true;
        case ed2k_op::kSendingPart64:
            if (auto data = ParseEd2kSendingPart(packet.opcode, packet.payload))
                return OnData(*data);
            return Fail("the peer sent a malformed data packet");
        case ed2k_op::kCompressedPart:
        case ed2k_op::kCompressedPart64:
            return Fail("the peer sent compressed data we did not offer to take");
        case ed2k_op::kAnswerSources:
        case ed2k_op::kAnswerSources2: {
            Md4Digest about{};
            auto found =
                ParseEd2kSources(packet.opcode, packet.payload, peer_.SourceExchangeVersion(), about);
            // Sources for another file are dropped without failing the session.
            if (found && about == file)
                for (const auto& s : *found)
                    if (sources_.size() < kMaxSources)
                        sources_.push_back(s);
            return true;
        }
        default:
            return true; // extensions we do not use
        }
    }
    switch (packet.opcode) {
    case ed2k_op::kHelloAnswer: {
        if (state_ != State::Hello)
            return true;
        auto hello = ParseEd2kHello(packet.payload, true);
        if (!hello)
            return Fail("the peer's hello answer is malformed");
        peer_ = std::move(*hello);
        out_ += BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kRequestFileName, file);
        out_ += BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kSetRequestFileId, file);
        if (peer_.extended && peer_.SourceExchangeVersion() >= 1)
            out_ += BuildEd2kFileRequest(kEmuleProtocol, ed2k_op::kRequestSources, file);
        state_ = State::FileInfo;
        return true;
    }
    case ed2k_op::kNoSuchFile:
        return Fail("the peer does not have this file");
    case ed2k_op::kFileNameAnswer:
        if (auto name = ParseEd2kFileName(packet.payload); name && name->file == file)
            remoteName_ = name->name;
        return true;
    case ed2k_op::kFileStatus: {
        if (state_ != State::FileInfo)
            return true;
        auto status = ParseEd2kFileStatus(packet.payload, parts_.Count());
        if (!status || status->file != file)
            return Fail("the peer's file status does not fit this file");
        peerHas_ = status->parts;
        // Without part hashes no part could pass its check, so the slot is asked for after the
        // hash set came.
        if (!parts_.HasPartHashes())
            out_ += BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kHashsetRequest, file);
        else
            AskForUpload();
        return state_ != State::Done;
    }
    case ed2k_op::kHashsetAnswer: {
        if (state_ != State::FileInfo)
            return true;
        auto set = ParseEd2kHashset(packet.payload);
        // TakeHashset runs last, so an answer about another file cannot touch the shared part
        // hashes.
        if (!set || set->file != file || !parts_.TakeHashset(set->parts))
            return Fail("the peer's hash set does not give the file hash");
        AskForUpload();
        return state_ != State::Done;
    }
    case ed2k_op::kQueueRankOld:
        if (auto rank = ParseEd2kQueueRank(packet.protocol, packet.opcode, packet.payload))
            rank_ = *rank;
        return true;
    case ed2k_op::kAcceptUpload:
        // A second accept during the download changes nothing.
        if (state_ != State::Queued)
            return true;
        state_ = State::Downloading;
        return RequestMore();
    case ed2k_op::kSendingPart:
        if (auto data = ParseEd2kSendingPart(packet.opcode, packet.payload))
            return OnData(*data);
        return Fail("the peer sent a malformed data packet");
    case ed2k_op::kOutOfParts:
    case ed2k_op::kCancelTransfer:
        // The peer ended our slot: what we had claimed goes back to the task.
        parts_.Release(id_);
        pending_.clear();
        active_.clear();
        state_ = State::Done;
        return false;
    default:
        return true;
    }
}

} // namespace haul
