/*
 * Draws multi-part textures by splitting the work per axis: PlanTexture cuts a source image's
 * width and height into fixed and stretching parts, and RenderTexture has LayoutAxis fit both
 * lists to the target before drawing each non-empty row and column pairing. DrawPiece then hands
 * the piece to Resample, Tile, or one after the other through a temporary image. The functions
 * keep no state between calls and work on views, so the caller owns the pixels. Copy and BlendOver
 * take their extent from the target, so the source must be at least as large. Pixels have to be
 * premultiplied before scaling, because Resample limits colour to alpha.
 */
#include "components/rarivaver/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace rarivaver {
namespace {

// The weights gathered for one target pixel add up to 1, apart from float rounding, so a flat
// colour survives scaling unchanged.
struct Tap {
    int index;
    float weight;
};
using Taps = std::vector<std::vector<Tap>>;

// Which source pixels make up each target pixel along one axis.
Taps AxisTaps(int source, int target) {
    Taps taps(static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        auto& out = taps[static_cast<size_t>(i)];
        if (target >= source) {
            // Enlarging: linear between the two nearest pixel centres.
            const double centre = (i + 0.5) * scale - 0.5;
            const double floor_centre = std::floor(centre);
            const float f = static_cast<float>(centre - floor_centre);
            // Clamping repeats the edge pixel. Going from 2 to 4 pixels, target 0 has its centre
            // at -0.25, so both neighbours clamp to source 0; target 1 lies at 0.25 and takes 0.75
            // of source 0 and 0.25 of source 1.
            const int j0 = std::clamp(static_cast<int>(floor_centre), 0, source - 1);
            const int j1 = std::clamp(static_cast<int>(floor_centre) + 1, 0, source - 1);
            // With equal sizes the centre is exactly i and f is 0, so an unchanged axis gets one
            // tap of weight 1 and is not blurred.
            if (j0 == j1 || f == 0.0f) {
                out.push_back({j0, 1.0f});
            } else {
                out.push_back({j0, 1.0f - f});
                out.push_back({j1, f});
            }
        } else {
            // Reducing: each source pixel counts by how much of it the target pixel covers.
            const double lo = i * scale;
            const double hi = (i + 1) * scale;
            const int first = static_cast<int>(std::floor(lo));
            // Going from 3 to 2 pixels, scale is 1.5: target 0 covers 0 to 1.5, so last is 1 and
            // the weights are 2/3 and 1/3. The min keeps rounding in hi from reaching past the
            // final source pixel.
            const int last = std::min(source - 1, static_cast<int>(std::ceil(hi)) - 1);
            for (int j = first; j <= last; ++j) {
                const double cover = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
                if (cover > 0)
                    out.push_back({j, static_cast<float>(cover / scale)});
            }
        }
    }
    return taps;
}

uint8_t ToByte(float v) {
    const float r = std::floor(v + 0.5f);
    return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// How one axis of a texture lands on the target: source range and target range per part.
struct Segment {
    int source = 0, source_length = 0;
    int target = 0, target_length = 0;
    bool stretch = false;
};

// Source positions are running sums of the part lengths, and target positions are running sums of
// the fitted lengths, which add up to target whenever one of the two branches below runs.
std::vector<Segment> LayoutAxis(const std::vector<AxisPart>& parts, int target) {
    std::vector<Segment> segments(parts.size());
    int fixed_total = 0;
    int stretch_count = 0;
    int source_pos = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        segments[i].source = source_pos;
        segments[i].source_length = parts[i].length;
        segments[i].stretch = !parts[i].fixed;
        source_pos += parts[i].length;
        if (parts[i].fixed) {
            fixed_total += parts[i].length;
        } else {
            ++stretch_count;
        }
    }
    if (target >= fixed_total && stretch_count > 0) {
        // With 5 spare pixels and two stretching parts, the first gets 2 and the second 3.
        const int extra = target - fixed_total;
        int stretch_seen = 0;
        for (auto& s : segments) {
            if (!s.stretch) {
                s.target_length = s.source_length;
                continue;
            }
            // Later parts take the odd pixels, so a centred piece sits at most half a pixel right.
            s.target_length =
                extra / stretch_count + (stretch_seen >= stretch_count - extra % stretch_count ? 1 : 0);
            ++stretch_seen;
        }
    } else if (fixed_total > 0) {
        // Too small for the fixed parts: they share the room in proportion; middles vanish.
        int given = 0;
        int last_fixed = -1;
        for (size_t i = 0; i < segments.size(); ++i) {
            auto& s = segments[i];
            if (s.stretch)
                continue;
            // The product is taken in 64 bits because length times target can exceed an int.
            // Stretching parts keep their initial target length of 0, which RenderTexture skips.
            s.target_length = static_cast<int>(int64_t{s.source_length} * target / fixed_total);
            given += s.target_length;
            last_fixed = static_cast<int>(i);
        }
        // Division rounds down, so the last fixed part takes what is left: two caps of 10 in a
        // target of 15 get 7 each, then the second grows to 8.
        segments[static_cast<size_t>(last_fixed)].target_length += target - given;
        // The leading cap keeps its leading pixels and the trailing cap its trailing ones, so the
        // outline of a squeezed shape stays crisp.
        auto& first = segments.front();
        if (!first.stretch)
            first.source_length = std::min(first.source_length, first.target_length);
        auto& last = segments.back();
        if (!last.stretch && segments.size() > 1) {
            const int keep = std::min(last.source_length, last.target_length);
            // In that example the trailing cap keeps 8 of its 10 pixels, so its source start moves
            // right by 2. A five-part centre is not cropped here and is scaled down instead.
            last.source += last.source_length - keep;
            last.source_length = keep;
        }
    }
    int target_pos = 0;
    for (auto& s : segments) {
        s.target = target_pos;
        target_pos += s.target_length;
    }
    return segments;
}

// A tiled axis keeps the source size and the other takes the target size; w and h are therefore
// the size of one tile before repetition.
void DrawPiece(const Raster& source, const Raster& target, bool tile_x, bool tile_y) {
    const int w = tile_x ? source.width : target.width;
    const int h = tile_y ? source.height : target.height;
    if (!tile_x && !tile_y) {
        Resample(source, target);
        return;
    }
    if (w == source.width && h == source.height) {
        Tile(source, target);
        return;
    }
    // Scaling has to come before tiling. A 4 × 10 piece tiled across a 20 × 30 target first
    // becomes 4 × 30, then repeats five times, so the pattern keeps its own width.
    Image scaled(w, h);
    Resample(source, scaled.View());
    Tile(scaled.View(), target);
}

// Caps that leave a middle of at least one pixel, else half of the rest on each side.
std::pair<int, int> Caps(int length, bool given, int lead, int trail) {
    if (given && lead + trail < length)
        return {lead, trail};
    // Length 9 gives caps of 4 and a middle of 1; length 10 gives caps of 4 and a middle of 2.
    const int cap = (length - 1) / 2;
    return {cap, cap};
}

std::vector<AxisPart> ThreeParts(int length, std::pair<int, int> caps) {
    return {{caps.first, true}, {length - caps.first - caps.second, false}, {caps.second, true}};
}

std::vector<AxisPart> FiveParts(int length, bool has_caps, int lead, int trail, bool has_centre, int centre) {
    // The 2 reserves one pixel for each stretching part. Caps and centre are accepted or dropped
    // together: if either is absent, both are replaced.
    if (!(has_caps && has_centre && lead + trail + centre + 2 <= length)) {
        if (length < 6)
            return ThreeParts(length, Caps(length, false, 0, 0));
        // Length 20 gives caps of 5, a centre of 8 and two middles of 1. Below length 6 the
        // three-part split above is used.
        lead = trail = length / 4;
        centre = length - lead - trail - 2;
    }
    const int rest = length - lead - trail - centre;
    const int first = rest / 2;
    return {{lead, true}, {first, false}, {centre, true}, {rest - first, false}, {trail, true}};
}

} // namespace

