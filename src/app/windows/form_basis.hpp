// The main window: title, version, credit and web link on a gradient, the
// bullseye inputs, Minimize and Close, and below them a status panel with what
// Tavolir has to say (the same words, short, in the tray icon's tip); it hides
// itself to the notification area right after start unless the panel says
// something the user should read. It turns window events into calls on the
// engine. The designed pixel positions are scaled to the window's DPI.
#pragma once

#include "app/windows/applet_settings.hpp"
#include "app/windows/applet_status.hpp"
#include "app/windows/settings_file.hpp"
#include "engine/tavolir.hpp"
#include "platform/win32/shader.hpp"
#include "platform/win32/tray_icon.hpp"
#include "platform/win32/win32_listener.hpp"
#include "platform/win32/win32_ui_thread.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tavolir {

// Texts of our own for the credit line and the web link.
inline constexpr const char* DeveloperCredit = "by the Tavolir developers";
inline constexpr const char* MakerName = "Tavolir project";
// Without the browser view the link opens the readme that ships next to the
// program: a target every user has, whether online or not.
inline constexpr const char* LinkTargetName = "README-windows.txt";
// With it, the link opens the view in the default browser.
inline constexpr const char* WebLinkText = "Open the display in your browser";

// Where the browser view is, for the window's link and the tray icon's tip.
struct TWebStatus {
    bool Wanted = false; // on by the settings or the command line
    std::string Url;     // where it is served; empty when it is not
    std::string Network; // off loopback: where other devices open it, the URLs apart
    std::string Problem; // why it is not, in a few words (the link, the tray tip)
    std::string Detail;  // and in full (the link's hint)
};

// The window's class name, by which a second start finds the first.
inline constexpr const char* FormClassName = "TFormBasis";
// Registered message a second start posts to the first's window: show yourself.
inline constexpr const char* ShowFormMessageName = "Tavolir.ShowMainWindow";

class TFormBasis {
  public:
    // The designed client area, at 96 DPI; the status panel lies below it.
    static constexpr int ClientWidth = 346;
    static constexpr int ClientHeight = 279;
    static constexpr UINT TrayCallbackMessage = WM_USER + 1; // 0x401
    static constexpr UINT TrayIconId = 1;

    TFormBasis(HINSTANCE instance, TTavolir& engine, TWin32UiThread& ui, TWin32Listener& listener,
               TSettingsFile& settingsFile, TAppletSettings settings, TWebStatus web);
    ~TFormBasis();
    TFormBasis(const TFormBasis&) = delete;
    TFormBasis& operator=(const TFormBasis&) = delete;

    // Creates the window with its settings (not yet shown), starts TimerHide
    // and runs FormCreate.
    void Load(const std::vector<std::string>& args);
    // The message loop: shows the window, then runs until it has closed.
    int Run();

    HWND Handle() const { return FHandle; }

    // Runs when the window closes, before the program ends (the browser view
    // stops there).
    std::function<void()> OnClose;

    // The "Install the export script" button under the status panel, clicked.
    std::function<void(HWND button)> OnExportClick;

    // A plain message box owned by the window, as the framework shows one.
    void ShowMessage(const std::string& text) const;
    void ShowError(const std::string& text) const;

    // One subject of the status panel and the tray tip (see TAppletStatus).
    void SetStatus(TStatusSubject subject, std::string full, std::string shortForm = {},
                   bool problem = false);

  private:
    struct TLabel {
        RECT Bounds;
        std::string Text;
        HFONT Font;
        COLORREF Colour;
    };
    struct TSpinEdit {
        HWND Edit = nullptr;
        HWND UpDown = nullptr;
    };

    // Event handlers under their given names.
    void FormCreate(const std::vector<std::string>& args);
    bool FormCloseQuery();
    void ButtonCloseClick();
    void ButtonMinimizeClick();
    void LabelInternetKorvanClick();
    void BullseyeNorthChange();
    void BullseyeEastChange();
    void TimerHideTimer();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void TrayIconMessage(UINT mouseMessage);
    bool SystemCommandMessage(WPARAM command);

    void Close();
    void SaveSettings();
    void CreateControls();
    // Fonts, places and sizes of everything at the current DPI.
    void ApplyLayout();
    void CreateFonts();
    void ShowStatus();
    void BringForward();
    int Scale(int designed) const { return MulDiv(designed, FDpi, 96); }
    RECT Scale(const RECT& designed) const;
    int StatusTextHeight() const;
    int FormHeight() const; // client height, status panel included
    int ExportButtonTop() const;
    void PaintForm(HDC dc) const;
    void PaintGroupBox(HWND box, HDC dc) const;
    int SpinValue(const TSpinEdit& spin) const;
    bool OverWebLink(POINT client) const;

    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleFormMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Messages both windows pass on: spin changes and control colours.
    bool HandleControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    HINSTANCE FInstance;
    TTavolir& FEngine;
    TWin32UiThread& FUi;
    TWin32Listener& FListener;
    TSettingsFile& FSettingsFile;
    TAppletSettings FSettings;
    TWebStatus FWeb;
    std::string FLinkHintText;
    HWND FHandle = nullptr;
    HWND FGroupBox = nullptr;
    HWND FButtonMinimize = nullptr;
    HWND FButtonClose = nullptr;
    HWND FToolTip = nullptr;
    HWND FStatusText = nullptr;
    HWND FButtonExport = nullptr;
    TAppletStatus FStatus;
    UINT FShowFormMessage = 0;
    int FDpi = 96;
    // Where FormCreate put the buttons (designed pixels).
    int FButtonMinimizeLeft = 0;
    int FButtonCloseLeft = 0;
    // The link's hint: the record is built once and moved with the link.
    TOOLINFOA FLinkHint{};
    std::string FLinkTarget;
    HWND FFocusedControl = nullptr;
    std::array<TSpinEdit, 3> FNorth{};
    std::array<TSpinEdit, 3> FEast{};
    HICON FIconLarge = nullptr;
    HICON FIconSmall = nullptr;
    HFONT FFormFont = nullptr;
    HFONT FBoldFont = nullptr;
    std::vector<HFONT> FFonts;   // FFormFont, FBoldFont, then the labels' in their order
    std::vector<TLabel> FLabels; // LabelInfo, LabelVersion, LabelDeveloper, LabelInternetKorvan
    RECT FGroupBoxBounds{};
    HBRUSH FEditBrush = nullptr;
    HBRUSH FFaceBrush = nullptr;
    std::unique_ptr<TTimer> TimerHide;
    // Clears the start-up words about a missing LCD once it is there.
    std::unique_ptr<TTimer> FLcdWatch;
    TShader Shader1{ClientHeight};
    TTrayIcon FTrayIcon{TrayIconId, TrayCallbackMessage};
    bool FLinkPressed = false;
    bool FEverShown = false;
};

} // namespace tavolir
