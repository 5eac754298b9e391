// The program's message box from its real template: what a user sees in it (texts, icon, default
// button, focus) and the result codes of its buttons and check box.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>

#include "downloader/dialogs/message_box.h"
#include "downloader/resources/resource.h"

namespace pd {
namespace {

// What a user sees in the box: visible controls by id, the title, the default button.
struct Seen {
    std::wstring title;
    std::map<int, std::wstring> visible;
    int defaultId = 0;
    int focusId = 0;
    bool hasIcon = false;
};

// Waits for the box on another thread, records it, optionally ticks the check box, then sends
// the command `id`.
std::future<Seen> Answer(const wchar_t* title, int id, bool tick = false) {
    return std::async(std::launch::async, [title = std::wstring(title), id, tick] {
        Seen seen;
        // Read only once shown: during its initialisation the box is not complete.
        HWND box = nullptr;
        for (int i = 0; i < 400 && !box; ++i) {
            box = ::FindWindowW(L"#32770", title.c_str());
            if (!box || !::IsWindowVisible(box)) {
                box = nullptr;
                ::Sleep(25);
            }
        }
        if (!box)
            return seen;
        ::Sleep(100);
        wchar_t text[300] = {};
        ::GetWindowTextW(box, text, 300);
        seen.title = text;
        for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            const int cid = static_cast<short>(::GetWindowLongPtrW(c, GWLP_ID));
            if (!(::GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE))
                continue;
            ::GetWindowTextW(c, text, 300);
            seen.visible[cid] = text;
            if (cid == IDC_MB_ICON)
                seen.hasIcon = ::SendMessageW(c, STM_GETICON, 0, 0) != 0;
        }
        seen.defaultId = LOWORD(::SendMessageW(box, DM_GETDEFID, 0, 0));
        GUITHREADINFO gui{};
        gui.cbSize = sizeof(gui);
        if (::GetGUIThreadInfo(::GetWindowThreadProcessId(box, nullptr), &gui) && gui.hwndFocus)
            seen.focusId = static_cast<short>(::GetWindowLongPtrW(gui.hwndFocus, GWLP_ID));
        if (tick)
            ::SendMessageW(::GetDlgItem(box, IDC_MB_CHECK), BM_SETCHECK, BST_CHECKED, 0);
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        return seen;
    });
}

TEST(MessageBoxDialogTest, ExitPromptLayoutAndCheckBit) {
    auto seen = Answer(L"退出提示", IDC_MB_BUTTON2, true);
    const int result =
        ShowMessageBox(nullptr, L"退出提示", L"退出提示：有任务在运行，确定退出？", L"下次不再提示", L"取消",
                       L"确定", nullptr, kIconQuestion, kMessageBoxButton1);
    const Seen s = seen.get();
    EXPECT_EQ(result, kMessageBoxButton2 | kMessageBoxChecked);
    EXPECT_EQ(s.title, L"退出提示");
    const std::map<int, std::wstring> expected = {{-1, L"退出提示：有任务在运行，确定退出？"},
                                                  {IDC_MB_ICON, L""},
                                                  {IDC_MB_CHECK, L"下次不再提示"},
                                                  {IDC_MB_BUTTON1, L"取消"},
                                                  {IDC_MB_BUTTON2, L"确定"}};
    EXPECT_EQ(s.visible, expected); // button 1039 stays hidden
    EXPECT_EQ(s.defaultId, IDC_MB_BUTTON1);
    EXPECT_EQ(s.focusId, IDC_MB_BUTTON1);
    EXPECT_TRUE(s.hasIcon);
}

TEST(MessageBoxDialogTest, ResultCodesTable) {
    struct Case {
        int command;
        bool tick;
        int expected;
    };
    const Case cases[] = {{IDC_MB_BUTTON1, false, kMessageBoxButton1},
                          {IDC_MB_BUTTON3, false, kMessageBoxButton3},
                          {IDC_MB_BUTTON3, true, kMessageBoxButton3 | kMessageBoxChecked},
                          {IDCANCEL, false, IDCANCEL},
                          {IDOK, true, IDOK | kMessageBoxChecked}};
    for (const Case& c : cases) {
        auto seen = Answer(L"提示", c.command, c.tick);
        const int result = ShowMessageBox(nullptr, L"提示", L"打开文件出错", L"同时删除文件", L"关闭",
                                          L"删除记录", L"重新下载", kIconInformation, kMessageBoxButton2);
        const Seen s = seen.get();
        EXPECT_EQ(result, c.expected) << c.command;
        EXPECT_EQ(s.defaultId, IDC_MB_BUTTON2);
        EXPECT_EQ(s.visible.count(IDC_MB_BUTTON3), 1u);
    }
}

TEST(MessageBoxDialogTest, ErrorBoxWithoutCheckAndDefaultTexts) {
    auto seen = Answer(L"出错了", IDC_MB_BUTTON1);
    EXPECT_EQ(ShowMessageBox(nullptr, L"出错了", L"非法的下载地址", nullptr, L"确定", nullptr, nullptr,
                             kIconError, kMessageBoxButton1),
              kMessageBoxButton1);
    const Seen s = seen.get();
    EXPECT_EQ(s.visible.count(IDC_MB_CHECK), 0u);
    EXPECT_EQ(s.visible.count(IDC_MB_BUTTON2), 0u);
    EXPECT_EQ(s.visible.at(-1), L"非法的下载地址");

    // No title or text given: the placeholders; an unknown icon kind: the program's icon.
    auto placeholder = Answer(L"提示标题", IDCANCEL);
    EXPECT_EQ(ShowMessageBox(nullptr, nullptr, L"", nullptr, L"OK", nullptr, nullptr, 0, 0), IDCANCEL);
    const Seen p = placeholder.get();
    EXPECT_EQ(p.visible.at(-1), L"提示文本");
    EXPECT_TRUE(p.hasIcon);
}

} // namespace
} // namespace pd
