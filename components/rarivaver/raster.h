// Pixel work of the skin graphics library, portable (no Windows header): 32-bit BGRA rasters with
// premultiplied alpha, top row first; premultiplying, scaling, tiling, compositing, and the
// three-, five- and nine-part textures whose caps keep their size while their middles stretch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/rarivaver/skin_layout.h"

namespace rarivaver {

// A view of pixels owned elsewhere.
struct Raster {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0; // bytes from one row to the next

    uint8_t* At(int x, int y) const { return pixels + y * stride + ptrdiff_t{x} * 4; }
    bool Empty() const { return !pixels || width <= 0 || height <= 0; }
    // The caller keeps the rectangle inside the raster.
    Raster Sub(int x, int y, int w, int h) const { return Raster{At(x, y), w, h, stride}; }
};

// Owns its pixels, rows packed (stride = 4 × width), all zero (transparent) at first.
class Image {
  public:
    Image() = default;
    Image(int width, int height);
    Raster View() { return Raster{bytes_.data(), width_, height_, ptrdiff_t{width_} * 4}; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    std::vector<uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
};

// Largest raster the library makes: 16384 on a side and 64 Mi pixels in all.
bool SizeAllowed(int width, int height);

// round(c × a / 255)
inline uint8_t Premultiply(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((unsigned{c} * a + 127) / 255);
}
void PremultiplyInPlace(const Raster& r);

void Copy(const Raster& source, const Raster& target); // equal sizes
// Scales the whole source onto the whole target: bilinear when enlarging, area average when
// reducing, exact copy along an axis whose size is unchanged. Edges are clamped, so a piece
// never borrows colour from outside its own rectangle.
void Resample(const Raster& source, const Raster& target);
void Tile(const Raster& source, const Raster& target); // repeats the source from the top left
// Source over target (equal sizes), premultiplied.
void BlendOver(const Raster& source, const Raster& target);

enum class TextureKind { kThreeH, kThreeV, kFiveH, kFiveV, kNine };

struct AxisPart {
    int length = 0;
    bool fixed = false; // a cap or a five-part centre: keeps its size
};

struct TexturePlan {
    std::vector<AxisPart> columns;
    std::vector<AxisPart> rows;
    bool tile = false; // middles repeated at their own size instead of stretched
};

// The pieces of a texture made from a width × height image with that layout. Caps that do not
// leave at least one pixel of middle are ignored in favour of the defaults (see rarivaver.h).
TexturePlan PlanTexture(TextureKind kind, int width, int height, const SkinLayout& layout, bool tile);
// Draws the texture to fill the target. A target smaller than the caps shows the outer parts of
// the caps and no middle.
void RenderTexture(const Raster& source, const TexturePlan& plan, const Raster& target);

struct PieceRect {
    int x, y, width, height;
};
// Source rectangles of the pieces, row by row (a nine-part texture: top left first).
std::vector<PieceRect> TexturePieces(const TexturePlan& plan);

// Cells of a strip: the layout's count when it divides the width, otherwise square cells when
// the width is a multiple of the height, otherwise one.
int StripCellCount(int width, int height, const SkinLayout& layout);

} // namespace rarivaver
