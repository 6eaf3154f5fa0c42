// The main window's "Install the export script" button: a menu of the
// simulator's folders in Saved Games (install into each, remove from those
// that have it, another folder), or the folder picker when there is none.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tavolir {

// Runs the menu under the button and what the user picks; the window's line
// about what it did, or nothing when the user picked nothing.
std::optional<std::string> RunExportMenu(HWND owner, HWND button,
                                         const std::filesystem::path& savedGames,
                                         const std::filesystem::path& shippedDir);

} // namespace tavolir