// The factors are widened before multiplying so the byte count is not computed in int. Negative
// sizes would turn into huge ones, so callers must pass sizes of zero or more.
Image::Image(int width, int height)
    : bytes_(static_cast<size_t>(width) * static_cast<size_t>(height) * 4), width_(width), height_(height) {}

bool SizeAllowed(int width, int height) {
    // Both limits matter: 16384 × 4096 is exactly 64 Mi pixels and passes, while 16384 × 16384
    // fails on the area. The area is multiplied in 64 bits.
    return width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
           int64_t{width} * height <= (int64_t{64} << 20);
}

// Must run once per image. At alpha 128 a colour of 200 becomes 100, and a second run would make
// it 50.
void PremultiplyInPlace(const Raster& r) {
    for (int y = 0; y < r.height; ++y) {
        uint8_t* p = r.At(0, y);
        for (int x = 0; x < r.width; ++x, p += 4) {
            const uint8_t a = p[3];
            if (a == 255)
                continue;
            p[0] = Premultiply(p[0], a);
            p[1] = Premultiply(p[1], a);
            p[2] = Premultiply(p[2], a);
        }
    }
}

void Copy(const Raster& source, const Raster& target) {
    for (int y = 0; y < target.height; ++y) {
        std::memmove(target.At(0, y), source.At(0, y), static_cast<size_t>(target.width) * 4);
    }
}

