// The few graphics-library calls the task list and the main-window frame make, with owners for
// the library's opaque handles. Paths are relative to the program file ("..\skin\downloader\x").
#pragma once

#include <windows.h>

#include <string>

namespace pd::skin {

using Bitmap = void*;
using BitmapList = void*;
using Texture = void*;

// The program's module path joined with `relative`.
std::wstring SkinPath(const wchar_t* relative);

Bitmap LoadBitmap(const wchar_t* relative); // null on failure
void ReleaseBitmap(Bitmap bitmap);
BitmapList CreateBitmapList(Bitmap strip);
Bitmap GetBitmapFromList(BitmapList list, int index);
Texture CreateThreeInOneHTexture(Bitmap bitmap);
Texture CreateNineInOneTexture(Bitmap bitmap);
Bitmap UpdateTexture(Texture texture, int width, int height);
struct Info {
    int status = -1; // 0 when the pixels can be read
    int width = 0, height = 0, stride = 0;
};
Info GetBitmapInfo(Bitmap bitmap);
const void* GetBitmapBuffer(Bitmap bitmap);
// Whole bitmap scaled into (x, y, w, h) with per-pixel alpha; nothing for a null bitmap.
void AlphaPaint(HDC dc, int x, int y, int w, int h, Bitmap bitmap);
// At the bitmap's own size.
void AlphaPaint(HDC dc, int x, int y, Bitmap bitmap);

// Owns one bitmap reference.
class OwnedBitmap {
  public:
    OwnedBitmap() = default;
    explicit OwnedBitmap(Bitmap b) : b_(b) {}
    ~OwnedBitmap() { ReleaseBitmap(b_); }
    OwnedBitmap(OwnedBitmap&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    OwnedBitmap& operator=(OwnedBitmap&& o) noexcept {
        if (this != &o) {
            ReleaseBitmap(b_);
            b_ = o.b_;
            o.b_ = nullptr;
        }
        return *this;
    }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    Bitmap get() const { return b_; }
    explicit operator bool() const { return b_ != nullptr; }

  private:
    Bitmap b_ = nullptr;
};

} // namespace pd::skin

namespace pd::skin {
// Stretches `source` of the bitmap (the whole bitmap when null) into `target`.
void Paint(HDC dc, Bitmap bitmap, const RECT& target, const RECT* source);
} // namespace pd::skin
