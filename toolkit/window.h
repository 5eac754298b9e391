// Base of the windows whose class we register.
// Lifetime: the object owns the window. Destroying the object destroys the window; when the
// window is destroyed first (by the user or the system), the object stays alive but inert
// (hwnd() is null) and OnFinalMessage runs last, where a heap object may delete itself.
// A derived class that handles WM_DESTROY calls Destroy() in its own destructor: by the time
// ~Window runs, its OnMessage is no longer the derived one.
#pragma once
#include <windows.h>

#include "toolkit/message.h"

namespace tk {

class Window {
  public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Registers the class on first use and creates the window. Null on failure, or when this
    // object already has a window. menu_or_id: the menu of a top-level window, a child's id.
    HWND Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style = 0,
                const RECT& rect = DefaultRect(), HMENU menu_or_id = nullptr);
    // DestroyWindow, when there is a window.
    void Destroy() noexcept;
    HWND hwnd() const noexcept { return hwnd_; }

    // The object bound to a window created by this class, or null.
    static Window* FromHandle(HWND window) noexcept;
    static const RECT& DefaultRect() noexcept;

  protected:
    // The class this window is created with. Override to give a name of its own, a brush, an
    // icon, styles. The default is a plain class named after typeid, arrow cursor, no background.
    virtual void GetClassInfo(WNDCLASSEXW& wc) const;
    // Handle a message with a switch; return kNotHandled for the default processing.
    virtual MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp);
    // After WM_NCDESTROY, once the object is no longer bound to the window.
    virtual void OnFinalMessage(HWND window);
    LRESULT DefaultProc(UINT message, WPARAM wp, LPARAM lp) noexcept;

  private:
    static LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp) noexcept;
    LRESULT Dispatch(UINT message, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;
};

} // namespace tk
