// RARivaver.dll through its binding, under wine: exports, decoding, strips, textures, painting
// into DIB sections, the skin files as drawn, and the binding's failure paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/graphics.h"
#include "tests/components/rarivaver/png_fixture.h"
#include "toolkit/handles.h"

namespace {

// The one shared binding. The fixture loads it before its tests and unloads it after them, so
// handles got through it must be released in between.
om::graphics_binding& G() {
    return om::graphics();
}

// Keeps the trailing backslash, so a file name can be appended directly: C:\t\a.exe gives C:\t\.
// Without a backslash npos + 1 wraps to 0 and the result is empty.
std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

// The process id keeps test runs at the same time apart. Within one process the same name gives
// the same path, and a later write replaces the earlier file.
std::wstring TempFile(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"graphics-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves this function only;
// the caller carries on.
void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    // Share mode 0 shuts out other openers while the handle is open, so it has to be closed before
    // the file can be loaded.
    tk::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(f));
    DWORD written = 0;
    ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    f.reset();
    ASSERT_EQ(written, bytes.size());
}

// An empty result means that the file could not be opened or holds nothing.
std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(::GetFileSize(f, nullptr));
    DWORD got = 0;
    ::ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(f);
    return bytes;
}

// A bitmap loaded from PNG bytes written to a temporary file; released at the end of scope.
class Loaded {
  public:
    // The file is deleted as soon as it has been decoded, so the bitmap has to stand on its own
    // memory. When the bytes are refused the handle stays null, which the failure tests look for.
    Loaded(const std::vector<uint8_t>& png, const wchar_t* name) {
        const std::wstring path = TempFile(name);
        WriteBytes(path, png);
        b_ = G().load_bitmap_from_file(path.c_str(), 0);
        ::DeleteFileW(path.c_str());
    }
    // Takes over a reference the caller already holds and adds none, so the same reference must
    // not be released elsewhere.
    explicit Loaded(HOMBITMAP b) : b_(b) {}
    ~Loaded() {
        if (b_)
            G().release_bitmap(b_);
    }
    // A copy would release the same reference a second time.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    // Lends the handle; it is good for as long as this object, unless the caller adds a reference.
    HOMBITMAP get() const { return b_; }

  private:
    HOMBITMAP b_ = nullptr;
};

// The return code is dropped here. Tests that care look at the status field or call the binding
// directly.
OM_BITMAP_INFO Info(HOMBITMAP b) {
    OM_BITMAP_INFO info{};
    G().get_bitmap_info(b, &info);
    return info;
}

// The marker for a missing pixel has alpha 0xDE, so it cannot pass for an opaque colour in a
// comparison.
uint32_t PixelOf(HOMBITMAP b, int x, int y) {
    const void* p = G().get_bitmap_buffer(b, x, y);
    if (!p)
        return 0xDEADBEEF;
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Packs a pixel so that on a little-endian machine its bytes lie as blue, green, red, alpha: (200,
// 100, 50, 255) is 0xFFC86432. The casts come before the shifts because 255 << 24 does not fit an
// int.
uint32_t Bgra(int r, int g, int b, int a) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Pixels are pushed row by row, the order Encode reads them in. An empty layout writes no text
// chunk at all, which is not the same as a chunk with empty text.
std::vector<uint8_t> PatternPng(int w, int h, const std::string& layout) {
    std::vector<pngfix::Rgba> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(pngfix::Pattern(x, y));
    std::vector<pngfix::Text> texts;
    if (!layout.empty())
        texts.push_back({"OMSkin", layout});
    return pngfix::Encode(w, h, px, texts);
}

// A 32-bit top-down DIB section selected into a memory DC.
class Dib {
  public:
    Dib(int w, int h) : w_(w), h_(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // A negative height makes the section top-down, so index 0 is the top left pixel. Rows of
        // 32-bit pixels need no padding, which lets y × width + x address them.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc_ = ::CreateCompatibleDC(nullptr);
        bmp_ = ::CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        // The bitmap that came with the DC is kept, because it must be selected back before ours
        // can be deleted.
        old_ = ::SelectObject(dc_, bmp_);
    }
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so it is
    // swapped out first and the DC goes last.
    ~Dib() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bmp_);
        ::DeleteDC(dc_);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    HDC dc() const { return dc_; }
    // GDI may hold drawing calls back in a batch. Flushing first makes sure that earlier painting
    // does not land on top of the fill.
    void Fill(uint32_t v) {
        ::GdiFlush();
        for (int i = 0; i < w_ * h_; ++i)
            bits_[i] = v;
    }
    // Flushes too, so that painting just requested is visible in the memory. The coordinates are
    // not checked and must lie inside the section.
    uint32_t At(int x, int y) const {
        ::GdiFlush();
        return bits_[y * w_ + x];
    }
    // Hands out the memory without a flush; a caller that has just drawn must call GdiFlush first.
    const uint32_t* bits() const { return bits_; }
    int width() const { return w_; }
    int height() const { return h_; }

  private:
    int w_, h_;
    HDC dc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
    // Points into memory owned by the DIB section, so it is valid only until the bitmap is
    // deleted.
    uint32_t* bits_ = nullptr;
};

// Compares the four channels one by one, alpha included, so that a rounding difference in one byte
// is not mistaken for a large numeric gap. A tolerance of 0 demands equality.
void ExpectNear(uint32_t actual, uint32_t expected, int tolerance, const char* what) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - e), tolerance)
            << what << std::hex << ": got 0x" << actual << ", want 0x" << expected;
    }
}

