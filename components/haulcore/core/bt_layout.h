// Where the bytes of a piece live on disk. A piece spans one or more files; a span of a selected
// file is written into that file, a span of a pad file is zeros and never written, and a span of an
// unselected file (only in pieces shared with a selected one) goes to the task's part file, so that
// an unselected file is never created.
#pragma once
#include <cstdint>
#include <vector>

#include "components/haulcore/core/torrent.h"

namespace haul {

struct PieceSpan {
    enum class Target { File, PartFile, Zero } target = Target::File;
    size_t file = 0;         // index into the torrent's files
    int64_t offset = 0;      // in the file, or in the part file
    int64_t pieceOffset = 0; // where the span starts in the piece
    int64_t length = 0;
};

class PieceLayout {
  public:
    // `selected` has one flag per file; missing flags count as unselected.
    PieceLayout(const Torrent& torrent, std::vector<bool> selected);

    // The pieces to download: those that touch a selected file with bytes in it.
    const std::vector<bool>& Wanted() const { return wanted_; }
    // The spans of a piece, in order; their lengths add up to the piece's size.
    std::vector<PieceSpan> Spans(int64_t piece) const;
    bool Selected(size_t file) const { return selected_[file]; }
    // Bytes the part file holds at most (a whole piece per boundary piece).
    int64_t PartFileSize() const { return static_cast<int64_t>(partPieces_.size()) * torrent_.pieceLength; }
    // Bytes of the selected files.
    int64_t SelectedSize() const;

  private:
    const Torrent& torrent_;
    std::vector<bool> selected_;
    std::vector<bool> wanted_;
    std::vector<int64_t> partPieces_; // wanted pieces with bytes of unselected files, ascending
};

} // namespace haul
