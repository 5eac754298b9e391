// A link look for a static text control that has the "notify" style: blue, underlined, centred
// text and the hand cursor. Clicks stay the control's own: the dialog still gets them as command
// messages with the control's identifier.
// Lifetime: the object owns its two pens and the subclassing, not the control; it must outlive
// the attachment (destroying it first detaches, a control destroyed first leaves it inert).
#pragma once
#include <windows.h>

#include "toolkit/handles.h"
#include "toolkit/subclass.h"

namespace pd {

class LinkLabel : public tk::Subclass {
  public:
    static constexpr COLORREF kEnabledColour = RGB(32, 32, 255);
    static constexpr COLORREF kDisabledColour = RGB(192, 192, 192);

    LinkLabel();

    // Subclasses the static control; false when it is not a window or is already attached.
    bool Attach(HWND label) noexcept { return tk::Subclass::Attach(label); }
    bool IsEnabled() const noexcept { return isEnabled_ != 0; }

    // Paints the label into any device context the size of its client area.
    void Paint(HDC dc) const;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    tk::UniquePen enabledPen_;
    tk::UniquePen disabledPen_;
    int isEnabled_ = 1;
};

} // namespace pd
