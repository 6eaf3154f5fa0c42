// Test helper for the Wine tests, run on the same Wine desktop as Tavolir:
//   sendkeys key VK...          press and release each virtual key via SendInput
//   sendkeys click X Y [right|double]   mouse input at desktop coordinates
//   sendkeys windows            list top-level windows, their client areas and controls (a
//                               line break in a text is written as \n)
//   sendkeys close CLASS        ask the top-level window of that class to close
//   sendkeys minimize CLASS     send it the minimise command, as its title bar does
//   sendkeys tray-delete CLASS  remove its tray icon (id 1), as a task bar restart does
//   sendkeys taskbar-created    tell every window that the task bar has restarted
//   sendkeys stay               do nothing until ended: while a program runs, Wine keeps
//                               its desktop and services up between the tests' programs
// SendInput reaches GetAsyncKeyState while Tavolir's window is hidden, which
// X key events do not.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Key(WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (down ? 0 : KEYEVENTF_KEYUP);
    SendInput(1, &input, sizeof input);
}

void Mouse(DWORD flags, int x, int y) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof input);
}

void Describe(HWND window, const char* kind) {
    char title[1024] = {};
    char className[128] = {};
    // GetWindowText does not read the text of another program's edit control.
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    GetClassNameA(window, className, sizeof className);
    // One window a line: a multi-line text (the status panel) keeps its breaks as \n.
    std::string text;
    for (const char* c = title; *c; ++c) {
        if (*c == '\r') continue;
        if (*c == '\n')
            text += "\\n";
        else
            text += *c == '\t' ? ' ' : *c;
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    std::printf("%s\t%llu\t%d\t%s\t%s\t%ld\t%ld\t%ld\t%ld\n", kind,
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
                IsWindowVisible(window) ? 1 : 0, className, text.c_str(), rect.left, rect.top,
                rect.right, rect.bottom);
}

BOOL CALLBACK ListChild(HWND window, LPARAM) {
    Describe(window, "child");
    return TRUE;
}

BOOL CALLBACK ListTop(HWND window, LPARAM) {
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    if (!title[0]) return TRUE;
    Describe(window, "top");
    // Its client area on the screen, as a line of its own.
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    std::printf("client\t%llu\t%d\t\t\t%ld\t%ld\t%ld\t%ld\n",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
                IsWindowVisible(window) ? 1 : 0, client.left, client.top, client.right,
                client.bottom);
    EnumChildWindows(window, ListChild, 0);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string command = argv[1];
    if (command == "key") {
        for (int i = 2; i < argc; ++i) {
            auto virtualKey = static_cast<WORD>(std::strtoul(argv[i], nullptr, 0));
            Key(virtualKey, true);
            Sleep(50);
            Key(virtualKey, false);
            Sleep(50);
        }
        return 0;
    }
    if (command == "click" && argc >= 4) {
        int x = std::atoi(argv[2]);
        int y = std::atoi(argv[3]);
        std::string how = argc > 4 ? argv[4] : "left";
        Mouse(0, x, y);
        Sleep(50);
        DWORD down = how == "right" ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
        DWORD up = how == "right" ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
        for (int i = 0; i < (how == "double" ? 2 : 1); ++i) {
            Mouse(down, x, y);
            Sleep(30);
            Mouse(up, x, y);
            Sleep(30);
        }
        return 0;
    }
    if (command == "windows") {
        EnumWindows(ListTop, 0);
        std::fflush(stdout);
        return 0;
    }
    if (command == "tray-delete" && argc >= 3) {
        NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = FindWindowA(argv[2], nullptr);
        data.uID = 1;
        return data.hWnd && Shell_NotifyIconA(NIM_DELETE, &data) ? 0 : 1;
    }
    if (command == "stay") {
        Sleep(INFINITE);
        return 0;
    }
    if (command == "taskbar-created") {
        PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
        return 0;
    }
    if ((command == "close" || command == "minimize") && argc >= 3) {
        HWND window = FindWindowA(argv[2], nullptr);
        if (!window) return 1;
        if (command == "close")
            PostMessageA(window, WM_CLOSE, 0, 0);
        else
            PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return 0;
    }
    return 2;
}