void Resample(const Raster& source, const Raster& target) {
    if (source.Empty() || target.Empty())
        return;
    if (source.width == target.width && source.height == target.height) {
        Copy(source, target);
        return;
    }
    // The axes are independent, so the tap lists are built once and reused for each row and
    // column. Intermediate values stay in float, leaving a single rounding at the end.
    const Taps across = AxisTaps(source.width, target.width);
    const Taps down = AxisTaps(source.height, target.height);
    // Across first, into floats, one row per source row; then down.
    std::vector<float> rows(static_cast<size_t>(target.width) * static_cast<size_t>(source.height) * 4);
    for (int y = 0; y < source.height; ++y) {
        float* out = &rows[static_cast<size_t>(y) * static_cast<size_t>(target.width) * 4];
        for (int x = 0; x < target.width; ++x, out += 4) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : across[static_cast<size_t>(x)]) {
                const uint8_t* p = source.At(t.index, y);
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.weight;
            }
            std::memcpy(out, acc, sizeof acc);
        }
    }
    for (int y = 0; y < target.height; ++y) {
        uint8_t* out = target.At(0, y);
        for (int x = 0; x < target.width; ++x, out += 4) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : down[static_cast<size_t>(y)]) {
                const float* p = &rows[(static_cast<size_t>(t.index) * static_cast<size_t>(target.width) +
                                        static_cast<size_t>(x)) *
                                       4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.weight;
            }
            const uint8_t a = ToByte(acc[3]);
            out[3] = a;
            // Premultiplied colour never exceeds its alpha.
            for (int c = 0; c < 3; ++c)
                out[c] = std::min(ToByte(acc[c]), a);
        }
    }
}

void Tile(const Raster& source, const Raster& target) {
    if (source.Empty() || target.Empty())
        return;
    for (int y = 0; y < target.height; ++y) {
        // The modulo restarts the source at its top row, and each copy below is cut to the room
        // left: a width of 10 filled from a width of 4 takes 4, 4 and 2 pixels.
        const uint8_t* row = source.At(0, y % source.height);
        uint8_t* out = target.At(0, y);
        for (int x = 0; x < target.width; x += source.width) {
            const int n = std::min(source.width, target.width - x);
            std::memmove(out + ptrdiff_t{x} * 4, row, static_cast<size_t>(n) * 4);
        }
    }
}

