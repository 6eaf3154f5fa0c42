/*
 * Asks the shell where Saved Games is and copies the answer into a path.
 */
#include "platform/win32/saved_games.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace tavolir {

std::filesystem::path SavedGamesFolder() {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_SavedGames, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = path;
    // Freed on failure too; null is harmless here.
    CoTaskMemFree(path);
    return folder;
}

} // namespace tavolir
