// Turning the computer off once the downloads are done: the 30-second countdown (dialog template
// 203) and the power-off itself.
// Lifetime: the countdown lives on the caller's stack while it is shown (modal).
#pragma once

#include <windows.h>

#include <functional>

#include "downloader/resources/resource.h"
#include "toolkit/dialog.h"

namespace pd {

// Enables the shutdown privilege in the process token and asks the system to shut down and power
// off, forcing applications to close. Nothing happens when the privilege cannot be had. What the
// system answers to the request is not looked at. Only this function touches the system.
void PowerOffComputer();

class PowerOffCountdown : public tk::Dialog {
  public:
    static constexpr UINT kTemplate = IDD_POWER_OFF;
    static constexpr int kTextId = -1;
    static constexpr UINT_PTR kTimer = 1;
    static constexpr int kSeconds = 30;

    // periodMs: the tick; a second, except in tests.
    explicit PowerOffCountdown(UINT periodMs = 1000);
    int secondsLeft() const { return secondsLeft_; }

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void OnTick();

    UINT periodMs_;
    int secondsLeft_ = kSeconds;
};

// What WM_PD_POWER_OFF_DIALOG does: the countdown, owned by the active window of the moment;
// when it ends with "立即执行" or runs out, powerOff runs (PowerOffComputer in the program, a
// recorder in tests). Returns the countdown's result: 1 power off, 2 cancelled, -1 no dialog.
INT_PTR RunPowerOffCountdown(const std::function<void()>& powerOff, UINT periodMs = 1000);

} // namespace pd
