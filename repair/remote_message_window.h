// The hidden window through which the browser talks to Pixmend. It admits WM_COPYDATA from
// processes of any integrity level, copies each payload and handles it after the sender's
// SendMessage has returned (WM_PX_PROCESS_MESSAGE), in arrival order, on the main thread.
// Lifetime: the object owns the window; wWinMain keeps it for the life of the message loop.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "toolkit/window.h"

namespace pixmend {

inline constexpr wchar_t kRemoteWindowClass[] = L"KV_ImgRepair_RemoteMessage_Wnd";

class RepairHandler;

class RemoteMessageWindow final : public tk::Window {
  public:
    explicit RemoteMessageWindow(RepairHandler& handler) : handler_(handler) {}
    // WS_POPUP with WS_EX_TOOLWINDOW, no parent, title or menu; never shown.
    HWND Create();

    // Decodes one copied payload and hands it to the handler; unknown types and invalid
    // payloads change nothing.
    static void ProcessPayload(RepairHandler& handler, const std::uint8_t* data, std::size_t length);

  private:
    void GetClassInfo(WNDCLASSEXW& wc) const override;
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

    RepairHandler& handler_;
};

} // namespace pixmend
