/*
 * Runs the shell's folder picker with COM initialised around it and turns the picked item into a
 * path.
 */
#include "platform/win32/folder_dialog.hpp"

#include <shlobj.h>

namespace tavolir {

std::optional<std::filesystem::path> ChooseFolder(HWND owner, const std::wstring& title) {
    // The dialog of the newer style needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    std::optional<std::filesystem::path> chosen;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
        wchar_t path[MAX_PATH * 4] = {};
        if (SHGetPathFromIDListEx(list, path, static_cast<DWORD>(std::size(path)), GPFIDL_DEFAULT))
            chosen = std::filesystem::path(path);
        // The item list belongs to the caller, even when it has no file system path.
        CoTaskMemFree(list);
    }
    // Only a successful initialisation, S_FALSE included, needs its matching release.
    if (SUCCEEDED(com)) CoUninitialize();
    return chosen;
}

} // namespace tavolir
