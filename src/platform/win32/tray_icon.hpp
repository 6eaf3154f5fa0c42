// One icon of a window in the notification area: added and removed with the
// shell's single-byte record, put back when the task bar restarts (it forgets
// every icon then), and its mouse events handed to the owner.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <string>

namespace tavolir {

class TTrayIcon {
  public:
    // The record in its first layout with the 128-byte tip: 488 bytes in a
    // 32-bit program, 504 in a 64-bit one.
    static constexpr DWORD RecordSize = NOTIFYICONDATAA_V2_SIZE;

    TTrayIcon(UINT id, UINT callbackMessage);
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    // The tip; empty means the window's caption. At most 127 characters are
    // shown; a "\n" starts a new line.
    std::string Tip;

    // Adds the icon of the window, with its tip.
    void Add(HWND window, HICON icon);
    // Shows the tip as it now is (after the icon was added).
    void Modify();
    void Remove();
    bool Added() const { return FAdded; }

    // For the window procedure: true when the message was the icon's (its
    // callback, or the task bar's restart).
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The mouse message that happened on the icon (WM_LBUTTONDBLCLK, ...).
    std::function<void(UINT mouseMessage)> OnMouse;

  private:
    NOTIFYICONDATAA Record() const;
    void FillTip(NOTIFYICONDATAA& data) const;

    UINT FId;
    UINT FCallbackMessage;
    UINT FTaskbarCreatedMessage;
    HWND FWindow = nullptr;
    HICON FIcon = nullptr;
    bool FAdded = false;
};

} // namespace tavolir
