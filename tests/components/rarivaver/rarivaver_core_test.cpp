// The portable half of the graphics library: the layout chunk, pixel arithmetic and textures.
#include <gtest/gtest.h>

#include <cstring>

#include "components/rarivaver/raster.h"
#include "components/rarivaver/skin_layout.h"
#include "tests/components/rarivaver/png_fixture.h"

namespace {

using rarivaver::Image;
using rarivaver::Raster;

// Copies the four bytes out, so a whole pixel compares as one number without any demand on
// alignment.
uint32_t Pixel(const Raster& r, int x, int y) {
    uint32_t v;
    std::memcpy(&v, r.At(x, y), 4);
    return v;
}

// An opaque image where each pixel is unique (premultiplied is the same as straight here).
Image PatternImage(int w, int h) {
    Image img(w, h);
    Raster r = img.View();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto p = pngfix::Pattern(x, y);
            uint8_t* q = r.At(x, y);
            // Pixels lie in memory as blue, green, red, alpha.
            q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = 255;
        }
    }
    return img;
}

// Words may be parted by spaces or a semicolon, and unknown words are skipped. One bad value
// refuses the whole text: zero, negative or too large a count, trailing letters, or the wrong
// number of values in a list.
TEST(RvSkinLayoutText, ParsesKnownWordsAndRejectsBadValues) {
    struct Case {
        const char* text;
        bool valid;
        // Caps are listed as left, top, right, bottom; cw is the first number of centre.
        int cells, l, t, r, b, cw;
    };
    const Case cases[] = {
        {"cells=15", true, 15, 0, 0, 0, 0, 0},
        {"caps=4,54,4,30", true, 0, 4, 54, 4, 30, 0},
        {"cells=3;caps=1,2,3,4 centre=9,0", true, 3, 1, 2, 3, 4, 9},
        {"  unknown=7   cells=2  ", true, 2, 0, 0, 0, 0, 0},
        {"", true, 0, 0, 0, 0, 0, 0},
        {"cells=0", false, 0, 0, 0, 0, 0, 0},
        {"cells=-1", false, 0, 0, 0, 0, 0, 0},
        {"cells=5000", false, 0, 0, 0, 0, 0, 0},
        {"cells=3x", false, 0, 0, 0, 0, 0, 0},
        {"cells=", false, 0, 0, 0, 0, 0, 0},
        {"caps=1,2,3", false, 0, 0, 0, 0, 0, 0},
        {"caps=1,2,3,4,5", false, 0, 0, 0, 0, 0, 0},
        {"caps=1,,3,4", false, 0, 0, 0, 0, 0, 0},
        {"caps=99999,0,0,0", false, 0, 0, 0, 0, 0, 0},
        {"centre=4", false, 0, 0, 0, 0, 0, 0},
        {"cells=99999999999999999999", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto layout = rarivaver::ParseSkinLayout(c.text);
        // Must stop here on a mismatch, since the checks below dereference the layout.
        ASSERT_EQ(layout.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(layout->cells, c.cells);
        EXPECT_EQ(layout->cap_left, c.l);
        EXPECT_EQ(layout->cap_top, c.t);
        EXPECT_EQ(layout->cap_right, c.r);
        EXPECT_EQ(layout->cap_bottom, c.b);
        EXPECT_EQ(layout->centre_width, c.cw);
    }
}

// A cell count of 0 stands for no layout, whether the chunk is absent, damaged, under another
// keyword or holds refused text.
TEST(RvSkinLayoutChunk, FoundOnlyInAnIntactChunkWithTheKeyword) {
    const std::vector<pngfix::Rgba> px(4, pngfix::Rgba{1, 2, 3, 4});
    auto png = [&](std::vector<pngfix::Text> texts) { return pngfix::Encode(2, 2, px, texts); };

    EXPECT_EQ(rarivaver::ReadSkinLayout(png({{"OMSkin", "cells=2"}})).cells, 2);
    EXPECT_EQ(rarivaver::ReadSkinLayout(png({{"Comment", "x"}, {"OMSkin", "cells=2"}})).cells, 2);
    EXPECT_EQ(rarivaver::ReadSkinLayout(png({})).cells, 0);
    EXPECT_EQ(rarivaver::ReadSkinLayout(png({{"OMSkinX", "cells=2"}})).cells, 0);
    EXPECT_EQ(rarivaver::ReadSkinLayout(png({{"OMSkin", "cells=2", true}})).cells, 0) << "bad checksum";
    EXPECT_EQ(rarivaver::ReadSkinLayout(png({{"OMSkin", "cells=0"}})).cells, 0) << "invalid text";

    auto good = png({{"OMSkin", "cells=2"}});
    // The cuts leave an empty file, part of the 8-byte signature, part of the IHDR data (which
    // starts at byte 16), and part of the text chunk's type (bytes 37 to 40).
    for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, size_t{40}}) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_EQ(rarivaver::ReadSkinLayout(truncated).cells, 0) << cut;
    }
    auto huge_length = good;
    huge_length[8] = 0xFF; // IHDR length claims more than the file holds
    EXPECT_EQ(rarivaver::ReadSkinLayout(huge_length).cells, 0);
}

