/*
 * Lets the user pick a simulator folder and an action, carries it out and returns the sentence for
 * the window. The choice comes from a popup menu whose item ids encode both the action and the
 * index into the list of places. With no places the menu is skipped and the folder dialog opens at
 * once.
 */
#include "app/windows/export_menu.hpp"

#include "app/windows/export_action.hpp"
#include "platform/win32/folder_dialog.hpp"
#include "platform/win32/wide_text.hpp"

#include <vector>

namespace tavolir {

namespace fs = std::filesystem;

namespace {

// Each base plus a place's index makes an item id, so the two groups stay apart for up to 1000
// places. None may be 0, which TrackPopupMenu returns when nothing is picked.
constexpr UINT InstallFirst = 1000, RemoveFirst = 2000, AnotherFolder = 3000;

// A menu item's text: an & in a path is no accelerator.
std::wstring ItemText(const std::string& text) {
    std::wstring out;
    for (wchar_t c : WideFromUtf8(text)) {
        // Doubled, an & is shown as itself: "A&B" goes in as "A&&B" and reads "A&B".
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

std::string Install(bool install, const fs::path& folder, const fs::path& shippedDir) {
    if (install && shippedDir.empty())
        return "could not install the export script: export\\" + std::string(ExportScriptName) +
               " is missing beside this program";
    const TInstallResult result =
        install ? InstallExport(folder, shippedDir) : UninstallExport(folder, shippedDir);
    return ExportActionLine(install, folder, result);
}

} // namespace

std::optional<std::string> RunExportMenu(HWND owner, HWND button, const fs::path& savedGames,
                                         const fs::path& shippedDir) {
    const std::vector<TExportPlace> places = ExportPlaces(savedGames, shippedDir);
    // This start value leads straight to the folder dialog when there is no menu to show.
    UINT picked = AnotherFolder;
    if (!places.empty()) {
        HMENU menu = CreatePopupMenu();
        for (std::size_t i = 0; i < places.size(); ++i) {
            const TExportStatus& status = places[i].Status;
            // The check mark needs both the line and an up-to-date script; either one alone still
            // shows as not installed.
            const bool current = status.Line && status.Script == TScriptState::Current;
            AppendMenuW(menu, MF_STRING | (current ? MF_CHECKED : 0),
                        InstallFirst + static_cast<UINT>(i),
                        ItemText("Install into " + PathText(places[i].Folder)).c_str());
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            const TExportStatus& status = places[i].Status;
            // Removal is offered for a partial installation too, even if just a commented-out line
            // is left.
            if (status.Script != TScriptState::Absent || status.Line || status.LineCommentedOut)
                AppendMenuW(menu, MF_STRING, RemoveFirst + static_cast<UINT>(i),
                            ItemText("Remove from " + PathText(places[i].Folder)).c_str());
        }
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, AnotherFolder, L"Another folder\x2026");
        RECT bounds;
        GetWindowRect(button, &bounds);
        SetForegroundWindow(owner);
        // TPM_RETURNCMD hands back the chosen id instead of posting WM_COMMAND to the owner, whose
        // handler knows nothing of these ids.
        picked = static_cast<UINT>(
            TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_NONOTIFY,
                           bounds.left, bounds.bottom, 0, owner, nullptr));
        DestroyMenu(menu);
    }
    if (picked >= InstallFirst && picked < InstallFirst + places.size())
        return Install(true, places[picked - InstallFirst].Folder, shippedDir);
    if (picked >= RemoveFirst && picked < RemoveFirst + places.size())
        return Install(false, places[picked - RemoveFirst].Folder, shippedDir);
    // Here picked is 0 when the menu was dismissed, and the caller gets no line to show.
    if (picked != AnotherFolder) return std::nullopt;

    const auto chosen =
        ChooseFolder(owner, L"The simulator's folder in Saved Games (DCS or DCS.openbeta), or "
                            L"the Saved Games folder that holds it");
    if (!chosen) return std::nullopt;
    const TFolderChoice choice = ChooseSimulatorFolder(*chosen);
    // The dialog takes any folder, so one that does not qualify is answered with the reason and
    // nothing is installed.
    if (!choice.Problem.empty()) return "could not install the export script: " + choice.Problem;
    return Install(true, choice.Folder, shippedDir);
}

} // namespace tavolir
