// Program entry of the Windows desktop applet.
#include "app/windows/applet_settings.hpp"
#include "app/windows/applet_status.hpp"
#include "app/windows/export_action.hpp"
#include "app/windows/export_menu.hpp"
#include "app/windows/form_basis.hpp"
#include "app/windows/media_keys.hpp"
#include "app/windows/settings_file.hpp"
#include "app/windows/web_view.hpp"
#include "platform/win32/command_output.hpp"
#include "platform/win32/executable_folder.hpp"
#include "platform/win32/lglcd_library.hpp"
#include "platform/win32/saved_games.hpp"
#include "platform/win32/win32_key_state.hpp"
#include "platform/win32/win32_listener.hpp"
#include "platform/win32/win32_locale.hpp"
#include "platform/win32/win32_ui_thread.hpp"
#include "telemetry/link_status.hpp"

#include <commctrl.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

std::string ProgramName() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file(path, length < MAX_PATH ? length : 0);
    auto slash = file.find_last_of("\\/");
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// A second start brings the first copy's window forward and ends: two copies
// would fight over the telemetry port and the browser view's, and put two
// icons in the notification area. The first may still be starting (its window
// not made yet), so it is looked for a few seconds.
void BringFirstCopyForward() {
    const UINT message = RegisterWindowMessageA(tavolir::ShowFormMessageName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND first = FindWindowA(tavolir::FormClassName, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(first, &process);
            AllowSetForegroundWindow(process);
            PostMessageA(first, message, 0, 0);
            return;
        }
        Sleep(100);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace tavolir;
    std::vector<std::string> args(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
    const TAppletCommandLine commandLine = ParseAppletCommandLine(args);
    if (commandLine.Help) {
        MessageBoxA(nullptr, AppletHelpText(ProgramName()).c_str(), "Tavolir",
                    MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // The export script comes from export\ beside the program (the zip's folder).
    const std::filesystem::path shippedExport =
        FindShippedExport({std::filesystem::path(ExecutableFolderW()) / L"export"});
    const std::filesystem::path savedGames = SavedGamesFolder();
    // --install-export / --uninstall-export: done, said, and the program ends,
    // whether or not another copy runs.
    if (commandLine.Export) {
        std::optional<std::filesystem::path> folder;
        if (commandLine.Export->Folder) folder = std::filesystem::path(*commandLine.Export->Folder);
        const TExportCommandOutcome outcome =
            RunExportCommandLine(commandLine.Export->Install, folder, savedGames, shippedExport);
        if (!WriteCommandOutput(outcome.Text))
            MessageBoxA(nullptr, outcome.Text.c_str(), "Tavolir",
                        MB_OK | (outcome.ExitStatus ? MB_ICONERROR : MB_ICONINFORMATION));
        return outcome.ExitStatus;
    }
    // One copy at a time, per user session; the handle is held until the
    // process ends.
    HANDLE oneCopy = CreateMutexA(nullptr, FALSE, "Local\\Tavolir.OneCopy");
    if (oneCopy && GetLastError() == ERROR_ALREADY_EXISTS) {
        BringFirstCopyForward();
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    std::shared_ptr<const TBitmapFont> font;
    try {
        font = LoadLcdFont("", ExecutableFolder());
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Tavolir", MB_OK | MB_ICONERROR);
        return 1;
    }

    // What was remembered, and what the command line says: a browser-view
    // address or a telemetry port given there is remembered too.
    auto* settingsFile = new TSettingsFile;
    TAppletSettings settings = settingsFile->Load();
    const TAppletSettings remembered = settings;
    if (commandLine.Web) settings.Web = *commandLine.Web;
    if (commandLine.Port) settings.Port = *commandLine.Port;
    if (!(settings == remembered)) settingsFile->Save(settings);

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
    webStatus.Wanted = settings.Web.Enabled;
    // The link's line has room for a few words; the hint takes the whole reason.
    if (settings.Web.Enabled) {
        if (web->Start(settings.Web.Address, settings.Web.Port)) {
            webStatus.Url = web->Url();
            for (const std::string& url : web->NetworkUrls())
                webStatus.Network += (webStatus.Network.empty() ? "" : " ") + url;
        } else {
            webStatus.Problem = web->PortTakenError()
                                    ? web->Error()
                                    : "cannot use " + FormatWebSetting(settings.Web);
            webStatus.Detail = web->Error();
        }
    }

    TFormBasis* form = nullptr;
    // Nothing waits for the user until the start-up sequence has run to its
    // end (the display drawn with the remembered settings): a message box
    // meanwhile would let samples and the browser view meet a half-made
    // display. Its messages are kept until then.
    bool starting = true;
    std::vector<std::string> startMessages;
    // A library of the other bitness is named in the start-up words: the user
    // can do something about that. While the browser view serves the display,
    // a missing LCD is said in the window and the tray tip instead of a box,
    // as every start without the keyboard would otherwise stop at one.
    auto showMessage = [&form, &starting, &startMessages, library, web](const std::string& text) {
        const std::string& why = library->LoadFailureMessage();
        std::string shown = text == ConnectErrorMessage && !why.empty() ? why : text;
        const bool lcdMissing = text == ConnectErrorMessage;
        if (lcdMissing && web->Running()) {
            shown = why.empty()
                        ? "No keyboard LCD found: the display is in your browser at " + web->Url()
                        : why + "; until then the display is in your browser at " + web->Url();
        }
        if (lcdMissing && form)
            form->SetStatus(TStatusSubject::Lcd, shown,
                            why.empty() ? "no keyboard LCD found" : "LCD library of the other kind",
                            true);
        if (lcdMissing && web->Running()) return;
        if (starting)
            startMessages.push_back(shown);
        else if (form)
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
    if (!commandLine.Errors.empty()) {
        std::string said = "Not understood on the command line, left out: ";
        for (std::size_t i = 0; i < commandLine.Errors.size(); ++i)
            said += (i ? "; " : "") + commandLine.Errors[i];
        form->SetStatus(TStatusSubject::Options, said,
                        "command line not understood: see the window", true);
    }
    // What the listener hears, in the window, the tray tip and the browser
    // view, while it listens.
    auto* link = new TLinkStatusWatch(*ui, settings.Port);
    auto* listening = new bool(false);
    link->OnChange = [&form, listening, web](const TLinkWords& words) {
        if (*listening) form->SetStatus(TStatusSubject::Telemetry, words.Text(), words.Link);
        web->LinkStatus(words);
    };
    // The export script: where it is installed, and the button that installs it.
    form->SetStatus(
        TStatusSubject::Export,
        ExportStatusLine(savedGames, ExportPlaces(savedGames, shippedExport), shippedExport));
    form->OnExportClick = [&form, savedGames, shippedExport](HWND button) {
        const auto done = RunExportMenu(form->Handle(), button, savedGames, shippedExport);
        if (!done) return;
        form->SetStatus(
            TStatusSubject::Export,
            ExportStatusLine(savedGames, ExportPlaces(savedGames, shippedExport), shippedExport) +
                "\r\n" + *done);
    };
    // The listener says where it waits, or why it cannot, and tries again.
    listener->OnState = [&form, listener, link, listening](TWin32Listener::TState state,
                                                           int errorCode) {
        const std::uint16_t port = listener->Port();
        *listening = state == TWin32Listener::TState::Listening;
        switch (state) {
        case TWin32Listener::TState::Listening:
            link->SetPort(port);
            form->SetStatus(TStatusSubject::Telemetry, link->Words().Text(), link->Words().Link);
            break;
        case TWin32Listener::TState::PortInUse:
            form->SetStatus(TStatusSubject::Telemetry, PortInUseWords(port), PortInUseTip(port),
                            true);
            break;
        case TWin32Listener::TState::Failed:
            form->SetStatus(TStatusSubject::Telemetry, CannotListenWords(port, errorCode),
                            "cannot listen on port " + std::to_string(port), true);
            break;
        }
    };

    // Every listener event goes to the engine, which ignores it after close.
    listener->OnAccept = [engine, ui] { ui->Guard([engine] { engine->TCPServerAccept(); }); };
    listener->OnClientRead = [engine, ui, link](std::uint64_t client, std::string_view text) {
        ui->Guard([engine, client, text] { engine->TCPServerClientRead(client, text); });
        ui->Guard([link, client, text] { link->Read(client, text); });
    };
    listener->OnClientDisconnect = [engine, ui, link](std::uint64_t client) {
        ui->Guard([engine, client] { engine->TCPServerClientDisconnect(client); });
        ui->Guard([link, client] { link->Disconnected(client); });
    };
    listener->OnClientConnect = [ui, link](std::uint64_t client, const std::string& peer) {
        ui->Guard([link, client, &peer] { link->Connected(client, peer); });
    };
    listener->OnClientError = [engine](int& errorCode) { engine->TCPServerClientError(errorCode); };

    // The engine reads the extras from the first parameter; here they may
    // come anywhere.
    const std::vector<std::string> engineArgs =
        commandLine.Extras ? std::vector<std::string>{"-zumtax"} : std::vector<std::string>{};
    try {
        form->Load(engineArgs);
    } catch (const std::exception& error) {
        MessageBoxA(nullptr, error.what(), "Tavolir", MB_OK | MB_ICONERROR);
        return 1;
    }
    starting = false;
    for (const std::string& message : startMessages)
        form->ShowMessage(message);
    return form->Run();
}
