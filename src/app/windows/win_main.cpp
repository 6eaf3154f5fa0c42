// Program entry of the Windows desktop applet.
#include "app/windows/applet_settings.hpp"
#include "app/windows/form_basis.hpp"
#include "app/windows/media_keys.hpp"
#include "app/windows/settings_file.hpp"
#include "app/windows/web_view.hpp"
#include "platform/win32/executable_folder.hpp"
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

    // What was remembered, and what the command line says after the optional
    // -zumtax: a browser-view address given there is remembered too.
    std::vector<std::string> args(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
    auto* settingsFile = new TSettingsFile;
    TAppletSettings settings = settingsFile->Load();
    TAppletCommandLine commandLine = ParseAppletCommandLine(args);
    if (commandLine.Web && !(*commandLine.Web == settings.Web)) {
        settings.Web = *commandLine.Web;
        settingsFile->Save(settings);
    }

    // These live until the process ends and are never destroyed: the LCD
    // library keeps the device open and may call back from its own thread
    // until then, through the engine and the user-interface thread.
    auto* ui = new TWin32UiThread;
    auto* library = new TWin32LcdLibrary;
    auto* keyboard = new TWin32KeyState;
    auto* keys = new TAppletMediaKeys(*keyboard);
    auto* listener = new TWin32Listener;
    TTavolir* engine = nullptr;
    // The browser view's keys, played on this thread: soft keys as the
    // keyboard's soft buttons would report them, media keys through the latch
    // the media poll reads.
    auto* browserKeys = new TKeyPacer(
        *ui,
        [&engine](std::uint32_t mask) {
            if (engine && engine->G15) engine->G15->PressSoftButtons(mask);
        },
        keys->Browser());
    auto* web = new TWebView(*ui, *browserKeys);
    TWebStatus webStatus;
    webStatus.Wanted = settings.Web.Enabled || !commandLine.Error.empty();
    // The link's line has room for a few words; the hint takes the whole reason.
    if (!commandLine.Error.empty()) {
        webStatus.Problem = "see the --web option";
        webStatus.Detail = commandLine.Error;
    } else if (settings.Web.Enabled) {
        if (web->Start(settings.Web.Address, settings.Web.Port)) {
            webStatus.Url = web->Url();
        } else {
            webStatus.Problem = web->PortTakenError()
                                    ? web->Error()
                                    : "cannot use " + FormatWebSetting(settings.Web);
            webStatus.Detail = web->Error();
        }
    }

    TFormBasis* form = nullptr;
    // A library of the other bitness is named in the start-up message: the
    // user can do something about that. Without an LCD the message says
    // where the display is instead.
    auto showMessage = [&form, library, web](const std::string& text) {
        const std::string& why = library->LoadFailureMessage();
        std::string shown = text == ConnectErrorMessage && !why.empty() ? why : text;
        if (text == ConnectErrorMessage && web->Running()) {
            shown = why.empty()
                        ? "No keyboard LCD found: the display is in your browser at " + web->Url()
                        : why + "; until then the display is in your browser at " + web->Url();
        }
        if (form)
            form->ShowMessage(shown);
        else
            MessageBoxA(nullptr, shown.c_str(), "Tavolir", MB_OK);
    };
    engine = new TTavolir(TServices{*ui, *library, *keys, font, showMessage});
    engine->Format = UserNumberFormat();
    // Every frame the engine shows goes to the browser view, LCD or not.
    engine->G15->AddFrameSink(*web);
    // The map's values too, while a map viewer is open.
    web->Watch(*engine);
    form = new TFormBasis(instance, *engine, *ui, *listener, *settingsFile, settings, webStatus);
    form->OnClose = [web] { web->Stop(); };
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

    try {
        form->Load(args);
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Tavolir", MB_OK | MB_ICONERROR);
        return 1;
    }
    return form->Run();
}