// Loads the library once for the whole suite rather than per test. A test must release what it
// creates before the suite ends, since release goes through the same binding.
class Graphics : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(G().load()); }
    static void TearDownTestSuite() { G().unload(); }
};

TEST_F(Graphics, ExportTableHoldsExactlyTheDecoratedNames) {
    // Gives the handle of the module already loaded by the fixture and adds no reference, so
    // nothing is freed here.
    HMODULE m = ::GetModuleHandleW(L"RARivaver.dll");
    ASSERT_NE(m, nullptr);
    // A module handle is the address where the image is mapped. The offsets in the headers are
    // relative to it, so each is added to base.
    auto base = reinterpret_cast<const uint8_t*>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // A table of offsets, one for each name, not the names themselves.
    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    std::vector<std::string> expected(std::begin(om::kGraphicsExportNames),
                                      std::end(om::kGraphicsExportNames));
    // Both lists are sorted so that only their contents matter. Comparing them whole catches an
    // extra export as well as a missing one.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST_F(Graphics, DecodesToPremultipliedPixelsTopRowFirst) {
    // The alphas include both ends, 0 and 255, and values where rounding shows.
    const std::vector<pngfix::Rgba> px = {
        {200, 100, 50, 255}, {200, 100, 50, 128}, {200, 100, 50, 0},  // top row
        {10, 20, 30, 255},   {255, 255, 255, 1},  {90, 180, 250, 77}, // bottom row
    };
    Loaded b(pngfix::Encode(3, 2, px), L"decode.png");
    ASSERT_NE(b.get(), nullptr);
    const OM_BITMAP_INFO info = Info(b.get());
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.stride, 12);
    for (int i = 0; i < 6; ++i) {
        const auto& p = px[size_t(i)];
        // Adding 127 before the division rounds to nearest: 200 × 128 gives (25600 + 127) / 255 =
        // 100. The product is an int, so it does not overflow a byte.
        auto pm = [&](uint8_t c) { return (c * p.a + 127) / 255; };
        EXPECT_EQ(PixelOf(b.get(), i % 3, i / 3), Bgra(pm(p.r), pm(p.g), pm(p.b), p.a)) << i;
    }
    // The buffer is one block: pixel (x, y) at row y × stride.
    auto origin = static_cast<const uint8_t*>(G().get_bitmap_buffer(b.get(), 0, 0));
    // Row 1 starts 12 bytes in (3 pixels of 4 bytes), and pixel 2 lies 8 bytes further.
    EXPECT_EQ(G().get_bitmap_buffer(b.get(), 2, 1), origin + 12 + 8);
    // A column equal to the width and a negative row are both outside and give null, not a
    // neighbouring address.
    EXPECT_EQ(G().get_bitmap_buffer(b.get(), 3, 0), nullptr);
    EXPECT_EQ(G().get_bitmap_buffer(b.get(), 0, -1), nullptr);
}

TEST_F(Graphics, RefusesMissingCorruptAndStaleInput) {
    EXPECT_EQ(G().load_bitmap_from_file(L"C:\\no\\such\\skin.png", 0), nullptr);
    EXPECT_EQ(G().load_bitmap_from_file(nullptr, 0), nullptr);
    auto png = PatternPng(4, 4, "");
    // Half the file keeps the signature, so the refusal has to come from the cut-off data.
    png.resize(png.size() / 2);
    EXPECT_EQ(Loaded(png, L"half.png").get(), nullptr);
    EXPECT_EQ(Loaded(std::vector<uint8_t>(100, 0x41), L"junk.png").get(), nullptr);

    EXPECT_EQ(G().load_bitmap_from_file(L"", 0), nullptr);
    Loaded ok(PatternPng(2, 2, ""), L"stale.png");
    // Borrowed from ok, which still owns it. The extra reference taken below is given back at
    // once, so the count returns to 1 and ok's destructor releases the last one.
    HOMBITMAP stale = ok.get();
    EXPECT_EQ(G().add_ref_bitmap(stale), 2);
    EXPECT_EQ(G().release_bitmap(stale), 1);
    // Handles of the wrong kind and made-up handles are refused, not followed.
    EXPECT_EQ(G().get_bitmap_list_count(reinterpret_cast<HOMBITMAPLIST>(stale)), 0);
    OM_BITMAP_INFO info{};
    // The address of a local structure stands in for a made-up handle. The failure must show both
    // in the return code and in the status field.
    EXPECT_NE(G().get_bitmap_info(reinterpret_cast<HOMBITMAP>(&info), &info), 0);
    EXPECT_NE(info.status, 0);
    Dib dib(4, 4);
    EXPECT_NE(G().alpha_paint_bitmap(dib.dc(), 0, 0, 4, 4, nullptr, 0, 0, 1, 1, OM_BLEND_PER_PIXEL_ALPHA), 0);
    // The bitmap is 2 × 2, so a 3 × 3 source rectangle reaches past it; the call fails instead of
    // clipping.
    EXPECT_NE(G().alpha_paint_bitmap(dib.dc(), 0, 0, 4, 4, stale, 0, 0, 3, 3, OM_BLEND_PER_PIXEL_ALPHA), 0)
        << "source rectangle outside the bitmap";
}

