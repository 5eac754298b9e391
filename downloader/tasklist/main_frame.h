// The skinned surface of the main window: the frame cache, the window region cut by the key
// colour, the bottom image, the title buttons with their hover and press looks, dragging by the
// surface, and the places of the list and the menu strip. The window hands every message to
// OnMessage first.
// Lifetime: a member of its window's object; the skin images live as long as the process.
#pragma once

#include <windows.h>

#include "downloader/tasklist/skin.h"
#include "toolkit/handles.h"
#include "toolkit/message.h"

namespace pd {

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

    MainFrame() = default;
    ~MainFrame();
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    void LoadSkin();
    // The children the size handler places (either may be null); the list is also repainted when
    // the button goes up after the window was dragged.
    void SetChildren(HWND list, HWND strip);

    // The frame's messages: erase, paint (also into the DC in wParam), size, hit test, the title
    // buttons' mouse messages and moves. kNotHandled for the others, and after a left-button
    // release, which goes on to the default handling.
    tk::MsgResult OnMessage(HWND window, UINT message, WPARAM wp, LPARAM lp);

    const RECT& closeRect() const { return close_; }
    const RECT& minimiseRect() const { return minimise_; }
    const RECT& titleButtonArea() const { return titleArea_; }
    bool HasCache() const { return static_cast<bool>(cache_); }

  private:
    // Stores the client rectangle, asks for a new frame cache and places the children.
    void OnSize(int width, int height);
    // Paints into `given` when not null, else runs the window's own paint cycle.
    void Paint(HWND window, HDC given);
    // HTCAPTION left of the title buttons (the window is dragged by its surface), else HTCLIENT.
    LRESULT HitTest(HWND window, LPARAM lp) const;
    void OnMouseMove(HWND window, POINT pt);
    void OnMouseLeave(HWND window);
    void OnLButtonDown(HWND window, POINT pt);
    void OnLButtonUp(HWND window, POINT pt);
    void BuildCache(HWND window, HDC reference);
    void DrawClose(HWND window, int cell);
    void DrawMinimise(HWND window, int cell);

    skin::BitmapList titleCells_ = nullptr;
    skin::Texture frameTexture_ = nullptr;
    skin::Bitmap bottomImage_ = nullptr;

    HWND list_ = nullptr, strip_ = nullptr;
    RECT client_{};
    bool sizeChanged_ = false;
    RECT close_{}, minimise_{}, titleArea_{};
    bool pressed_ = false, tracked_ = false, moved_ = false;
    int closeCell_ = -1, minimiseCell_ = -1;
    // Declared in the order they must go: the selection first, then the bitmap, then the DC.
    tk::UniqueDc cache_;
    tk::UniqueBitmap cacheBitmap_;
    HGDIOBJ cacheOldBitmap_ = nullptr;
};

} // namespace pd
