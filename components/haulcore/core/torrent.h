// Seed-file (metainfo) reading: title, file list, piece hashes and trackers of single- and
// multi-file torrents, and of hybrid ones (their v1 part). Everything is checked before use: sizes
// against the piece count, every path element made safe, names that would collide made unique.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haul {

struct TorrentFile {
    std::vector<std::u16string> path; // safe elements below the torrent's folder, never empty
    int64_t size = 0;
    int64_t offset = 0;   // where the file starts in the torrent's byte stream
    bool padding = false; // alignment filler or a link entry: never written, not shown
};

struct Torrent {
    std::u16string title; // safe name of the file or top folder
    bool multiFile = false;
    std::vector<TorrentFile> files;
    int64_t totalSize = 0;
    int64_t pieceLength = 0;
    int64_t pieceCount = 0;
    std::string pieceHashes; // pieceCount SHA-1 digests of 20 bytes
    std::string infoBytes;   // the bencoded info dictionary, as given (for its hash)
    bool isPrivate = false;  // only the torrent's own trackers may be used
    bool hybrid = false;     // carries a v2 part too; we join its v1 swarm
    std::vector<std::vector<std::string>> trackerTiers; // announce URLs, tier by tier

    int64_t PieceSize(int64_t piece) const {
        return piece + 1 < pieceCount ? pieceLength : totalSize - pieceLength * (pieceCount - 1);
    }
    std::string_view PieceHash(int64_t piece) const {
        return std::string_view(pieceHashes).substr(static_cast<size_t>(piece) * 20, 20);
    }
};

enum class TorrentError {
    None,
    Malformed, // not a seed file, or a required key is missing or of the wrong kind
    V2Only,    // carries only v2 piece layers, which we do not download
    BadSizes,  // a size, the piece length or the piece count does not fit the others
    BadPath,   // a file's path is empty or deeper or longer than we create
};

// Largest seed file we read.
constexpr size_t kMaxTorrentBytes = 16 * 1024 * 1024;
// Largest piece we hold in memory to check.
constexpr int64_t kMaxPieceLength = int64_t{64} << 20;
// A file's path below the torrent's folder, in elements and in UTF-16 units with separators.
constexpr size_t kMaxTorrentPathDepth = 32;
constexpr size_t kMaxTorrentPathLength = 1024;

std::optional<Torrent> parse_torrent(std::string_view bytes, TorrentError* error = nullptr);

} // namespace haul