// Exact halves cannot occur because 255 is odd. The step lies between 1 × 127 / 255 = 0.498, which
// gives 0, and 1 × 128 / 255 = 0.502, which gives 1.
TEST(RvPremultiply, RoundsToNearest) {
    EXPECT_EQ(rarivaver::Premultiply(255, 128), 128);
    EXPECT_EQ(rarivaver::Premultiply(200, 128), 100);
    EXPECT_EQ(rarivaver::Premultiply(1, 127), 0);
    EXPECT_EQ(rarivaver::Premultiply(1, 128), 1);
    EXPECT_EQ(rarivaver::Premultiply(77, 0), 0);
    EXPECT_EQ(rarivaver::Premultiply(77, 255), 77);
}

// A flat image must stay exactly flat at any tested size, so the weights of the mixed pixels may
// not gain or lose even one level through rounding.
TEST(RvResample, KeepsFlatColourAndScalesBothWays) {
    Image src(3, 2);
    Raster s = src.View();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            std::memcpy(s.At(x, y), "\x40\x60\x80\x80", 4);
    // Same size, larger, a single pixel, and a mix of narrower and taller.
    for (auto [w, h] : {std::pair{3, 2}, std::pair{17, 9}, std::pair{1, 1}, std::pair{2, 5}}) {
        Image dst(w, h);
        rarivaver::Resample(s, dst.View());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(Pixel(dst.View(), x, y), Pixel(s, 0, 0)) << w << "x" << h;
    }
    // Reducing a black/white pair averages it.
    Image pair(2, 1);
    // Only the right pixel is written; the left one has to start at zero for the average to be
    // 127.5, rounded to 128.
    std::memcpy(pair.View().At(1, 0), "\xFF\xFF\xFF\xFF", 4);
    Image one(1, 1);
    rarivaver::Resample(pair.View(), one.View());
    EXPECT_EQ(one.View().At(0, 0)[3], 128);
}

TEST(RvThreePartTexture, KeepsCapsAndStretchesMiddle) {
    Image src = PatternImage(12, 5);
    rarivaver::SkinLayout layout;
    layout.has_caps = true;
    layout.cap_left = 4;
    layout.cap_right = 3;
    // The plan depends on the source size and layout, not on the target, so one plan serves each
    // width below. The last argument is false for stretching; the tiling test passes true.
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kThreeH, 12, 5, layout, false);
    for (int width : {40, 300, 12}) {
        SCOPED_TRACE(width);
        Image dst(width, 5);
        rarivaver::RenderTexture(src.View(), plan, dst.View());
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(Pixel(dst.View(), x, y), Pixel(src.View(), x, y));
            // The right cap begins at source column 12 − 3 = 9 and must end flush with the
            // target's right edge.
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(Pixel(dst.View(), width - 3 + x, y), Pixel(src.View(), 9 + x, y));
        }
    }
    // Squeezed below the caps: the outer pixels of each cap remain.
    Image small(4, 5);
    rarivaver::RenderTexture(src.View(), plan, small.View());
    EXPECT_EQ(Pixel(small.View(), 0, 2), Pixel(src.View(), 0, 2));
    EXPECT_EQ(Pixel(small.View(), 3, 2), Pixel(src.View(), 11, 2));
}

// Of the 10 source rows, 2 are the top cap and 3 the bottom cap, so the bottom cap starts at row 7
// in the source and at 77 − 3 = 74 in the target.
TEST(RvThreePartTexture, VerticalKeepsTopAndBottom) {
    Image src = PatternImage(3, 10);
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kThreeV, 3, 10,
                                             *rarivaver::ParseSkinLayout("caps=0,2,0,3"), false);
    Image dst(3, 77);
    rarivaver::RenderTexture(src.View(), plan, dst.View());
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(Pixel(dst.View(), x, y), Pixel(src.View(), x, y));
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Pixel(dst.View(), x, 74 + y), Pixel(src.View(), x, 7 + y));
    }
}

