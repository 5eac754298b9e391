// Subclassing of an existing window (usually a standard control) through SetWindowSubclass.
// Lifetime: the object owns the subclassing, not the window. Destroying the object removes the
// subclass; a window destroyed first makes the object inert (hwnd() null).
#pragma once
#include <windows.h>

#include "toolkit/message.h"

namespace tk {

class Subclass {
  public:
    Subclass() noexcept;
    virtual ~Subclass();
    Subclass(const Subclass&) = delete;
    Subclass& operator=(const Subclass&) = delete;

    // False when already attached or when the system refuses. reflect: the parent's owner-draw
    // and notification messages about this window come back to OnMessage as Reflected(msg).
    bool Attach(HWND window, bool reflect = false) noexcept;
    void Detach() noexcept;
    HWND hwnd() const noexcept { return hwnd_; }

  protected:
    // kNotHandled: the window's own procedure runs.
    virtual MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp);
    LRESULT DefaultProc(UINT message, WPARAM wp, LPARAM lp) noexcept;

  private:
    static LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp, UINT_PTR id,
                                       DWORD_PTR self) noexcept;

    HWND hwnd_ = nullptr;
    UINT_PTR id_;
};

} // namespace tk