TEST_F(Graphics, ListCellsAreCutFromTheStripAndOutliveIt) {
    HOMBITMAP strip;
    {
        Loaded tmp(PatternPng(12, 2, "cells=4"), L"strip.png");
        strip = tmp.get();
        // The second reference keeps the strip alive when tmp goes out of scope and drops the
        // first.
        G().add_ref_bitmap(strip);
    }
    HOMBITMAPLIST list = G().create_bitmap_list(strip);
    ASSERT_NE(list, nullptr);
    // The last reference the test holds. The cells fetched below must still work, so the list may
    // not lean on the caller's reference.
    EXPECT_EQ(G().release_bitmap(strip), 0);
    EXPECT_EQ(G().get_bitmap_list_count(list), 4);
    // Four cells have the indices 0 to 3; the first one past the end and −1 are refused.
    EXPECT_EQ(G().get_bitmap_from_list(list, 4), nullptr);
    EXPECT_EQ(G().get_bitmap_from_list(list, -1), nullptr);
    HOMBITMAP cell = G().get_bitmap_from_list(list, 2);
    ASSERT_NE(cell, nullptr);
    // The cell was fetched with a reference of its own, so its pixels are read after the list has
    // gone.
    EXPECT_EQ(G().release_bitmap_list(list), 0);
    const OM_BITMAP_INFO info = Info(cell);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Cells are 12 / 4 = 3 pixels wide, so cell 2 starts at source column 6.
            const auto p = pngfix::Pattern(6 + x, y);
            EXPECT_EQ(PixelOf(cell, x, y), Bgra(p.r, p.g, p.b, 255));
        }
    // The count reaches 0 here, and the next line expects the handle to be refused from then on.
    EXPECT_EQ(G().release_bitmap(cell), 0);
    EXPECT_NE(G().get_bitmap_info(cell, const_cast<OM_BITMAP_INFO*>(&info)), 0) << "released";
}

TEST_F(Graphics, TexturesKeepCapsAndCornersAtEverySize) {
    // Caps of 5 and 4 leave a middle of 7 columns; the right cap starts at source column 16 − 4 =
    // 12.
    Loaded bar(PatternPng(16, 6, "caps=5,0,4,0"), L"bar.png");
    HOMTEXTURE three = G().create_three_in_one_h_texture(bar.get(), 1);
    ASSERT_NE(three, nullptr);
    for (int width : {120, 37}) {
        // Each call returns a new bitmap for the caller to release, so the texture can be rendered
        // at many sizes.
        Loaded out(G().update_texture(three, width, 6));
        ASSERT_NE(out.get(), nullptr);
        EXPECT_EQ(Info(out.get()).width, width);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(PixelOf(out.get(), x, y), PixelOf(bar.get(), x, y));
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(PixelOf(out.get(), width - 4 + x, y), PixelOf(bar.get(), 12 + x, y));
        }
    }
    // The pieces are numbered 0 to 2 from the left; piece 2 is the right cap, 4 pixels wide, and
    // index 3 is refused.
    Loaded piece(G().get_cell_bitmap_from_texture(three, 2));
    EXPECT_EQ(Info(piece.get()).width, 4);
    EXPECT_EQ(G().get_cell_bitmap_from_texture(three, 3), nullptr);
    EXPECT_EQ(G().release_texture(three), 0);

    // Caps of 6, 5, 4, 3 put the bottom right corner at source (20 − 4, 18 − 3) = (16, 15).
    Loaded panel(PatternPng(20, 18, "caps=6,5,4,3"), L"panel.png");
    HOMTEXTURE nine = G().create_nine_in_one_texture(panel.get());
    // The second size is lower than the source: the caps keep 5 + 3 rows and the middle shrinks
    // from 10 rows to 3.
    for (auto [w, h] : {std::pair{200, 150}, std::pair{31, 11}}) {
        Loaded out(G().update_texture(nine, w, h));
        ASSERT_NE(out.get(), nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(PixelOf(out.get(), x, y), PixelOf(panel.get(), x, y));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(PixelOf(out.get(), w - 4 + x, h - 3 + y), PixelOf(panel.get(), 16 + x, 15 + y));
    }
    EXPECT_EQ(G().update_texture(nine, 0, 10), nullptr);
    // 100000 × 100000 pixels is more than 32 bits can count, so the size must be refused before
    // anything is allocated.
    EXPECT_EQ(G().update_texture(nine, 100000, 100000), nullptr);
    G().release_texture(nine);
}