// The bottom right corner starts at source (20 − 6, 16 − 3) = (14, 13). Comparing two opposite
// corners checks all four cap sizes.
TEST(RvNinePartTexture, KeepsCornersAtAnySize) {
    Image src = PatternImage(20, 16);
    rarivaver::SkinLayout layout = *rarivaver::ParseSkinLayout("caps=5,4,6,3");
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kNine, 20, 16, layout, false);
    for (auto [w, h] : {std::pair{595, 398}, std::pair{33, 21}}) {
        Image dst(w, h);
        rarivaver::RenderTexture(src.View(), plan, dst.View());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(Pixel(dst.View(), x, y), Pixel(src.View(), x, y));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(Pixel(dst.View(), w - 6 + x, h - 3 + y), Pixel(src.View(), 14 + x, 13 + y));
    }
    EXPECT_EQ(rarivaver::TexturePieces(plan).size(), 9u);
    // Index 8 is the last of nine pieces, and it starts where the right cap does: 20 − 6 = 14.
    EXPECT_EQ(rarivaver::TexturePieces(plan)[8].x, 14);
}

// Caps of 6 and 6 use up all 12 columns. The plan then drops them for 5, 2, 5, so there is still a
// middle to stretch.
TEST(RvTextures, CapsThatLeaveNoMiddleFallBackToDefaults) {
    rarivaver::SkinLayout layout = *rarivaver::ParseSkinLayout("caps=6,0,6,0");
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kThreeH, 12, 1, layout, false);
    ASSERT_EQ(plan.columns.size(), 3u);
    EXPECT_EQ(plan.columns[0].length, 5);
    EXPECT_EQ(plan.columns[1].length, 2);
    EXPECT_EQ(plan.columns[2].length, 5);
}

TEST(RvFivePartTexture, CentrePieceStaysWholeAndCentred) {
    Image src = PatternImage(21, 3);
    rarivaver::SkinLayout layout = *rarivaver::ParseSkinLayout("caps=4,0,4,0 centre=5,0");
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kFiveH, 21, 3, layout, false);
    ASSERT_EQ(plan.columns.size(), 5u);
    // The columns run cap, stretch, centre, stretch, cap, so the first two lengths add up to where
    // the centre starts in the source.
    const int centre_src = plan.columns[0].length + plan.columns[1].length;
    Image dst(101, 3);
    rarivaver::RenderTexture(src.View(), plan, dst.View());
    // The two stretched parts share 101 − 13 = 88 columns, 44 on each side, which puts the centre
    // at column 48.
    const int centre_dst = 4 + (101 - 4 - 4 - 5) / 2;
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(Pixel(dst.View(), centre_dst + x, 1), Pixel(src.View(), centre_src + x, 1));
}

// The middle is source columns 1 to 3, repeated three times across the 9 inner target columns: x =
// 5 shows source column 1 + 4 % 3 = 2.
TEST(RvTiledTexture, RepeatsTheMiddle) {
    Image src = PatternImage(5, 1);
    rarivaver::SkinLayout layout = *rarivaver::ParseSkinLayout("caps=1,0,1,0");
    const auto plan = rarivaver::PlanTexture(rarivaver::TextureKind::kThreeH, 5, 1, layout, true);
    Image dst(11, 1);
    rarivaver::RenderTexture(src.View(), plan, dst.View());
    for (int x = 1; x < 10; ++x)
        EXPECT_EQ(Pixel(dst.View(), x, 0), Pixel(src.View(), 1 + (x - 1) % 3, 0)) << x;
}

TEST(RvBlendOver, PremultipliedSourceOver) {
    Image dst(1, 1), src(1, 1);
    std::memcpy(dst.View().At(0, 0), "\x64\x64\x64\xFF", 4);
    std::memcpy(src.View().At(0, 0), "\x20\x40\x60\x80", 4);
    rarivaver::BlendOver(src.View(), dst.View());
    const uint8_t* p = dst.View().At(0, 0);
    // 0x20 + 100 × 127 / 255 = 32 + 49.8
    EXPECT_EQ(p[0], 32 + 50);
    EXPECT_EQ(p[1], 64 + 50);
    // Alpha follows the same sum as the colours: 128 + 255 × 127 / 255 = 255, so an opaque target
    // stays opaque.
    EXPECT_EQ(p[3], 255);
}

// A count from the layout is used when it divides the width, as 580 / 10 = 58 does. Without one,
// square cells are assumed if they fit exactly, 105 / 21 = 5; otherwise the strip is one cell, and
// an empty strip has none.
TEST(RvStripCells, CountFromLayoutOrShape) {
    rarivaver::SkinLayout none;
    rarivaver::SkinLayout ten = *rarivaver::ParseSkinLayout("cells=10");
    rarivaver::SkinLayout seven = *rarivaver::ParseSkinLayout("cells=7");
    EXPECT_EQ(rarivaver::StripCellCount(580, 26, ten), 10);
    EXPECT_EQ(rarivaver::StripCellCount(580, 26, seven), 1) << "7 does not divide 580";
    EXPECT_EQ(rarivaver::StripCellCount(105, 21, none), 5) << "square cells";
    EXPECT_EQ(rarivaver::StripCellCount(100, 30, none), 1);
    EXPECT_EQ(rarivaver::StripCellCount(0, 30, none), 0);
}

} // namespace
