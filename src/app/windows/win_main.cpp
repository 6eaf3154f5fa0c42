// Program entry of the Windows desktop applet.
#include "app/windows/form_basis.hpp"
#include "platform/win32/lglcd_library.hpp"
#include "platform/win32/win32_key_state.hpp"
#include "platform/win32/win32_listener.hpp"
#include "platform/win32/win32_locale.hpp"
#include "platform/win32/win32_ui_thread.hpp"

#include <commctrl.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

std::string ExecutableFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file(path, length < MAX_PATH ? length : 0);
    auto slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace tavolir;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    std::shared_ptr<const TBitmapFont> font;
    try {
        font = LoadLcdFont("", ExecutableFolder());
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Tavolir", MB_OK | MB_ICONERROR);
        return 1;
    }

    // These live until the process ends and are never destroyed: the LCD
    // library keeps the device open and may call back from its own thread
    // until then, through the engine and the user-interface thread.
    auto* ui = new TWin32UiThread;
    auto* library = new TWin32LcdLibrary;
    auto* keys = new TWin32KeyState;
    auto* listener = new TWin32Listener;
    TFormBasis* form = nullptr;
    // A library of the other bitness is named in the start-up message: the
    // user can do something about that.
    auto showMessage = [&form, library](const std::string& text) {
        const std::string& why = library->LoadFailureMessage();
        const std::string& shown = text == ConnectErrorMessage && !why.empty() ? why : text;
        if (form)
            form->ShowMessage(shown);
        else
            MessageBoxA(nullptr, shown.c_str(), "Tavolir", MB_OK);
    };
    auto* engine = new TTavolir(TServices{*ui, *library, *keys, font, showMessage});
    engine->Format = UserNumberFormat();
    form = new TFormBasis(instance, *engine, *ui, *listener);
    ui->OnError = [&form](const std::exception& error) { form->ShowError(error.what()); };

    // Every listener event goes to the engine, which ignores it after close.
    listener->OnAccept = [engine, ui] { ui->Guard([engine] { engine->TCPServerAccept(); }); };
    listener->OnClientRead = [engine, ui](std::uint64_t client, std::string_view text) {
        ui->Guard([engine, client, text] { engine->TCPServerClientRead(client, text); });
    };
    listener->OnClientDisconnect = [engine, ui](std::uint64_t client) {
        ui->Guard([engine, client] { engine->TCPServerClientDisconnect(client); });
    };
    listener->OnClientError = [engine](int& errorCode) { engine->TCPServerClientError(errorCode); };

    std::vector<std::string> args(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
    try {
        form->Load(args);
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Tavolir", MB_OK | MB_ICONERROR);
        return 1;
    }
    return form->Run();
}
