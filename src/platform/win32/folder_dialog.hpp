// Windows' folder picker, for a folder the user names (the simulator's Saved
// Games folder when Tavolir does not find it).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tavolir {

// Modal on owner; empty when the user cancels.
std::optional<std::filesystem::path> ChooseFolder(HWND owner, const std::wstring& title);

} // namespace tavolir