TEST_F(Graphics, AlphaPaintBlendsEachPixelWithItsAlpha) {
    const std::vector<pngfix::Rgba> px = {{200, 100, 50, 255}, {200, 100, 50, 128}, {200, 100, 50, 0}};
    Loaded b(pngfix::Encode(3, 1, px), L"blend.png");
    const uint32_t bg = Bgra(40, 80, 120, 255);
    // background + source: s + d × (255 − a) / 255
    const uint32_t opaque = Bgra(200, 100, 50, 255);
    // Each channel is the premultiplied source plus what the background lets through. For red that
    // is 200 × 128 / 255 = 100 plus 40 × 127 / 255 = 20.
    const uint32_t half = Bgra(100 + 20, 50 + 40, 25 + 60, 255);

    Dib dib(40, 14);
    dib.Fill(bg);
    // The three pixels land at x = 1 to 3 on row 1. A tolerance of 1 allows for rounding where
    // blending happens; untouched and fully transparent places must match exactly.
    EXPECT_EQ(G().alpha_paint_bitmap(dib.dc(), 1, 1, 3, 1, b.get(), 0, 0, 3, 1, OM_BLEND_PER_PIXEL_ALPHA), 0);
    ExpectNear(dib.At(1, 1), opaque, 1, "opaque");
    ExpectNear(dib.At(2, 1), half, 1, "half");
    ExpectNear(dib.At(3, 1), bg, 0, "transparent");
    ExpectNear(dib.At(4, 1), bg, 0, "outside");
    ExpectNear(dib.At(1, 0), bg, 0, "outside");

    // Stretched three times across and ten down: the centre of each third lands on its pixel.
    dib.Fill(bg);
    // The target covers columns 0 to 8 and rows 2 to 11. Each source pixel spreads over three
    // columns, with centres at 1, 4 and 7, where neighbours mix in least.
    EXPECT_EQ(G().alpha_paint_bitmap(dib.dc(), 0, 2, 9, 10, b.get(), 0, 0, 3, 1, OM_BLEND_PER_PIXEL_ALPHA),
              0);
    ExpectNear(dib.At(1, 7), opaque, 1, "stretched opaque");
    ExpectNear(dib.At(4, 7), half, 1, "stretched half");
    ExpectNear(dib.At(7, 7), bg, 0, "stretched transparent");
    ExpectNear(dib.At(9, 7), bg, 0, "beyond the target");
    ExpectNear(dib.At(4, 12), bg, 0, "below the target");

    // Source rectangle of the half-transparent pixel only, into a 4 x 2 target.
    dib.Fill(bg);
    // Right and bottom edges are exclusive: the target is columns 5 to 8 and rows 5 to 6, and the
    // source is column 1 alone. If scaling read beyond the source rectangle, the opaque or clear
    // neighbour would tint the edges.
    const RECT target{5, 5, 9, 7}, source{1, 0, 2, 1};
    EXPECT_EQ(G().paint_bitmap(dib.dc(), b.get(), &target, &source), 0);
    for (int y = 5; y < 7; ++y)
        for (int x = 5; x < 9; ++x)
            ExpectNear(dib.At(x, y), half, 1, "source rectangle");
    ExpectNear(dib.At(9, 5), bg, 0, "right of the target");
}

TEST_F(Graphics, BitmapsComposeAndConvertToGdiBitmaps) {
    Loaded base(pngfix::Encode(2, 1, {{0, 0, 255, 255}, {0, 0, 255, 255}}), L"base.png");
    Loaded top(pngfix::Encode(1, 1, {{255, 0, 0, 128}}), L"top.png");
    EXPECT_EQ(G().alpha_blend(base.get(), 1, 0, top.get()), 0);
    EXPECT_EQ(PixelOf(base.get(), 0, 0), Bgra(0, 0, 255, 255));
    // Half-transparent red over blue: red 255 × 128 / 255 = 128, blue 255 × 127 / 255 = 127, and
    // alpha stays 255. The pixel to the left is outside the painted area and keeps its blue.
    EXPECT_EQ(PixelOf(base.get(), 1, 0), Bgra(128, 0, 127, 255));
    // Landing wholly outside the target counts as success with nothing drawn.
    EXPECT_EQ(G().alpha_blend(base.get(), 5, 5, top.get()), 0) << "clipped away entirely";

    // The GDI bitmap belongs to the caller and is deleted with DeleteObject, apart from the handle
    // it was made from.
    HBITMAP h = G().create_hbitmap_from_handle(base.get());
    ASSERT_NE(h, nullptr);
    DIBSECTION ds{};
    // GetObject fills the larger structure only for a DIB section, so the returned size also
    // proves the kind of bitmap.
    ASSERT_EQ(::GetObjectW(h, sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidth, 2);
    EXPECT_EQ(ds.dsBm.bmHeight, 1);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    // With a single row it makes no difference whether the bitmap is stored top-down or bottom-up.
    EXPECT_EQ(static_cast<const uint32_t*>(ds.dsBm.bmBits)[1], Bgra(128, 0, 127, 255));
    ::DeleteObject(h);
}

// The width is that of the whole strip, so each cell is width / cells wide.
struct SkinImage {
    const wchar_t* name;
    int width, height, cells;
};
// Sizes and cell counts the program relies on (cell numbers it uses must exist).
const SkinImage kSkin[] = {
    {L"NewFrame.png", 284, 89, 1},
    {L"Title_Btn.png", 15 * 45, 24, 15},
    {L"bottom.png", 593, 217, 1},
    {L"1.png", 8, 59, 1},
    {L"2.png", 12, 59, 1},
    {L"WhiteProgress.png", 14, 12, 1},
    {L"BlueProgress.png", 14, 12, 1},
    {L"button.png", 10 * 58, 26, 10},
    {L"close.png", 3 * 26, 21, 3},
    {L"taskstate.png", 5 * 21, 21, 5},
    {L"check_standard.png", 8 * 13, 13, 8},
    {L"MenuBtn.png", 3 * 67, 24, 3},
    {L"toolwndbk.png", 593, 29, 1},
};

std::wstring SkinPath(const wchar_t* name) {
    return ExeFolder() + L"skin\\downloader\\" + name;
}

TEST_F(Graphics, SkinImagesHaveTheirSizesAndCells) {
    for (const SkinImage& s : kSkin) {
        // Copying character by character narrows the name, which works because these names are
        // plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(s.name, s.name + wcslen(s.name)));
        Loaded b(G().load_bitmap_from_file(SkinPath(s.name).c_str(), 0));
        ASSERT_NE(b.get(), nullptr);
        const OM_BITMAP_INFO info = Info(b.get());
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.width, s.width);
        EXPECT_EQ(info.height, s.height);
        EXPECT_EQ(info.stride, s.width * 4);
        HOMBITMAPLIST list = G().create_bitmap_list(b.get());
        EXPECT_EQ(G().get_bitmap_list_count(list), s.cells);
        // Fetching the cell at cells − 1 proves that the highest number in use exists. It holds
        // its own reference, so it may be released after the list.
        Loaded last(G().get_bitmap_from_list(list, s.cells - 1));
        EXPECT_EQ(Info(last.get()).width, s.width / s.cells);
        G().release_bitmap_list(list);
    }
}