void BlendOver(const Raster& source, const Raster& target) {
    for (int y = 0; y < target.height; ++y) {
        const uint8_t* s = source.At(0, y);
        uint8_t* d = target.At(0, y);
        for (int x = 0; x < target.width; ++x, s += 4, d += 4) {
            // Premultiplied colour lets alpha and colour share one formula. Source 100 at alpha
            // 128 over 200 gives 100 + (200 × 127 + 127) / 255 = 200.
            const unsigned keep = 255u - s[3];
            for (int c = 0; c < 4; ++c) {
                d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127) / 255));
            }
        }
    }
}

// The plan holds lengths in source pixels, so it fits only images of the width and height given
// here.
TexturePlan PlanTexture(TextureKind kind, int width, int height, const SkinLayout& l, bool tile) {
    TexturePlan plan;
    plan.tile = tile;
    const std::vector<AxisPart> whole_width{{width, false}};
    const std::vector<AxisPart> whole_height{{height, false}};
    switch (kind) {
    case TextureKind::kThreeH:
        plan.columns = ThreeParts(width, Caps(width, l.has_caps, l.cap_left, l.cap_right));
        plan.rows = whole_height;
        break;
    case TextureKind::kThreeV:
        plan.columns = whole_width;
        plan.rows = ThreeParts(height, Caps(height, l.has_caps, l.cap_top, l.cap_bottom));
        break;
    case TextureKind::kFiveH:
        plan.columns = FiveParts(width, l.has_caps, l.cap_left, l.cap_right, l.has_centre, l.centre_width);
        plan.rows = whole_height;
        break;
    case TextureKind::kFiveV:
        plan.columns = whole_width;
        plan.rows = FiveParts(height, l.has_caps, l.cap_top, l.cap_bottom, l.has_centre, l.centre_height);
        break;
    // Each axis judges its caps separately, so given columns can be combined with default rows.
    case TextureKind::kNine:
        plan.columns = ThreeParts(width, Caps(width, l.has_caps, l.cap_left, l.cap_right));
        plan.rows = ThreeParts(height, Caps(height, l.has_caps, l.cap_top, l.cap_bottom));
        break;
    }
    return plan;
}

void RenderTexture(const Raster& source, const TexturePlan& plan, const Raster& target) {
    if (source.Empty() || target.Empty())
        return;
    const auto columns = LayoutAxis(plan.columns, target.width);
    const auto rows = LayoutAxis(plan.rows, target.height);
    for (const Segment& r : rows) {
        if (r.target_length <= 0 || r.source_length <= 0)
            continue;
        for (const Segment& c : columns) {
            if (c.target_length <= 0 || c.source_length <= 0)
                continue;
            // Sub does no bounds check, so the plan's lengths must add up to the source size.
            // Tiling applies only along a stretching axis: a nine-part top edge repeats across but
            // not down.
            DrawPiece(source.Sub(c.source, r.source, c.source_length, r.source_length),
                      target.Sub(c.target, r.target, c.target_length, r.target_length),
                      plan.tile && c.stretch, plan.tile && r.stretch);
        }
    }
}

// Empty parts still produce a rectangle, so a cap of 0 does not shift the index of later pieces.
std::vector<PieceRect> TexturePieces(const TexturePlan& plan) {
    std::vector<PieceRect> pieces;
    int y = 0;
    for (const AxisPart& r : plan.rows) {
        int x = 0;
        for (const AxisPart& c : plan.columns) {
            pieces.push_back({x, y, c.length, r.length});
            x += c.length;
        }
        y += r.length;
    }
    return pieces;
}

int StripCellCount(int width, int height, const SkinLayout& layout) {
    if (width <= 0 || height <= 0)
        return 0;
    // A count that does not divide the width falls through to the next rule: 7 cells in a 60 × 20
    // strip are ignored and the square rule gives 3.
    if (layout.cells > 0 && layout.cells <= width && width % layout.cells == 0)
        return layout.cells;
    if (width > height && width % height == 0)
        return width / height;
    return 1;
}

} // namespace rarivaver
