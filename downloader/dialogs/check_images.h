// The check-box cells of the skin (skin\downloader\check_standard.png beside the program), cut into
// a state-image list by the graphics library, for the owner-drawn file lists of the dialogs.
// Lifetime: the object owns the image list; Release (or the destructor) frees it.
#pragma once

#include <windows.h>

namespace pd {

class CheckImages {
  public:
    CheckImages() = default;
    ~CheckImages() { Release(); }
    CheckImages(const CheckImages&) = delete;
    CheckImages& operator=(const CheckImages&) = delete;

    // Harmless when loaded already; a missing file leaves the cells blank.
    void Load();
    void Release();
    // Paints cell `cell` at its own size with its top-left corner at (x, y).
    void Draw(HDC dc, int cell, int x, int y) const;

  private:
    void* list_ = nullptr; // HOMBITMAPLIST
};

} // namespace pd