TEST_F(Graphics, FrameRendersWithKeyColourCornersAndBorder) {
    Loaded b(G().load_bitmap_from_file(SkinPath(L"NewFrame.png").c_str(), 0));
    HOMTEXTURE t = G().create_nine_in_one_texture(b.get());
    Loaded frame(G().update_texture(t, 595, 398));
    // The texture goes before the frame is examined; the rendered bitmap does not depend on it.
    G().release_texture(t);
    ASSERT_NE(frame.get(), nullptr);
    // The key is opaque magenta, red and blue 127 with green 0. It is matched as a full pixel,
    // alpha included.
    const uint32_t key = 0xFF7F007F, blue = Bgra(77, 128, 168, 255);
    int keys = 0;
    for (int y = 0; y < 398; ++y)
        for (int x = 0; x < 595; ++x) {
            const uint32_t v = PixelOf(frame.get(), x, y);
            // The comparison adds 0 or 1, so this counts the key-coloured pixels over the whole
            // frame. A stretched middle that picked up corner colour would raise the count.
            keys += v == key;
            ASSERT_EQ(v >> 24, 0xFFu) << "opaque everywhere: " << x << "," << y;
        }
    EXPECT_EQ(keys, 4 * 6) << "six cut-away pixels in each corner, none elsewhere";
    for (auto [x, y] : {std::pair{0, 0}, std::pair{594, 0}, std::pair{0, 397}, std::pair{594, 397}})
        EXPECT_EQ(PixelOf(frame.get(), x, y), key);
    // Points on the border line: three beside the top left cut, one on the left edge and one on
    // the bottom edge.
    for (auto [x, y] :
         {std::pair{1, 2}, std::pair{2, 1}, std::pair{3, 1}, std::pair{0, 200}, std::pair{300, 397}})
        EXPECT_EQ(PixelOf(frame.get(), x, y), blue) << x << "," << y;
}

// The skin images composed the way the program draws its main window, on a page of their own.
class SkinPage {
  public:
    static constexpr int kWidth = 760, kHeight = 600;
    // The window's place and size on the page.
    static constexpr int kLeft = 20, kTop = 20, kRight = kLeft + 595, kFrameHeight = 398;

    SkinPage() : page_(kWidth, kHeight) {
        // The page colour is also what ShowPageThroughKeyColour puts in place of the key, so the
        // two must stay the same.
        page_.Fill(Bgra(214, 220, 228, 255));
        ::SetBkMode(page_.dc(), TRANSPARENT);
        // The DC's own font is remembered and put back before the page is destroyed. The stock
        // font needs no deleting.
        oldFont_ = ::SelectObject(page_.dc(), ::GetStockObject(DEFAULT_GUI_FONT));
    }
    ~SkinPage() {
        ::SelectObject(page_.dc(), oldFont_);
        // The lists are released in the destructor body, which runs before the members are
        // destroyed, so the strips are still alive at this point.
        for (HOMBITMAPLIST l : lists_)
            G().release_bitmap_list(l);
    }
    SkinPage(const SkinPage&) = delete;
    SkinPage& operator=(const SkinPage&) = delete;

    uint32_t At(int x, int y) const { return page_.At(x, y); }

