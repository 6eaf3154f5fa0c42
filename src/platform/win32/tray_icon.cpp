/*
 * Drives one notification-area icon through the shell. Add keeps the window and icon handles, so
 * the same call can be repeated when the task bar announces itself anew. The window procedure
 * passes its messages to HandleMessage, which either forwards the mouse event or puts the icon
 * back.
 */
#include "platform/win32/tray_icon.hpp"

#include <cstddef>

namespace tavolir {

static_assert(TTrayIcon::RecordSize == (sizeof(void*) == 4 ? 488 : 504));
static_assert(offsetof(NOTIFYICONDATAA, szTip) == (sizeof(void*) == 4 ? 24 : 40));
static_assert(sizeof(NOTIFYICONDATAA::szTip) == 128);

TTrayIcon::TTrayIcon(UINT id, UINT callbackMessage)
    : FId(id), FCallbackMessage(callbackMessage),
      FTaskbarCreatedMessage(RegisterWindowMessageA("TaskbarCreated")) {}

// The shell identifies an icon by window and id together, so adding, changing and deleting all
// start from this record.
NOTIFYICONDATAA TTrayIcon::Record() const {
    NOTIFYICONDATAA data{};
    data.cbSize = RecordSize;
    data.hWnd = FWindow;
    data.uID = FId;
    return data;
}

void TTrayIcon::Add(HWND window, HICON icon) {
    FWindow = window;
    FIcon = icon;
    NOTIFYICONDATAA data = Record();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP; // 7
    data.uCallbackMessage = FCallbackMessage;
    data.hIcon = FIcon;
    FillTip(data);
    // The shell's answer is not examined: without an icon the window still hides.
    Shell_NotifyIconA(NIM_ADD, &data);
    FAdded = true;
}

void TTrayIcon::FillTip(NOTIFYICONDATAA& data) const {
    if (Tip.empty())
        GetWindowTextA(FWindow, data.szTip, sizeof data.szTip);
    else
        lstrcpynA(data.szTip, Tip.c_str(), sizeof data.szTip);
}

void TTrayIcon::Modify() {
    if (!FAdded) return;
    NOTIFYICONDATAA data = Record();
    data.uFlags = NIF_TIP;
    FillTip(data);
    Shell_NotifyIconA(NIM_MODIFY, &data);
}

void TTrayIcon::Remove() {
    NOTIFYICONDATAA data = Record();
    Shell_NotifyIconA(NIM_DELETE, &data);
    FAdded = false;
}

bool TTrayIcon::HandleMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message == FCallbackMessage) {
        if (OnMouse) OnMouse(LOWORD(lParam));
        return true;
    }
    // RegisterWindowMessageA returns 0 on failure, and 0 is also WM_NULL; without the first test
    // that message would be taken for a restart.
    if (FTaskbarCreatedMessage != 0 && message == FTaskbarCreatedMessage) {
        // Without its icon a hidden window could not be reached again.
        if (FAdded) Add(FWindow, FIcon);
        return true;
    }
    return false;
}

} // namespace tavolir
