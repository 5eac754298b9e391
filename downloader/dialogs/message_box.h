// The program's own message box (dialog template 210): up to three buttons, an optional check
// box and an icon. Lives only while shown; the request is copied into the dialog object.
#pragma once

#include <windows.h>

#include "toolkit/dialog.h"

namespace pd {

// Result codes: the three buttons, plus kMessageBoxChecked when the check box was ticked. The
// dialog's own OK and cancel (Enter without a default button, Escape, the close box) give 1 and 2.
inline constexpr int kMessageBoxButton1 = 32753; // button 1004, rightmost
inline constexpr int kMessageBoxButton2 = 32754; // button 1038, middle
inline constexpr int kMessageBoxButton3 = 32755; // button 1039, leftmost
inline constexpr int kMessageBoxChecked = 0x8000;

enum MessageBoxIcon { kIconInformation = 1, kIconQuestion = 2, kIconError = 3, kIconWarning = 4 };

// Texts in fixed-size arrays; an empty text leaves its item out.
struct MessageBoxRequest {
    wchar_t titleText[64] = {};
    wchar_t messageText[256] = {};
    wchar_t button1Text[8] = {};
    wchar_t button2Text[8] = {};
    wchar_t button3Text[8] = {};
    wchar_t checkText[32] = {};
    int iconKind = 0;
    int defaultCode = 0;
};

class MessageBoxDialog : public tk::Dialog {
  public:
    explicit MessageBoxDialog(const MessageBoxRequest& request);

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void OnInit();
    HICON LoadRequestIcon() const;

    MessageBoxRequest request_;
};

// Shows the box modally over `owner` (may be null) and returns the result code. Null or empty
// texts leave their items out; the title and message fall back to "提示标题" and "提示文本".
int ShowMessageBox(HWND owner, const wchar_t* title, const wchar_t* text, const wchar_t* checkText,
                   const wchar_t* button1Text, const wchar_t* button2Text, const wchar_t* button3Text,
                   int iconKind, int defaultCode);

} // namespace pd
