/*
 * Wraps the export installer for the window and for the command line, turning its results into
 * text. For the window, ExportPlaces gathers the folders with their state, ExportStatusLine
 * describes them and ExportActionLine tells how one action went. RunExportCommandLine does the
 * whole job in one call: it settles on a folder, installs or removes, and returns the report with
 * an exit status.
 */
#include "app/windows/export_action.hpp"

namespace tavolir {

namespace fs = std::filesystem;

std::vector<TExportPlace> ExportPlaces(const fs::path& savedGames, const fs::path& shippedDir) {
    std::vector<TExportPlace> places;
    if (savedGames.empty()) return places;
    for (const auto& folder : SimulatorFolders(savedGames))
        places.push_back({folder, ReadExportStatus(folder, shippedDir)});
    return places;
}

std::string ExportStatusLine(const fs::path& savedGames, const std::vector<TExportPlace>& places,
                             const fs::path& shippedDir) {
    // A missing script is named before missing folders, since without it there is nothing to
    // install into any of them.
    if (shippedDir.empty())
        return "export script: export\\" + std::string(ExportScriptName) +
               " is missing beside this program (unzip the whole folder)";
    if (places.empty())
        return "export script: no DCS or DCS.openbeta folder in " +
               (savedGames.empty() ? std::string("Saved Games") : PathText(savedGames)) +
               " (start the simulator once, or choose its folder with \"Install the export "
               "script\")";
    std::string line;
    // The first place opens the sentence and later ones are joined to it: "export script in DCS:
    // ...; in DCS.openbeta: ...".
    for (const auto& place : places)
        line += (line.empty() ? "export script in " : "; in ") + PathText(place.Folder.filename()) +
                ": " + DescribeExportStatus(place.Status);
    return line;
}

std::string ExportActionLine(bool install, const fs::path& folder, const TInstallResult& result) {
    std::string line =
        (install ? "installed the export script in " : "removed the export script from ") +
        PathText(folder);
    // On failure the error takes the place of the steps in Done, which are not listed.
    if (!result.Ok())
        return (install ? "could not install the export script in "
                        : "could not remove the export script from ") +
               PathText(folder) + ": " + result.Error;
    std::string steps;
    for (const auto& done : result.Done)
        steps += (steps.empty() ? "" : "; ") + done;
    return line + (steps.empty() ? std::string() : ": " + steps);
}

TExportCommandOutcome RunExportCommandLine(bool install, const std::optional<fs::path>& folder,
                                           const fs::path& savedGames, const fs::path& shippedDir) {
    const std::string option = install ? "--install-export" : "--uninstall-export";
    // An unknown Saved Games folder matters only when no folder was named.
    if (!folder && savedGames.empty())
        return {option + ": Windows does not say where Saved Games is: name the folder (" + option +
                    " FOLDER)\n",
                2};
    const TFolderChoice choice = ChooseSimulatorFolder(folder.value_or(savedGames));
    if (!choice.Problem.empty()) return {option + ": " + choice.Problem + "\n", 2};
    // This stops installing alone; removing goes on even with an empty shippedDir.
    if (install && shippedDir.empty())
        return {option + ": export\\" + std::string(ExportScriptName) +
                    " is missing beside this program (unzip the whole folder)\n",
                1};
    const TInstallResult result = install ? InstallExport(choice.Folder, shippedDir)
                                          : UninstallExport(choice.Folder, shippedDir);
    std::string text = ExportReport(install, choice.Folder, shippedDir, result);
    // The report of the steps stays in front of the error, so the user sees how far it got.
    if (!result.Ok()) return {text + option + ": " + result.Error + "\n", 1};
    return {text, 0};
}

} // namespace tavolir
