/*
 * Wraps one message-only window and routes its messages to a handler. The constructor creates the
 * window with the default procedure, then stores the object's address in the window's user data
 * and swaps in WindowProc, which reads that address back to find the handler. The destructor
 * breaks this link before the window goes.
 */
#include "platform/win32/message_window.hpp"

#include <stdexcept>

namespace tavolir {

namespace {

constexpr const wchar_t* MessageWindowClass = L"TavolirMessageWindow";

void RegisterClassOnce(HINSTANCE instance) {
    // Runs on the first call only; a failed registration is remembered, so later calls throw too.
    static const bool registered = [instance] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW; // replaced per window in WM_NCCREATE
        windowClass.hInstance = instance;
        windowClass.lpszClassName = MessageWindowClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered) throw std::runtime_error("Cannot register the message window class");
}

} // namespace

TMessageWindow::TMessageWindow(THandler handler) : FHandler(std::move(handler)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterClassOnce(instance);
    FHandle = CreateWindowExW(0, MessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance, nullptr);
    if (!FHandle) throw std::runtime_error("Cannot create a message window");
    // The address goes in before the procedure, so WindowProc finds it from its first message.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
}

TMessageWindow::~TMessageWindow() {
    // Messages sent during DestroyWindow then find no object and get default handling.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
}

LRESULT CALLBACK TMessageWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    auto* self = reinterpret_cast<TMessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (self && self->FHandler && self->FHandler(message, wParam, lParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace tavolir
