/*
 * Runs the applet's main window on plain Win32 calls. Load creates the window and its controls and
 * then starts the engine through FormCreate; Run shows the window and pumps messages until it is
 * destroyed. Positions are kept in design units, and ApplyLayout turns them into pixels for the
 * current DPI, so a change of monitor just repeats it. The two window procedures find their object
 * through the window's user data and pass on button, spin edit, link and tray events, which reach
 * the engine, the settings file or the window itself. Status texts flow through SetStatus to the
 * panel and the tray tip.
 */
#include "app/windows/form_basis.hpp"

#include "platform/win32/executable_folder.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavolir {

namespace {

constexpr const char* GroupBoxClassName = "TAdvGroupBox";
constexpr const char* FormCaption = "Tavolir";
constexpr int IconResource = 1;

// Control ids start above the dialog manager's IDOK and IDCANCEL.
constexpr int IdButtonMinimize = 101;
constexpr int IdButtonClose = 102;
constexpr int IdButtonExport = 103;
// The six spin edits and their up-downs take two ids each from here, 110 to 121, so new ids must
// stay outside that range.
constexpr int IdSpinEditFirst = 110;

// These number the entries of both FLabels and LabelFonts, so the two lists must keep the same
// order.
constexpr int LabelInfo = 0;
constexpr int LabelVersion = 1;
constexpr int LabelDeveloper = 2;
constexpr int LabelInternetKorvan = 3;

// Design-time places of the controls (left, top, width, height).
constexpr RECT Bounds(int left, int top, int width, int height) {
    return RECT{left, top, left + width, top + height};
}
// FormCreate later replaces the left and right of the label bounds, so of these numbers the tops
// and heights are what last.
constexpr RECT LabelInfoBounds = Bounds(56, 16, 227, 33);
constexpr RECT LabelVersionBounds = Bounds(121, 55, 97, 19);
constexpr RECT LabelDeveloperBounds = Bounds(133, 80, 73, 16);
constexpr RECT LabelInternetKorvanBounds = Bounds(85, 117, 168, 13);
constexpr RECT GroupBoxBounds = Bounds(60, 152, 218, 73);
constexpr RECT ButtonMinimizeBounds = Bounds(83, 244, 75, 25);
constexpr RECT ButtonCloseBounds = Bounds(179, 244, 75, 25);
constexpr POINT LabelNorthPlace{14, 21};
constexpr POINT LabelEastPlace{14, 49};
constexpr int SpinWidth = 41;
constexpr int SpinHeight = 22;
constexpr int SpinButtonsWidth = 15;
// Each edit is 41 wide with a gap of 6 to the next: 64 + 41 + 6 = 111, and 111 + 47 = 158.
constexpr int SpinLefts[3] = {64, 111, 158};
constexpr int SpinTopNorth = 16;
constexpr int SpinTopEast = 44;
// The status panel below the designed area: its text's margins.
constexpr int StatusMargin = 8;
constexpr int StatusLineHeight = 13; // one line of the 11-pixel form font
// The export script's button, under the status panel's text.
constexpr int ExportButtonWidth = 180;
constexpr int ExportButtonHeight = 23;
constexpr UINT WM_DPICHANGED_ = 0x02E0; // (Windows 8.1 and later)

// The labels' fonts: character height, bold, italic, underline.
struct TLabelFont {
    // In design units; CreateFonts scales it to the window's DPI.
    int Height;
    bool Bold, Italic, Underline;
};
constexpr TLabelFont LabelFonts[4] = {{27, true, true, false},
                                      {16, true, false, false},
                                      {13, true, false, false},
                                      {11, true, false, true}};

// The window's DPI where Windows tells it (per-monitor, Windows 10), else the
// system's.
int WindowDpi(HWND window) {
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up at run time because an import that user32.dll lacks would keep the program from
    // starting on older Windows. Being static, the lookup is done once.
    static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) {
        if (UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
    }
    // The screen's own resolution serves when the function is absent, there is no window yet or it
    // returned 0; 96 is the last resort.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

struct TSpinSetting {
    int Value, Min, Max;
};
// The limits repeat NorthRanges and EastRanges, which filter the stored values. If these were
// narrower, a stored value could pass there and still be moved to the nearest limit by the
// up-down.
constexpr TSpinSetting NorthSettings[3] = {{45, 40, 47}, {0, 0, 59}, {0, 0, 59}};
constexpr TSpinSetting EastSettings[3] = {{37, 30, 44}, {0, 0, 59}, {0, 0, 59}};

int Width(const RECT& rect) {
    return rect.right - rect.left;
}
int Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// The caller owns the font and has to delete it; here FFonts collects them for that purpose.
HFONT MakeFont(int characterHeight, bool bold, bool italic = false, bool underline = false) {
    // A negative height asks for the character height, as the framework's Height does.
    return CreateFontA(-characterHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, underline,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
}

// Leaves the z-order alone, which matters for the up-downs: they must stay just above their edits.
void Place(HWND window, const RECT& bounds) {
    SetWindowPos(window, nullptr, bounds.left, bounds.top, Width(bounds), Height(bounds),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

// Settles the web link and its status line before any window exists. With a Url the link opens the
// display; wanted but without one, the link keeps its local target and the hint gives the reason;
// not wanted, the subject stays empty.
TFormBasis::TFormBasis(HINSTANCE instance, TTavolir& engine, TWin32UiThread& ui,
                       TWin32Listener& listener, TSettingsFile& settingsFile,
                       TAppletSettings settings, TWebStatus web)
    : FInstance(instance), FEngine(engine), FUi(ui), FListener(listener),
      FSettingsFile(settingsFile), FSettings(std::move(settings)), FWeb(std::move(web)),
      FLinkTarget(ExecutableFolder() + LinkTargetName) {
    // The callback holds this, so the object must stay at its address while the tray icon can call
    // it.
    FTrayIcon.OnMouse = [this](UINT mouseMessage) { TrayIconMessage(mouseMessage); };
    // The link says where the display is, or why the browser view is not
    // there; the link keeps its place either way.
    FLinkHintText = FLinkTarget;
    if (!FWeb.Url.empty()) {
        FLinkTarget = FWeb.Url;
        FLinkHintText = FWeb.Url;
        FStatus.Set(TStatusSubject::Web, "The display in your browser: " + FWeb.Url,
                    "display at " + FWeb.Url);
        if (!FWeb.Network.empty()) FLinkHintText += "; on a phone or tablet: " + FWeb.Network;
    } else if (FWeb.Wanted) {
        // The window gets the longer Detail when there is one, while the tip, short of room, gets
        // Problem.
        const std::string why = FWeb.Detail.empty() ? FWeb.Problem : FWeb.Detail;
        FStatus.Set(TStatusSubject::Web, "Browser view off: " + why,
                    "browser view off: " + FWeb.Problem);
        FLinkHintText = "Browser view off: " + why + " (see " + LinkTargetName + ")";
    }
    FTrayIcon.Tip = FStatus.TrayTip();
}

// The window goes first, so that no control still uses a font or brush when it is deleted. After a
// normal close WM_DESTROY has already cleared FHandle and this step is skipped.
TFormBasis::~TFormBasis() {
    if (FHandle) DestroyWindow(FHandle);
    for (HFONT font : FFonts)
        DeleteObject(font);
    if (FEditBrush) DeleteObject(FEditBrush);
    if (FFaceBrush) DeleteObject(FFaceBrush);
}

// The order matters: the classes before the window, the window before its DPI, and the DPI before
// CreateControls, whose layout depends on it. FormCreate comes last because it moves controls and
// reports into the status panel.
void TFormBasis::Load(const std::vector<std::string>& args) {
    FIconLarge =
        static_cast<HICON>(LoadImageA(FInstance, MAKEINTRESOURCEA(IconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    FIconSmall = static_cast<HICON>(LoadImageA(FInstance, MAKEINTRESOURCEA(IconResource),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));

    WNDCLASSEXA formClass{};
    formClass.cbSize = sizeof formClass;
    formClass.style = CS_HREDRAW | CS_VREDRAW;
    formClass.lpfnWndProc = &FormProc;
    formClass.hInstance = FInstance;
    formClass.hIcon = FIconLarge;
    formClass.hIconSm = FIconSmall;
    formClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    formClass.lpszClassName = FormClassName;
    RegisterClassExA(&formClass);

    WNDCLASSEXA groupClass{};
    groupClass.cbSize = sizeof groupClass;
    groupClass.lpfnWndProc = &GroupBoxProc;
    groupClass.hInstance = FInstance;
    groupClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    groupClass.lpszClassName = GroupBoxClassName;
    RegisterClassExA(&groupClass);

    // Fixed single border, system menu and minimise box only; the window
    // carries its own task-bar button.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
    // The same name gives the same message number in each program of the session, which is how a
    // second start can reach this window. It is 0 on failure, which HandleFormMessage checks.
    FShowFormMessage = RegisterWindowMessageA(ShowFormMessageName);
    // Created with no size, since the size depends on the DPI found below. The last argument
    // reaches FormProc in WM_NCCREATE and ties the window to this object.
    FHandle = CreateWindowExA(exStyle, FormClassName, FormCaption, style, 0, 0, 0, 0, nullptr,
                              nullptr, FInstance, this);
    if (!FHandle) throw std::runtime_error("Cannot create the main window");
    FDpi = WindowDpi(FHandle);
    CreateControls();
    // Centred on the screen.
    RECT frame{0, 0, Scale(ClientWidth), FormHeight()};
    // Grows the wanted client area to the outer frame. Its left and top become negative, so just
    // its width and height are used afterwards.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    SetWindowPos(FHandle, nullptr, (GetSystemMetrics(SM_CXSCREEN) - Width(frame)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - Height(frame)) / 2, Width(frame), Height(frame),
                 SWP_NOZORDER | SWP_NOACTIVATE);

    // The non-visual parts come up as loaded: TimerHide enabled, 1 ms.
    TimerHide = FUi.CreateTimer();
    TimerHide->OnTimer = [this] { TimerHideTimer(); };
    TimerHide->SetInterval(1);
    TimerHide->SetEnabled(true);

    FormCreate(args);
}

// Scales the edges rather than the width and height, so rectangles that share an edge in the
// design still share it on screen.
RECT TFormBasis::Scale(const RECT& designed) const {
    return RECT{Scale(designed.left), Scale(designed.top), Scale(designed.right),
                Scale(designed.bottom)};
}

// Fills FFonts anew, which owns the handles; FFormFont, FBoldFont and the labels borrow them. The
// caller must have taken the old handles out first, or they could no longer be deleted.
void TFormBasis::CreateFonts() {
    FFormFont = MakeFont(Scale(11), false);
    FBoldFont = MakeFont(Scale(11), true);
    FFonts = {FFormFont, FBoldFont};
    for (std::size_t i = 0; i < FLabels.size(); ++i) {
        const TLabelFont& look = LabelFonts[i];
        FFonts.push_back(MakeFont(Scale(look.Height), look.Bold, look.Italic, look.Underline));
        FLabels[i].Font = FFonts.back();
    }
}

// Measures the status text as the panel will wrap it: DT_CALCRECT keeps the given width and
// extends the bottom without drawing. The result is at least one line, so an empty panel keeps its
// place.
int TFormBasis::StatusTextHeight() const {
    const std::string text = FStatus.WindowText();
    int height = Scale(StatusLineHeight);
    if (text.empty()) return height;
    HDC dc = GetDC(FHandle);
    HGDIOBJ previous = SelectObject(dc, FFormFont);
    RECT bounds{0, 0, Scale(ClientWidth - 2 * StatusMargin), 0};
    DrawTextA(dc, text.c_str(), -1, &bounds, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(FHandle, dc);
    return std::max(height, Height(bounds));
}

// The client height, from the designed area down. With one line of text at design scale that adds
// 8 + 13 + 8 + 23 + 8 = 60 to ClientHeight.
int TFormBasis::FormHeight() const {
    return ExportButtonTop() + Scale(ExportButtonHeight) + Scale(StatusMargin);
}

int TFormBasis::ExportButtonTop() const {
    return Scale(ClientHeight) + Scale(StatusMargin) + StatusTextHeight() + Scale(StatusMargin);
}

// Puts each control in place and gives it its font for the current FDpi. It can be repeated at
// will, and runs when the controls are created, again after FormCreate has centred them and at
// each change of DPI.
void TFormBasis::ApplyLayout() {
    // The old fonts go once the controls hold the new ones.
    std::vector<HFONT> oldFonts = std::move(FFonts);
    // Must come before the status panel is placed below, because StatusTextHeight measures with
    // FFormFont.
    CreateFonts();
    Shader1.SetHeight(Scale(ClientHeight));
    for (HWND button : {FButtonMinimize, FButtonClose})
        SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(FFormFont), FALSE);
    Place(FButtonMinimize,
          Scale(Bounds(FButtonMinimizeLeft, ButtonMinimizeBounds.top, Width(ButtonMinimizeBounds),
                       Height(ButtonMinimizeBounds))));
    Place(FButtonClose, Scale(Bounds(FButtonCloseLeft, ButtonCloseBounds.top,
                                     Width(ButtonCloseBounds), Height(ButtonCloseBounds))));
    Place(FGroupBox, Scale(FGroupBoxBounds));
    auto placeSpin = [this](const TSpinEdit& spin, int left, int top) {
        SendMessageA(spin.Edit, WM_SETFONT, reinterpret_cast<WPARAM>(FBoldFont), FALSE);
        Place(spin.Edit, Scale(Bounds(left, top, SpinWidth, SpinHeight)));
        // The spin buttons sit inside the edit, over the right end of its
        // client area, which the text leaves free.
        RECT inside;
        GetClientRect(spin.Edit, &inside);
        // The up-down is a child of the group box, not of the edit, so the edit's client rectangle
        // is converted to the group box's coordinates, its two corners taken as two points.
        MapWindowPoints(spin.Edit, FGroupBox, reinterpret_cast<POINT*>(&inside), 2);
        const int buttons = Scale(SpinButtonsWidth);
        Place(spin.UpDown, RECT{inside.right - buttons, inside.top, inside.right, inside.bottom});
        // Keeps the digits clear of the buttons by one pixel: at design scale the buttons take 15
        // and the margin is 16.
        SendMessageA(spin.Edit, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, buttons + 1));
    };
    for (int i = 0; i < 3; ++i) {
        placeSpin(FNorth[i], SpinLefts[i], SpinTopNorth);
        placeSpin(FEast[i], SpinLefts[i], SpinTopEast);
    }
    SendMessageA(FStatusText, WM_SETFONT, reinterpret_cast<WPARAM>(FFormFont), FALSE);
    Place(FStatusText, RECT{Scale(StatusMargin), Scale(ClientHeight + StatusMargin),
                            Scale(ClientWidth - StatusMargin),
                            Scale(ClientHeight + StatusMargin) + StatusTextHeight()});
    SendMessageA(FButtonExport, WM_SETFONT, reinterpret_cast<WPARAM>(FFormFont), FALSE);
    Place(FButtonExport,
          RECT{Scale(StatusMargin), ExportButtonTop(), Scale(StatusMargin + ExportButtonWidth),
               ExportButtonTop() + Scale(ExportButtonHeight)});
    // Setting a maximum width also lets a long hint wrap into several lines.
    SendMessageA(FToolTip, TTM_SETMAXTIPWIDTH, 0, Scale(320));
    // The link is painted text without a window of its own, so the tool tip has to be told its new
    // rectangle.
    FLinkHint.rect = Scale(FLabels[LabelInternetKorvan].Bounds);
    SendMessageA(FToolTip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&FLinkHint));
    InvalidateRect(FHandle, nullptr, TRUE);
    for (HFONT font : oldFonts)
        DeleteObject(font);
}

void TFormBasis::SetStatus(TStatusSubject subject, std::string full, std::string shortForm,
                           bool problem) {
    FStatus.Set(subject, std::move(full), std::move(shortForm), problem);
    ShowStatus();
}

// Carries the current status to the tray tip and the panel, then fits the window's height to it.
// It may run before the controls exist: the tip is updated, and CreateControls picks up the text
// later.
void TFormBasis::ShowStatus() {
    FTrayIcon.Tip = FStatus.TrayTip();
    if (FTrayIcon.Added()) FTrayIcon.Modify();
    if (!FHandle || !FStatusText) return;
    SetWindowTextA(FStatusText, FStatus.WindowText().c_str());
    // The panel grows or shrinks with its text; the window keeps its top left.
    RECT window, client;
    GetWindowRect(FHandle, &window);
    GetClientRect(FHandle, &client);
    const int height = FormHeight();
    if (Height(client) != height) {
        // The frame keeps its share and the client part is exchanged: a window of 440 with a
        // client height of 400 that needs 413 becomes 440 - 400 + 413 = 453.
        const int frameHeight = Height(window) - Height(client) + height;
        // Before the window was ever shown it stays centred; afterwards it
        // keeps its top left, where the user may have put it.
        const int top = FEverShown ? window.top : (GetSystemMetrics(SM_CYSCREEN) - frameHeight) / 2;
        SetWindowPos(FHandle, nullptr, window.left, top, Width(window), frameHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(FStatusText, nullptr, 0, 0, Scale(ClientWidth - 2 * StatusMargin),
                 StatusTextHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The button hangs below the text, so it moves whenever the number of lines changes.
    SetWindowPos(FButtonExport, nullptr, Scale(StatusMargin), ExportButtonTop(), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TFormBasis::CreateControls() {
    const COLORREF light3D = GetSysColor(COLOR_3DLIGHT);
    // The order is that of the Label constants. The last text follows the same three cases as the
    // constructor's hint: link, reason or plain name.
    FLabels = {
        {LabelInfoBounds, "Tavolir", nullptr, RGB(255, 255, 255)},
        {LabelVersionBounds, "Version: 2.0", nullptr, RGB(255, 255, 255)},
        {LabelDeveloperBounds, DeveloperCredit, nullptr, light3D},
        {LabelInternetKorvanBounds,
         !FWeb.Url.empty() ? WebLinkText
         : FWeb.Wanted     ? "Browser view off: " + FWeb.Problem
                           : MakerName,
         nullptr, light3D},
    };
    FEditBrush = CreateSolidBrush(RGB(255, 255, 255));
    FFaceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FButtonMinimizeLeft = ButtonMinimizeBounds.left;
    FButtonCloseLeft = ButtonCloseBounds.left;
    FGroupBoxBounds = GroupBoxBounds;

    // Creation order is the focus order: the two buttons, then the six spin
    // edits inside the group box. Places and fonts come from ApplyLayout.
    auto button = [this](const char* text, int id) {
        // The id travels in the menu argument, as Win32 has it for child windows, and comes back
        // in the low word of WM_COMMAND's wParam.
        return CreateWindowExA(0, "BUTTON", text,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
                               FHandle, reinterpret_cast<HMENU>(INT_PTR(id)), FInstance, nullptr);
    };
    FButtonMinimize = button("&Minimize", IdButtonMinimize);
    FButtonClose = button("&Close", IdButtonClose);

    // WS_EX_CONTROLPARENT lets the Tab key go on into the spin edits inside. Passing this gives
    // GroupBoxProc the same object that the form uses.
    FGroupBox = CreateWindowExA(WS_EX_CONTROLPARENT, GroupBoxClassName, "Bullseye",
                                WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, FHandle,
                                nullptr, FInstance, this);

    int id = IdSpinEditFirst;
    auto spin = [&](TSpinEdit& edit, const TSpinSetting& setting) {
        // The edit keeps its full 41 pixels; its spin buttons sit inside it.
        // (An up-down aligned to its buddy would take its width off the edit.)
        edit.Edit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS |
                                        ES_RIGHT | ES_READONLY | ES_NUMBER,
                                    0, 0, 0, 0, FGroupBox, reinterpret_cast<HMENU>(INT_PTR(id++)),
                                    FInstance, nullptr);
        edit.UpDown = CreateWindowExA(
            0, UPDOWN_CLASSA, "",
            WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0, 0, 0,
            FGroupBox, reinterpret_cast<HMENU>(INT_PTR(id++)), FInstance, nullptr);
        // Just above its edit, which leaves it unpainted.
        HWND above = GetWindow(edit.Edit, GW_HWNDPREV);
        // SetWindowPos inserts behind the window it is given, so naming the one above the edit
        // puts the up-down between the two. With none above, the top is the right place.
        SetWindowPos(edit.UpDown, above ? above : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // The buddy comes first so that the position is written into it, and the range before the
        // position, because a position outside the current range is moved to its nearest limit.
        SendMessageA(edit.UpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit.Edit), 0);
        SendMessageA(edit.UpDown, UDM_SETRANGE32, setting.Min, setting.Max);
        SendMessageA(edit.UpDown, UDM_SETPOS32, 0, setting.Value);
    };
    // The inputs start from what was remembered.
    for (int i = 0; i < 3; ++i)
        spin(FNorth[i], {FSettings.North[i], NorthSettings[i].Min, NorthSettings[i].Max});
    for (int i = 0; i < 3; ++i)
        spin(FEast[i], {FSettings.East[i], EastSettings[i].Min, EastSettings[i].Max});

    // The status panel: a plain text control, so that screen readers (and the
    // tests) read it; its words wrap.
    FStatusText = CreateWindowExA(0, "STATIC", FStatus.WindowText().c_str(),
                                  WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                                  FHandle, nullptr, FInstance, nullptr);
    // Below it, after the designed controls in the focus order.
    FButtonExport = button("&Install the export script...", IdButtonExport);

    // The link's target as its hint.
    FToolTip =
        CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr, FInstance, nullptr);
    // TTF_SUBCLASS lets the tool tip watch the form's mouse messages by itself. The window and the
    // id 1 together identify the tool when ApplyLayout moves its rectangle.
    FLinkHint.cbSize = sizeof FLinkHint;
    FLinkHint.uFlags = TTF_SUBCLASS;
    FLinkHint.hwnd = FHandle;
    FLinkHint.uId = 1;
    FLinkHint.lpszText = FLinkHintText.data();
    SendMessageA(FToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&FLinkHint));
    ApplyLayout();
}

// Centres the designed parts, then starts the engine and hands it the remembered bullseye.
// Centring works on design units, so it is followed by a layout and holds at any DPI.
void TFormBasis::FormCreate(const std::vector<std::string>& args) {
    // Labels across the whole client width, so their centred texts are centred
    // in the window; group box and buttons centred too.
    for (int label : {LabelInfo, LabelVersion, LabelDeveloper, LabelInternetKorvan}) {
        RECT& bounds = FLabels[label].Bounds;
        bounds.left = 1;
        bounds.right = bounds.left + ClientWidth;
    }
    // Half of what the box leaves free goes to its left, and OffsetRect then moves both sides by
    // the same amount, so the width of 218 stays.
    const int groupLeft = (ClientWidth - Width(FGroupBoxBounds)) / 2;
    OffsetRect(&FGroupBoxBounds, groupLeft - FGroupBoxBounds.left, 0);
    // The buttons stand 8 units either side of the middle, 16 apart; with a width of 75 the left
    // one starts 83 before the middle.
    FButtonMinimizeLeft = ClientWidth / 2 - 8 - Width(ButtonMinimizeBounds);
    FButtonCloseLeft = ClientWidth / 2 + 8;
    ApplyLayout();

    // The engine's start-up: extras, tables, listener, reset, unit labels, LCD,
    // flight template, upload. The listener never stops it: a port it cannot
    // open is said in the status panel and tried again.
    FUi.Guard([&] { FEngine.FormCreate(args, [this] { FListener.Listen(FSettings.Port); }); });
    // The remembered bullseye replaces the tables' first row, as the inputs
    // would when changed.
    FUi.Guard([this] {
        // Has to follow the engine's FormCreate, which sets up the tables whose first row this
        // replaces.
        FEngine.BullseyeNorthChange(FSettings.North[0], FSettings.North[1], FSettings.North[2]);
        FEngine.BullseyeEastChange(FSettings.East[0], FSettings.East[1], FSettings.East[2]);
    });
    // Words about a missing LCD go once it is there.
    FLcdWatch = FUi.CreateTimer();
    FLcdWatch->OnTimer = [this] {
        // The test for a text still shown makes this act once; without it the window would be laid
        // out and redrawn each second while the LCD is there.
        if (FEngine.G15 && FEngine.G15->LcdConnected() &&
            !FStatus.Full(TStatusSubject::Lcd).empty())
            SetStatus(TStatusSubject::Lcd, "");
    };
    FLcdWatch->SetInterval(1000);
    FLcdWatch->SetEnabled(true);
}

int TFormBasis::Run() {
    // From here on ShowStatus keeps the window's top where it is instead of centring it.
    FEverShown = true;
    ShowWindow(FHandle, SW_SHOWNORMAL);
    UpdateWindow(FHandle);
    MSG message;
    int result;
    // The result is 0 for WM_QUIT, which ends the loop, and -1 for an error, so it cannot be
    // treated as a plain yes or no.
    while ((result = GetMessageA(&message, nullptr, 0, 0)) != 0) {
        if (result == -1) break;
        // Provides Tab, the arrow keys and the Alt letters of the buttons. A message it has
        // handled must not be dispatched a second time.
        if (FHandle && IsDialogMessageA(FHandle, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

void TFormBasis::ShowMessage(const std::string& text) const {
    MessageBoxA(FHandle, text.c_str(), FormCaption, MB_OK);
}

void TFormBasis::ShowError(const std::string& text) const {
    MessageBoxA(FHandle, text.c_str(), FormCaption, MB_OK | MB_ICONERROR);
}

// The steps to take before the window goes: the tray icon first, then the engine, then the owner's
// OnClose. Nothing here objects, so the answer is yes.
bool TFormBasis::FormCloseQuery() {
    RemoveTrayIcon();
    FUi.Guard([this] { FEngine.FormCloseQuery(); });
    if (OnClose) OnClose();
    return true;
}

// The Close button, the tray icon's question and WM_CLOSE all end here. The test of FHandle makes
// a call after the window has gone do nothing.
void TFormBasis::Close() {
    if (!FHandle) return;
    if (FormCloseQuery()) DestroyWindow(FHandle);
}

void TFormBasis::ButtonCloseClick() {
    Close();
}

// Hides the window altogether, task-bar button included; a double click on the tray icon brings it
// back.
void TFormBasis::ButtonMinimizeClick() {
    ShowWindow(FHandle, SW_HIDE);
}

// The target is either the browser view's address or a file beside the program, and the shell
// opens both.
void TFormBasis::LabelInternetKorvanClick() {
    ShellExecuteA(FHandle, "open", FLinkTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Asks the up-down, which holds the number itself, so no text has to be parsed.
int TFormBasis::SpinValue(const TSpinEdit& spin) const {
    return static_cast<int>(SendMessageA(spin.UpDown, UDM_GETPOS32, 0, 0));
}

// Reads all three inputs whichever one changed, since the engine takes degrees, minutes and
// seconds together. The values are stored and saved before the engine is told, so they are kept
// whatever it does with them.
void TFormBasis::BullseyeNorthChange() {
    for (int i = 0; i < 3; ++i)
        FSettings.North[i] = SpinValue(FNorth[i]);
    SaveSettings();
    FUi.Guard([this] {
        FEngine.BullseyeNorthChange(FSettings.North[0], FSettings.North[1], FSettings.North[2]);
    });
}

void TFormBasis::BullseyeEastChange() {
    for (int i = 0; i < 3; ++i)
        FSettings.East[i] = SpinValue(FEast[i]);
    SaveSettings();
    FUi.Guard([this] {
        FEngine.BullseyeEastChange(FSettings.East[0], FSettings.East[1], FSettings.East[2]);
    });
}

void TFormBasis::SaveSettings() {
    // A settings file that cannot be written costs only the memory of it.
    FSettingsFile.Save(FSettings);
}

void TFormBasis::TimerHideTimer() {
    // Makes the timer fire once; left enabled, it would hide the window again as soon as the user
    // opened it.
    TimerHide->SetEnabled(false);
    // What the status panel has to say at start stays in view, as a start-up
    // message box would leave the window.
    if (!FStatus.NeedsAttention()) ShowWindow(FHandle, SW_HIDE);
    // The icon is added in either case, also when a problem keeps the window in view.
    AddTrayIcon();
}

void TFormBasis::BringForward() {
    // A hidden window has to be shown first; bringing it to the front would not make it visible.
    ShowWindow(FHandle, SW_SHOW);
    SetForegroundWindow(FHandle);
    BringWindowToTop(FHandle);
}

void TFormBasis::AddTrayIcon() {
    // The large icon stands in when the small one could not be loaded.
    FTrayIcon.Add(FHandle, FIconSmall ? FIconSmall : FIconLarge);
}

void TFormBasis::RemoveTrayIcon() {
    FTrayIcon.Remove();
}

void TFormBasis::TrayIconMessage(UINT mouseMessage) {
    switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
        BringForward();
        break;
    case WM_RBUTTONDOWN:
        if (MessageBoxA(FHandle, "Close Tavolir?", FormCaption, MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            Close();
        break;
    default:
        break;
    }
}

// Answers true when the command is dealt with: minimising from the title bar hides the window as
// the button does. Other commands are left to the default procedure.
bool TFormBasis::SystemCommandMessage(WPARAM command) {
    if (static_cast<std::uint32_t>(command) != SC_MINIMIZE) return false;
    ShowWindow(FHandle, SW_HIDE);
    return true;
}

// Covers the whole client area, since WM_ERASEBKGND paints nothing: the gradient, the panel below
// it, then the labels with a transparent background on top.
void TFormBasis::PaintForm(HDC dc) const {
    RECT client;
    GetClientRect(FHandle, &client);
    const int designedBottom = Scale(ClientHeight);
    Shader1.Paint(dc, RECT{0, 0, client.right, designedBottom}, 0);
    // The status panel below, in the gradient's last colour.
    RECT panel{0, designedBottom, client.right, client.bottom};
    FillRect(dc, &panel, FFaceBrush);
    SetBkMode(dc, TRANSPARENT);
    for (const TLabel& label : FLabels) {
        SelectObject(dc, label.Font);
        SetTextColor(dc, label.Colour);
        RECT bounds = Scale(label.Bounds);
        DrawTextA(dc, label.Text.c_str(), -1, &bounds, DT_CENTER | DT_TOP | DT_SINGLELINE);
    }
}

void TFormBasis::PaintGroupBox(HWND box, HDC dc) const {
    // The group box lies on the gradient; it paints its part of it, an etched
    // frame from the caption's middle down, the caption cut into the frame, and
    // the North and East labels.
    RECT client;
    GetClientRect(box, &client);
    // The box's first row lies at 152 in the form at design scale. Passing that offset lets the
    // gradient run on through the box without a visible step.
    const int top = Scale(FGroupBoxBounds.top);
    Shader1.Paint(dc, client, top);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, FBoldFont);
    const char* text = "Bullseye";
    const int length = static_cast<int>(std::strlen(text));
    SIZE caption{};
    GetTextExtentPoint32A(dc, text, length, &caption);
    RECT frame = client;
    // The frame's top line runs through the middle of the caption's height.
    frame.top = caption.cy / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    // Repaints the gradient over the frame where the caption goes: from 8 to 12 plus the text's
    // width, while the text starts at 10, which leaves 2 free on each side.
    Shader1.Paint(dc, RECT{Scale(8), 0, Scale(8) + caption.cx + Scale(4), caption.cy}, top);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutA(dc, Scale(10), 0, text, length);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutA(dc, Scale(LabelNorthPlace.x), Scale(LabelNorthPlace.y), "North", 5);
    TextOutA(dc, Scale(LabelEastPlace.x), Scale(LabelEastPlace.y), "East", 4);
}

// FormCreate has stretched the label over the window's width, so the whole row counts as the link,
// not just its words.
bool TFormBasis::OverWebLink(POINT client) const {
    const RECT bounds = Scale(FLabels[LabelInternetKorvan].Bounds);
    return PtInRect(&bounds, client) != 0;
}

// Shared by both window procedures, because controls notify their direct parent: the spin edits
// report to the group box, the status text to the form. It sets result only when it returns true;
// otherwise the caller goes on with the message.
bool TFormBasis::HandleControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_VSCROLL: {
        // An up-down changed its value (by button, arrow key or wheel).
        if (LOWORD(wParam) != SB_THUMBPOSITION) return false;
        // lParam names the up-down that moved, and comparing it with both rows tells which
        // coordinate to pass on.
        auto upDown = reinterpret_cast<HWND>(lParam);
        for (const TSpinEdit& spin : FNorth)
            if (spin.UpDown == upDown) BullseyeNorthChange();
        for (const TSpinEdit& spin : FEast)
            if (spin.UpDown == upDown) BullseyeEastChange();
        result = 0;
        return true;
    }
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == FStatusText) {
            auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            // The background colour behind the letters has to match the brush returned for the
            // rest, or the text would stand on stripes.
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            result = reinterpret_cast<LRESULT>(FFaceBrush);
            return true;
        }
        // A read-only edit asks for its colours with WM_CTLCOLORSTATIC, so the spin edits arrive
        // here and share the case below.
        [[fallthrough]];
    case WM_CTLCOLOREDIT: {
        // The spin edits cannot be typed into but keep the white of an input.
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        result = reinterpret_cast<LRESULT>(FEditBrush);
        return true;
    }
    default:
        return false;
    }
}

LRESULT CALLBACK TFormBasis::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* self = static_cast<TFormBasis*>(create->lpCreateParams);
        // Set this early because further messages arrive before CreateWindowExA returns, and their
        // handlers already use FHandle.
        self->FHandle = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TFormBasis*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE, when there is no
    // object to pass them to.
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    return self->HandleFormMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK TFormBasis::GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TFormBasis*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        self->PaintGroupBox(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    // Claims the background is done, as PaintGroupBox covers the whole client area; erasing first
    // would flicker.
    if (message == WM_ERASEBKGND) return 1;
    LRESULT result = 0;
    if (self->HandleControlMessage(message, wParam, lParam, result)) return result;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Messages go first to the controls' handler, then to the tray icon, then to the request to come
// forward. A case that breaks out of the switch ends in the default procedure.
LRESULT TFormBasis::HandleFormMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (HandleControlMessage(message, wParam, lParam, result)) return result;
    if (FTrayIcon.HandleMessage(message, wParam, lParam)) return 0;
    // The number is not a constant, so it cannot be a case label. Without the test for 0 a failed
    // registration would make WM_NULL match.
    if (FShowFormMessage != 0 && message == FShowFormMessage) {
        // A second start asks this one to come forward.
        BringForward();
        return 0;
    }
    switch (message) {
    case WM_DPICHANGED_: {
        // Moved to a monitor of another scale: everything at the new one, the
        // window where Windows suggests.
        FDpi = HIWORD(wParam);
        ApplyLayout();
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // The suggested rectangle supplies the position alone. The size is worked out again,
        // because the wrapped status text does not grow exactly with the scale.
        RECT frame{0, 0, Scale(ClientWidth), FormHeight()};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(FHandle, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrA(FHandle, GWL_EXSTYLE)));
        SetWindowPos(FHandle, nullptr, suggested->left, suggested->top, Width(frame), Height(frame),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        ShowStatus();
        return 0;
    }
    case WM_SYSCOMMAND:
        if (SystemCommandMessage(wParam)) return 0;
        break;
    case WM_COMMAND:
        // Escape comes from IsDialogMessageA as IDCANCEL, which is 2; it matches none of the ids
        // and so does nothing.
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == IdButtonMinimize) ButtonMinimizeClick();
            if (LOWORD(wParam) == IdButtonClose) ButtonCloseClick();
            if (LOWORD(wParam) == IdButtonExport && OnExportClick) OnExportClick(FButtonExport);
        }
        return 0;
    case WM_ACTIVATE:
        // Keep the focused control across deactivation, as a dialog does.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Remembers the focus only when it is on a control of this window.
            HWND focus = GetFocus();
            if (focus && IsChild(FHandle, focus)) FFocusedControl = focus;
        } else {
            SetFocus(FFocusedControl ? FFocusedControl : FButtonMinimize);
        }
        return 0;
    case WM_SETCURSOR:
        // Over a child control wParam is that control, and the default procedure picks the cursor.
        if (reinterpret_cast<HWND>(wParam) == FHandle && LOWORD(lParam) == HTCLIENT) {
            POINT cursor;
            GetCursorPos(&cursor);
            ScreenToClient(FHandle, &cursor);
            if (OverWebLink(cursor)) {
                SetCursor(LoadCursor(nullptr, IDC_HAND));
                return TRUE;
            }
        }
        break;
    case WM_LBUTTONDOWN: {
        POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        FLinkPressed = OverWebLink(point);
        // With the mouse captured the release arrives here even when it happens outside the
        // window.
        if (FLinkPressed) SetCapture(FHandle);
        return 0;
    }
    case WM_LBUTTONUP: {
        // The coordinates are signed: one pixel left of the window arrives as 65535 and has to be
        // read as -1.
        POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // Pressing on the link and letting go elsewhere cancels the click, as with a button.
        bool clicked = FLinkPressed && OverWebLink(point);
        if (FLinkPressed) ReleaseCapture();
        FLinkPressed = false;
        if (clicked) LabelInternetKorvanClick();
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(FHandle, &paint);
        // Drawn off screen first, so the gradient does not flicker.
        RECT client;
        GetClientRect(FHandle, &client);
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        PaintForm(memory);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        // The bitmap must be out of the device context before it can be deleted.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(FHandle, &paint);
        return 0;
    }
    case WM_CLOSE:
        // Goes through Close so that the engine and the tray icon are dealt with before the window
        // is destroyed.
        Close();
        return 0;
    case WM_DESTROY:
        // Tells Close, Run, ShowStatus and the destructor that the window is gone; the quit
        // message then ends the loop in Run.
        FHandle = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace tavolir
