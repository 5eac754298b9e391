/*
 * Maps pieces to places in the selected files, the part file or padding. The constructor first
 * marks the pieces that selected files touch, then gives each of them that also holds unselected
 * bytes a slot in the part file. Spans computes the mapping anew on each call from the file list,
 * the selection and these slots. Torrent is held by reference and must outlive the layout.
 */
#include "components/haulcore/core/bt_layout.h"

#include <algorithm>

namespace haul {

PieceLayout::PieceLayout(const Torrent& torrent, std::vector<bool> selected)
    : torrent_(torrent), selected_(std::move(selected)),
      wanted_(static_cast<size_t>(torrent.pieceCount), false) {
    // Fits the flags to the file list: missing ones become false and surplus ones are cut off.
    selected_.resize(torrent.files.size(), false);
    for (size_t f = 0; f < torrent.files.size(); ++f) {
        const TorrentFile& file = torrent.files[f];
        if (file.padding) {
            selected_[f] = false;
            continue;
        }
        if (!selected_[f] || file.size == 0)
            continue;
        const int64_t first = file.offset / torrent.pieceLength;
        // The last byte decides, not the end. With pieces of 100 bytes, a file at 250 of size 150
        // ends at byte 399 and touches pieces 2 and 3, not 4.
        const int64_t last = (file.offset + file.size - 1) / torrent.pieceLength;
        for (int64_t p = first; p <= last; ++p)
            wanted_[static_cast<size_t>(p)] = true;
    }
    for (int64_t p = 0; p < torrent.pieceCount; ++p) {
        if (!wanted_[static_cast<size_t>(p)])
            continue;
        for (const PieceSpan& s : Spans(p))
            if (s.target == PieceSpan::Target::PartFile) {
                // Pieces are visited in ascending order, which the binary search in Spans relies
                // on. The position in this list is the slot number, so it depends on the
                // selection.
                partPieces_.push_back(p);
                break;
            }
    }
}

std::vector<PieceSpan> PieceLayout::Spans(int64_t piece) const {
    std::vector<PieceSpan> spans;
    const int64_t start = piece * torrent_.pieceLength;
    const int64_t end = start + torrent_.PieceSize(piece);
    // The first file that ends after the piece's start.
    auto it = std::upper_bound(torrent_.files.begin(), torrent_.files.end(), start,
                               [](int64_t at, const TorrentFile& f) { return at < f.offset + f.size; });
    auto slot = std::lower_bound(partPieces_.begin(), partPieces_.end(), piece);
    const bool hasSlot = slot != partPieces_.end() && *slot == piece;
    for (; it != torrent_.files.end() && it->offset < end; ++it) {
        // An empty file can lie inside a piece but has no bytes to map.
        if (it->size == 0)
            continue;
        PieceSpan s;
        s.file = static_cast<size_t>(it - torrent_.files.begin());
        const int64_t from = std::max(start, it->offset);
        const int64_t to = std::min(end, it->offset + it->size);
        s.pieceOffset = from - start;
        s.length = to - from;
        if (it->padding) {
            s.target = PieceSpan::Target::Zero;
        } else if (selected_[s.file]) {
            s.target = PieceSpan::Target::File;
            s.offset = from - it->offset;
        } else {
            s.target = PieceSpan::Target::PartFile;
            // Before the slots are laid out (in the constructor) the offset is not used.
            s.offset = hasSlot ? (slot - partPieces_.begin()) * torrent_.pieceLength + s.pieceOffset : 0;
        }
        spans.push_back(s);
    }
    return spans;
}

// Pad files do not count, because the constructor has cleared their flags.
int64_t PieceLayout::SelectedSize() const {
    int64_t total = 0;
    for (size_t f = 0; f < torrent_.files.size(); ++f)
        if (selected_[f])
            total += torrent_.files[f].size;
    return total;
}

} // namespace haul
