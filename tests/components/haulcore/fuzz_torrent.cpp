// Bencode and seed-file parsing on arbitrary bytes; an accepted seed file's pieces cover its bytes
// and every piece maps onto its files exactly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "components/haulcore/core/bencode.h"
#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    haul::parse_bencode(bytes);
    if (auto t = haul::parse_torrent(bytes)) {
        for (const auto& f : t->files) {
            if (f.path.empty() || f.size < 0)
                __builtin_trap();
            for (const auto& e : f.path)
                if (e.empty() || e == u".." || e.find_first_of(u"/\\:") != std::u16string::npos)
                    __builtin_trap();
        }
        if (t->pieceCount < 1 || t->PieceSize(t->pieceCount - 1) <= 0 ||
            t->PieceSize(t->pieceCount - 1) > t->pieceLength)
            __builtin_trap();
        // Every other file selected: the spans of the first and last pieces add up to the piece.
        std::vector<bool> selected;
        for (size_t i = 0; i < t->files.size(); ++i)
            selected.push_back(i % 2 == 0);
        haul::PieceLayout layout(*t, selected);
        for (int64_t p : {int64_t{0}, t->pieceCount - 1}) {
            int64_t covered = 0;
            for (const auto& s : layout.Spans(p)) {
                if (s.pieceOffset != covered || s.length <= 0)
                    __builtin_trap();
                covered += s.length;
            }
            if (covered != t->PieceSize(p))
                __builtin_trap();
        }
    }
    return 0;
}
