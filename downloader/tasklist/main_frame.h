// The skinned surface of the main window: the frame cache, the window region cut by the key
// colour, the bottom image, the title buttons with their hover and press looks, and dragging by
// the surface. MainDialog forwards its paint, size, hit-test and mouse messages here.
// Lifetime: a member of MainDialog; the skin images live as long as the process.
#pragma once

#include <windows.h>

#include "downloader/tasklist/skin.h"
#include "toolkit/handles.h"

class MainFrame {
  public:
    static constexpr int kWidth = 595;
    static constexpr int kHeight = 398;

    // Where the size handler puts the children of a client rectangle.
    struct Layout {
        RECT list;        // the task list
        RECT strip;       // the bottom menu strip window
        RECT stripLayout; // the layout rectangle given to the strip
    };
    static Layout ComputeLayout(const RECT& client);

    void LoadSkin();
    // Stores the client rectangle and asks for a new frame cache; returns the children's layout.
    Layout OnSize(int width, int height);
    // Paints into `given` when not null, else runs the window's own paint cycle.
    void Paint(HWND window, HDC given);
    // HTCAPTION left of the title buttons (the window is dragged by its surface), else HTCLIENT.
    LRESULT HitTest(HWND window, LPARAM lp) const;
    void OnMouseMove(HWND window, POINT pt);
    void OnMouseLeave(HWND window);
    void OnLButtonDown(HWND window, POINT pt);
    // The caller lets the message go on to default handling afterwards.
    void OnLButtonUp(HWND window, POINT pt, HWND list);
    void OnMove() { moved_ = true; }

    const RECT& closeRect() const { return close_; }
    const RECT& minimiseRect() const { return minimise_; }
    const RECT& titleButtonArea() const { return titleArea_; }
    bool HasCache() const { return static_cast<bool>(cache_); }

  private:
    void BuildCache(HWND window, HDC reference);
    void DrawClose(HWND window, int cell);
    void DrawMinimise(HWND window, int cell);

    skin::BitmapList titleCells_ = nullptr;
    skin::Texture frameTexture_ = nullptr;
    skin::Bitmap bottomImage_ = nullptr;

    RECT client_{};
    bool sizeChanged_ = false;
    RECT close_{}, minimise_{}, titleArea_{};
    bool pressed_ = false, tracked_ = false, moved_ = false;
    int closeCell_ = -1, minimiseCell_ = -1;
    // Declared in the order they must go: the selection first, then the bitmap, then the DC.
    tk::UniqueDc cache_;
    tk::UniqueBitmap cacheBitmap_;
    HGDIOBJ cacheOldBitmap_ = nullptr;

  public:
    MainFrame() = default;
    ~MainFrame();
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;
};
