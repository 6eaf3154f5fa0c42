// The Windows applet's side of installing the export script: which of the
// simulator's folders there are in Saved Games, what the window says about
// them, and the command line's --install-export / --uninstall-export. Plain
// file handling (src/install), tested on Linux; the window and the folder
// dialog are win_main's and form_basis's.
#pragma once

#include "install/export_installer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavolir {

struct TExportPlace {
    std::filesystem::path Folder;
    TExportStatus Status;
};
// DCS and DCS.openbeta in Saved Games, with what each holds.
std::vector<TExportPlace> ExportPlaces(const std::filesystem::path& savedGames,
                                       const std::filesystem::path& shippedDir);

// The window's line about the script, e.g. "export script in DCS: installed
// and up to date".
std::string ExportStatusLine(const std::filesystem::path& savedGames,
                             const std::vector<TExportPlace>& places,
                             const std::filesystem::path& shippedDir);

// The window's line after the install action: what it did, or why not.
std::string ExportActionLine(bool install, const std::filesystem::path& folder,
                             const TInstallResult& result);

// --install-export [FOLDER] / --uninstall-export [FOLDER]: FOLDER a Saved
// Games folder or the simulator's folder in it, by default Windows' Saved
// Games. Text is what it did (or why not), ExitStatus 0, 1 when a step
// failed, 2 when the folder is not one to use.
struct TExportCommandOutcome {
    std::string Text;
    int ExitStatus = 0;
};
TExportCommandOutcome RunExportCommandLine(bool install,
                                           const std::optional<std::filesystem::path>& folder,
                                           const std::filesystem::path& savedGames,
                                           const std::filesystem::path& shippedDir);

} // namespace tavolir
