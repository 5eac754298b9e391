// Seed-file (metainfo) reading: title and file list of single- and multi-file torrents.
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
    bool padding = false; // alignment filler, not shown to the user
};

struct Torrent {
    std::u16string title; // safe name of the file or top folder
    bool multiFile = false;
    std::vector<TorrentFile> files;
    int64_t totalSize = 0;
    int64_t pieceLength = 0;
    std::string infoBytes; // the bencoded info dictionary, as given (for its hash)
};

// Largest seed file we read.
constexpr size_t kMaxTorrentBytes = 16 * 1024 * 1024;

std::optional<Torrent> parse_torrent(std::string_view bytes);

} // namespace haul