    // Frame, overlay, corner fix-ups and title buttons, as the main window builds its cache.
    void DrawFrame() {
        // The frame goes first because the overlay and the buttons are blended over it.
        Loaded frame(Texture(L"NewFrame.png", true, 595, kFrameHeight));
        Paint(frame.get(), kLeft, kTop);
        Loaded bottom(Load(L"bottom.png"));
        // The target is 595 × 398 and starts one pixel above and to the left of the window. The
        // 593 × 217 overlay is therefore stretched, mostly downwards.
        const RECT to{kLeft - 1, kTop - 1, kLeft + 594, kTop + 397}, from{0, 0, 593, 217};
        G().paint_bitmap(page_.dc(), bottom.get(), &to, &from);
        // The overlay has just been blended over these border pixels in the top left corner, so
        // they are set back to the border blue.
        for (auto [x, y] :
             {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}, std::pair{1, 3}, std::pair{3, 1}})
            ::SetPixel(page_.dc(), kLeft + x, kTop + y, RGB(77, 128, 168));
        HOMBITMAPLIST title = List(L"Title_Btn.png");
        // A title cell is 45 wide, so this one ends flush with the right edge. The next starts 28
        // further left, overlaps it by 17 columns and lies on top because it is painted later.
        PaintCell(title, 12, kRight - 45, kTop);
        PaintCell(title, 1, kRight - 73, kTop);
    }

    // Rows: normal, hovered (hot background, close button), completed, failed.
    void DrawRows() {
        // The completed row needs neither progress nor status text: DrawRow does not read them
        // when the state is 2, which is why a null is allowed there.
        const Row rows[] = {{L"ubuntu-24.04-desktop-amd64.iso", 3, 0.62, L"1.2MB/s   2.1GB/共3.4GB"},
                            {L"setup_player_v3.2.1.exe", 0, 0.3, L"已暂停"},
                            {L"photos-2026.zip", 2, 0, nullptr},
                            {L"lecture-notes.pdf", 1, 0.85, L"下载失败"}};
        RowImages images{List(L"taskstate.png"), List(L"button.png"), List(L"close.png")};
        // Both backgrounds are rendered once and used for the rows below; the second is for the
        // hovered row alone.
        Loaded row(Texture(L"1.png", false, 570, 59)), hot(Texture(L"2.png", false, 570, 59));
        for (int i = 0; i < 4; ++i) {
            // Rows are 59 high and start 54 below the window's top, so their page positions are
            // 74, 133, 192 and 251.
            const int left = kLeft + 3, top = kTop + 54 + i * 59;
            Paint(i == 1 ? hot.get() : row.get(), left, top);
            DrawRow(rows[i], images, i, left, top);
        }
    }

    void DrawMenuStrip() {
        // The strip starts at 388. At 29 rows high it ends one row short of the window's bottom,
        // which leaves the border line visible.
        const int sy = kTop + kFrameHeight - 30;
        Loaded background(Load(L"toolwndbk.png"));
        Paint(background.get(), kLeft + 1, sy, 593, 29);
        HOMBITMAPLIST checks = List(L"check_standard.png");
        HOMBITMAPLIST menus = List(L"MenuBtn.png");
        // Painted after the background, as the blending needs the strip's colour underneath.
        PaintCell(checks, 3, kLeft + 96, sy + 9);
        PaintCell(menus, 1, kRight - 75, sy + 5, 67, 24);
        ::SetTextColor(page_.dc(), RGB(12, 120, 231));
        RECT clear{kLeft + 12, sy + 5, kLeft + 74, sy + 30}, off{kLeft + 113, sy + 5, kLeft + 213, sy + 30},
            menu{kRight - 65, sy + 5, kRight - 41, sy + 30};
        ::DrawTextW(page_.dc(), L"清空列表", -1, &clear, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        ::DrawTextW(page_.dc(), L"下载完成后关机", -1, &off, DT_SINGLELINE | DT_VCENTER);
        ::DrawTextW(page_.dc(), L"菜单", -1, &menu, DT_SINGLELINE | DT_VCENTER);
    }

    // Every strip as it is, below the window.
    void DrawStrips() {
        // Starts 14 below the window. The two widest strips get a line each, which moves y from
        // 432 to 494; the tallest small strip then ends at 553, inside the 600-row page.
        int y = kTop + kFrameHeight + 14;
        for (const wchar_t* n : {L"Title_Btn.png", L"button.png"}) {
            Loaded b(Load(n));
            Paint(b.get(), kLeft, y);
            y += Info(b.get()).height + 6;
        }
        // The small strips share one line with gaps of 12. Their widths and gaps add up to 600, so
        // from 20 the last one ends at 620 of 760 columns.
        int x = kLeft;
        for (const wchar_t* n : {L"close.png", L"taskstate.png", L"check_standard.png", L"MenuBtn.png",
                                 L"2.png", L"WhiteProgress.png", L"BlueProgress.png"}) {
            Loaded b(Load(n));
            Paint(b.get(), x, y);
            x += Info(b.get()).width + 12;
        }
    }

    // The window region leaves out the key colour: show the page there, as on screen.
    void ShowPageThroughKeyColour() {
        ::GdiFlush();
        // Must run after the window has been drawn, as painting the frame again would bring the
        // key back. The mask leaves alpha out of the comparison because GDI drawing can leave it
        // at 0.
        for (int py = kTop; py < kTop + kFrameHeight; ++py)
            for (int px = kLeft; px < kRight; ++px)
                if ((page_.At(px, py) & 0xFFFFFF) == 0x7F007F)
                    ::SetPixel(page_.dc(), px, py, RGB(214, 220, 228));
    }

    // GDI text leaves alpha at 0; the file is an opaque picture.
    bool SaveBmp(const char* path) const {
        ::GdiFlush();
        // Works on a copy, so saving does not change the page.
        std::vector<uint32_t> opaque(page_.bits(), page_.bits() + kWidth * kHeight);
        for (uint32_t& v : opaque)
            v |= 0xFF000000u;
        BITMAPFILEHEADER fh{};
        BITMAPINFOHEADER ih{};
        ih.biSize = sizeof ih;
        ih.biWidth = kWidth;
        // Negative again: the page is stored top row first and can be written without flipping.
        ih.biHeight = -kHeight;
        ih.biPlanes = 1;
        ih.biBitCount = 32;
        // The letters BM, low byte first.
        fh.bfType = 0x4D42;
        // 14 + 40 = 54 bytes of headers come before the pixels. With 760 × 600 × 4 bytes after
        // them the file is 1824054 bytes long.
        fh.bfOffBits = sizeof fh + sizeof ih;
        fh.bfSize = fh.bfOffBits + kWidth * kHeight * 4;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
        out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
        out.write(reinterpret_cast<const char*>(opaque.data()), std::streamsize(kWidth) * kHeight * 4);
        // The stream remembers an earlier failure, so this one test also covers a file that could
        // not be opened.
        return out.good();
    }

  private:
    struct Row {
        const wchar_t* name;
        int state;   // cell of taskstate.png; 2 is completed
        double done; // part of the progress bar filled
        const wchar_t* status;
    };
    // Borrowed handles; the page keeps the lists and releases them.
    struct RowImages {
        HOMBITMAPLIST badges, buttons, closes;
    };

    // The caller owns the result and should wrap it in Loaded. A missing file gives null.
    static HOMBITMAP Load(const wchar_t* n) { return G().load_bitmap_from_file(SkinPath(n).c_str(), 0); }
    // The source and the texture are both released before returning; the caller owns only the
    // rendered bitmap.
    static HOMBITMAP Texture(const wchar_t* n, bool nine, int w, int h) {
        Loaded src(Load(n));
        HOMTEXTURE t = nine ? G().create_nine_in_one_texture(src.get())
                            : G().create_three_in_one_h_texture(src.get(), 1);
        HOMBITMAP out = G().update_texture(t, w, h);
        G().release_texture(t);
        return out;
    }
    // The cells of a strip; strip and list live as long as the page.
    HOMBITMAPLIST List(const wchar_t* n) {
        // Loaded can be neither copied nor moved, so the vector holds pointers to it.
        strips_.push_back(std::make_unique<Loaded>(Load(n)));
        lists_.push_back(G().create_bitmap_list(strips_.back()->get()));
        return lists_.back();
    }
    // A negative width or height means the bitmap's own size. A null bitmap is skipped, so a
    // failed load leaves a gap in the picture instead of stopping the page.
    void Paint(HOMBITMAP b, int x, int y, int w = -1, int h = -1) {
        if (!b)
            return;
        const OM_BITMAP_INFO i = Info(b);
        G().alpha_paint_bitmap(page_.dc(), x, y, w < 0 ? i.width : w, h < 0 ? i.height : h, b, 0, 0, i.width,
                               i.height, OM_BLEND_PER_PIXEL_ALPHA);
    }
    void PaintCell(HOMBITMAPLIST l, int index, int x, int y, int w = -1, int h = -1) {
        // The fetched cell is a reference of its own, given back when this call ends.
        Loaded c(G().get_bitmap_from_list(l, index));
        Paint(c.get(), x, y, w, h);
    }
    void Text(const wchar_t* text, RECT r, UINT format) { ::DrawTextW(page_.dc(), text, -1, &r, format); }

    void DrawRow(const Row& row, const RowImages& images, int i, int left, int top) {
        const int right = left + 570;
        ::DrawIconEx(page_.dc(), left + 10, top + 13,
                     ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)), 32, 32, 0, nullptr,
                     DI_NORMAL);
        // The badge overlaps the lower right part of the 32 × 32 icon, so it has to be drawn after
        // it.
        PaintCell(images.badges, row.state, left + 30, top + 30, 21, 21);
        const bool completed = row.state == 2;
        ::SetTextColor(page_.dc(), completed ? RGB(0, 128, 236) : RGB(0, 0, 0));
        // The name is centred between top and bottom. Moving only the top down by 6 lowers the
        // text of a completed row by 3.
        Text(row.name, RECT{left + 60, top + 3 + (completed ? 6 : 0), right - 180, top + 21},
             DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        if (!completed) {
            // The track is 570 − 230 − 60 = 280 pixels wide.
            Loaded track(Texture(L"WhiteProgress.png", false, right - 230 - (left + 60), 12));
            Paint(track.get(), left + 60, top + 22);
            // The bar is inset by one pixel at each end, so a full one is 278 wide; 0.62 gives
            // 172. The fraction is cut off, which keeps the bar within the track.
            const int x0 = left + 61, fill = int(row.done * ((right - 231) - x0));
            Loaded bar(Texture(L"BlueProgress.png", false, fill, 12));
            Paint(bar.get(), x0, top + 22);
            ::SetTextColor(page_.dc(), RGB(160, 205, 242));
            Text(row.status, RECT{left + 60, top + 38, right - 180, top + 54}, DT_SINGLELINE | DT_VCENTER);
            // The first row shows a different button cell, one pixel further left than in the
            // other unfinished rows.
            PaintCell(images.buttons, i == 0 ? 2 : 9, right - (i == 0 ? 160 : 159), top + 6, 58, 26);
        } else {
            ::SetTextColor(page_.dc(), RGB(87, 183, 6));
            Text(L"已完成", RECT{left + 60, top + 33, right - 180, top + 49}, DT_SINGLELINE | DT_VCENTER);
            ::SetTextColor(page_.dc(), RGB(0, 128, 236));
            Text(L"打开文件", RECT{right - 155, top + 8, right - 105, top + 26}, DT_SINGLELINE | DT_VCENTER);
            Text(L"|", RECT{right - 99, top + 8, right - 97, top + 26}, DT_SINGLELINE | DT_VCENTER);
            Text(L"打开目录", RECT{right - 85, top + 8, right - 35, top + 26}, DT_SINGLELINE | DT_VCENTER);
        }
        if (i == 1)
            PaintCell(images.closes, 2, right - 28, top + 1, 26, 21);
    }

    Dib page_;
    HGDIOBJ oldFont_;
    // Owns the strip bitmaps from which the lists were cut, in the same order.
    std::vector<std::unique_ptr<Loaded>> strips_;
    std::vector<HOMBITMAPLIST> lists_; // released before the strips
};

