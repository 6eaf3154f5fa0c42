// Installs Tavolir's export script into the simulator's Saved Games folder and
// takes it out again: the script and its settings file into Scripts\Tavolir\,
// one guarded line into Scripts\Export.lua, which other tools share. Standard
// library only, so the Windows applet and the Linux program run the same logic
// and it is tested on Linux.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

// The line we add to Export.lua, exactly.
inline constexpr std::string_view ExportLuaLine =
    "pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]]) -- Tavolir";
inline constexpr std::string_view ExportScriptName = "TavolirExport.lua";
inline constexpr std::string_view ExportSettingsName = "TavolirExportSettings.lua";
// The simulator's folders in Saved Games, current releases first.
inline constexpr std::array<std::string_view, 2> SimulatorFolderNames = {"DCS", "DCS.openbeta"};

// One line of Export.lua (without its line ending): another tool's or anything
// else, our dofile line in any spelling (/ or \, [[ ]] or quotes, with or
// without pcall, with or without a trailing comment), or that line commented out.
enum class TExportLineKind { Other, Ours, OursCommentedOut };
TExportLineKind ClassifyExportLine(std::string_view line);

// Export.lua's text with our line in it once (an active one of ours kept and any
// further active ones dropped; else the first commented-out one turned back on
// where it is; else ours appended), and with every line of ours taken out.
// Every other line stays byte for byte, in its order, with its line ending; an
// added line takes the file's ending (CR LF in a new file) and, after a last
// line without one, goes without one, so that removing it gives back exactly
// the text it was added to.
std::string WithExportLine(std::string_view text);
std::string WithoutExportLines(std::string_view text);

// DCS and DCS.openbeta in a Saved Games folder, those that exist, in that order.
std::vector<std::filesystem::path> SimulatorFolders(const std::filesystem::path& savedGames);

// The folder a user names on the command line: a Saved Games folder holding
// exactly one simulator folder, or a simulator folder itself (named DCS... or
// holding Scripts or Config). Problem says why not, naming what to give instead.
struct TFolderChoice {
    std::filesystem::path Folder;
    std::string Problem;
};
TFolderChoice ChooseSimulatorFolder(const std::filesystem::path& given);

// What is in a simulator folder now. The script counts as current when it is
// byte for byte the one we would install from shippedDir.
enum class TScriptState { Absent, Current, Different };
struct TExportStatus {
    TScriptState Script = TScriptState::Absent;
    bool Line = false;             // an active line of ours in Export.lua
    bool LineCommentedOut = false; // only a commented-out one
    bool Settings = false;         // a settings file beside the script
};
TExportStatus ReadExportStatus(const std::filesystem::path& simulatorFolder,
                               const std::filesystem::path& shippedDir);
// One sentence for the user, e.g. "installed and up to date".
std::string DescribeExportStatus(const TExportStatus& status);

// What an install or uninstall did, one sentence per step, in order; Error is
// empty when every step went through. A failed step leaves the file it wrote
// as it was: every file is written as a new file moved over the old one.
struct TInstallResult {
    std::vector<std::string> Done;
    std::string Error;
    bool Ok() const { return Error.empty(); }
};
// Called after each step with what it did (tests use it to change the world
// between steps).
using TInstallStepHook = std::function<void(const std::string& done)>;

// The script and its settings file from shippedDir (the settings file only
// where there is none yet: the user's stays), then the line in Export.lua (its
// previous text kept as Export.lua.tavolir-backup).
TInstallResult InstallExport(const std::filesystem::path& simulatorFolder,
                             const std::filesystem::path& shippedDir,
                             const TInstallStepHook& afterStep = {});
// Our lines out of Export.lua, then the script, the settings file unless the
// user changed it (compared with the one in shippedDir) and the Tavolir folder
// if nothing else is left in it.
TInstallResult UninstallExport(const std::filesystem::path& simulatorFolder,
                               const std::filesystem::path& shippedDir,
                               const TInstallStepHook& afterStep = {});

// The first of the folders that holds the script and its settings file (the
// program's own copy, to install from); empty when none does.
std::filesystem::path FindShippedExport(const std::vector<std::filesystem::path>& candidates);

// What a command that installed or uninstalled prints: the heading, one line
// per step, then (when all went through) the state it left, "\n" after each.
std::string ExportReport(bool install, const std::filesystem::path& simulatorFolder,
                         const std::filesystem::path& shippedDir, const TInstallResult& result);

// The script's folder and Export.lua inside a simulator folder.
std::filesystem::path ExportScriptFolder(const std::filesystem::path& simulatorFolder);
std::filesystem::path ExportLuaPath(const std::filesystem::path& simulatorFolder);
// A path as UTF-8 text in the platform's spelling, for messages.
std::string PathText(const std::filesystem::path& path);

} // namespace tavolir
