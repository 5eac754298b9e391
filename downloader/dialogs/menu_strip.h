// The strip along the bottom of the main window: the link "清空列表", the check box
// "下载完成后关机" and the button "菜单" that opens the program's main menu, all painted by the
// strip itself. What it does reaches the parent as the main window's messages (1124, 1126, 1127,
// WM_CLOSE); the completion-tip setting and the feedback page it handles through its Settings.
// Lifetime: the main window owns the object and creates, places and destroys its window; the
// object owns the window, its fonts and the images it loaded (released with the object).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "toolkit/handles.h"
#include "toolkit/window.h"

namespace pd {

class MenuStrip : public tk::Window {
  public:
    // Main menu entries.
    static constexpr UINT kCmdNewTask = 132;      // "新建任务..."
    static constexpr UINT kCmdOpenSeedFile = 133; // "打开BT种子文件..."
    static constexpr UINT kSeparator = 1003;
    static constexpr UINT kCmdPowerOff = 1005;      // "下载完成后关机"
    static constexpr UINT kCmdCompletionTip = 1008; // "下载完成后提示"
    static constexpr UINT kCmdFeedback = 1007;      // "问题反馈"
    static constexpr UINT kCmdExit = 1009;          // "退出"
    static constexpr COLORREF kTextColour = RGB(12, 120, 231);
    static constexpr int kHeight = 30;

    // The settings the strip reads and writes itself (user.conf belongs to the shell).
    struct Settings {
        std::function<bool()> completionTip;
        std::function<void(bool)> setCompletionTip;
        // The full address of the feedback page.
        std::function<std::wstring()> feedbackAddress;
    };

    MenuStrip() = default;
    ~MenuStrip() override;

    // Creates the child window and loads the images (beside the program: skin\downloader).
    bool Create(HWND parent, const RECT& rect, Settings settings);
    bool powerOff() const { return powerOff_; }

    // The hit rectangles of a client area of the given width (client coordinates).
    static RECT LinkRect() { return RECT{12, 5, 74, 30}; }
    static RECT CheckRect() { return RECT{96, 9, 110, 21}; }
    static RECT MenuButtonRect(int clientWidth) { return RECT{clientWidth - 75, 5, clientWidth - 8, 29}; }

    // Paints the whole strip into dc (client coordinates), as WM_PAINT does through its buffer.
    void Paint(HDC dc);

    static constexpr wchar_t kClassName[] = L"PelidropMenuStrip";

  protected:
    void GetClassInfo(WNDCLASSEXW& wc) const override { wc.lpszClassName = kClassName; }
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void LoadImages();
    void OnMouseMove(POINT pt);
    void OnMouseLeave();
    void OnLButtonDown(POINT pt);
    void OnLButtonUp(POINT pt);
    void OnCommand(UINT id);
    void TogglePowerOff();
    void OpenMainMenu();
    void Repaint(const RECT& rect);
    RECT MenuButton() const;

    Settings settings_;
    bool powerOff_ = false;
    bool hoverCheck_ = false;
    bool hoverMenu_ = false;
    bool pressed_ = false;
    bool tracking_ = false;
    tk::UniqueFont underlinedFont_;
    tk::UniqueFont plainFont_;
    void* menuButtonImages_ = nullptr; // state-image list of MenuBtn.png
    void* background_ = nullptr;       // toolwndbk.png
    void* checkImages_ = nullptr;      // state-image list of check_standard.png
};

} // namespace pd