// Draws every skin image the way the program composes them, into skin-page.bmp beside the test.
TEST_F(Graphics, SkinPageArtifact) {
    // A local object, so its bitmaps and lists are released before the suite unloads the library.
    SkinPage page;
    // The frame comes first because rows and menu strip are painted onto it. The key colour is
    // replaced last, once the window is complete.
    page.DrawFrame();
    page.DrawRows();
    page.DrawMenuStrip();
    page.DrawStrips();
    page.ShowPageThroughKeyColour();
    const int ox = SkinPage::kLeft, oy = SkinPage::kTop;
    // Spot checks of what the page must show.
    EXPECT_EQ(page.At(ox + 300, oy + 1) & 0xFFFFFF, page.At(ox + 500, oy + 1) & 0xFFFFFF) << "header";
    // Compares a point in the title area with one halfway down the first row, at 54 + 30 below the
    // window's top.
    EXPECT_NE(page.At(ox + 300, oy + 20), page.At(ox + 300, oy + 54 + 30)) << "header differs from rows";
    // The path is relative, so the picture lands in the working directory.
    EXPECT_TRUE(page.SaveBmp("skin-page.bmp"));
}

// The binding on its own: a library that lacks one export, and no library at all.
TEST(GraphicsBinding, MissingExportOrLibraryLoadsFalseAndStaysHarmless) {
    const std::wstring dll = ExeFolder() + L"RARivaver.dll";
    std::vector<uint8_t> bytes = ReadBytes(dll);
    ASSERT_FALSE(bytes.empty());
    // Rename the last export in sorted order, so the name table stays sorted.
    const std::string name = "_OM_UpdateTexture@12";
    // The decorated name is looked up in the raw file. Changing its last digit makes @12 into @13
    // without altering the length, so the offsets in the library stay valid and one export is
    // simply absent.
    auto it = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(it, bytes.end());
    *(it + static_cast<ptrdiff_t>(name.size()) - 1) = '3';
    const std::wstring copy = TempFile(L"RARivaver-incomplete.dll");
    WriteBytes(copy, bytes);
    {
        // The inner block ends the binding's life before the copy is deleted, since Windows does
        // not delete a library file that is still loaded.
        om::graphics_binding binding;
        EXPECT_FALSE(binding.load(copy));
        EXPECT_FALSE(binding.ready());
        // After a failed load the calls still work and report failure: null where a handle is
        // expected, nonzero where a status is.
        EXPECT_EQ(binding.load_bitmap_from_file(L"x.png", 0), nullptr);
        EXPECT_NE(binding.alpha_paint_bitmap(nullptr, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, 0), 0);
        binding.unload();
    }
    ::DeleteFileW(copy.c_str());

    om::graphics_binding none;
    // Nothing is ever written to this path, so there is no library to load at all.
    EXPECT_FALSE(none.load(TempFile(L"absent.dll")));
    EXPECT_EQ(none.update_texture(nullptr, 10, 10), nullptr);
    EXPECT_EQ(none.release_bitmap(nullptr), 0);
    none.unload();

    // A separate binding with its own loaded state; with no path given it finds the library by
    // itself.
    om::graphics_binding beside;
    EXPECT_TRUE(beside.load());
    EXPECT_TRUE(beside.ready());
    // A second load without an unload in between is refused, and the exports from the first stay
    // usable.
    EXPECT_FALSE(beside.load()) << "already loaded";
    EXPECT_NE(beside.set_layered_window_attributes, nullptr);
    beside.unload();
    EXPECT_FALSE(beside.ready());
    // Unloading brings back the failing answers, so a late call does not jump into a library that
    // is gone.
    EXPECT_EQ(beside.load_bitmap_from_file(L"x.png", 0), nullptr);
}

} // namespace
