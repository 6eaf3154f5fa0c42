/*
 * Handles the install-export and uninstall-export subcommands, from the argument list to an exit
 * code. The search list built from the executable's folder serves both the --from help text and
 * the lookup of the shipped script, so the two agree. The target folder is settled first, then the
 * shipped script, and only then is anything installed or removed.
 */
#include "app/headless/export_command.hpp"

#include "install/export_installer.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tavolir {

namespace fs = std::filesystem;

std::vector<fs::path> ExportScriptSearchDirs(const std::string& executableDir) {
    std::vector<fs::path> dirs;
    // An empty folder would yield the relative path "export", resolved against the current
    // directory, so it adds no entries.
    if (!executableDir.empty()) {
        const fs::path dir(executableDir);
        dirs.push_back(dir / "export");
        // For /usr/bin this gives /usr/share/tavolir/export; the ".." is folded in the text alone,
        // without touching the disk.
        dirs.push_back((dir / ".." / "share" / "tavolir" / "export").lexically_normal());
    }
#ifdef TAVOLIR_INSTALL_EXPORT_DIR
    dirs.emplace_back(TAVOLIR_INSTALL_EXPORT_DIR);
#endif
#ifdef TAVOLIR_SOURCE_EXPORT_DIR
    dirs.emplace_back(TAVOLIR_SOURCE_EXPORT_DIR);
#endif
    return dirs;
}

// Gives nullopt when argv[1] is neither subcommand, leaving the arguments to the caller. Otherwise
// the result is an exit code: 0 for success or help, 2 for bad arguments or folders, 1 when no
// shipped script is found to install or the operation fails.
std::optional<int> RunExportCommand(int argc, char** argv, const std::string& executableDir) {
    if (argc < 2) return std::nullopt;
    const std::string command = argv[1];
    const bool install = command == "install-export";
    if (!install && command != "uninstall-export") return std::nullopt;

    CLI::App app{install
                     ? "Installs Tavolir's export script into the simulator's Saved Games folder: "
                       "TavolirExport.lua and its settings file into <folder>/Scripts/Tavolir/ "
                       "(a settings file already there is kept), and one line into "
                       "<folder>/Scripts/Export.lua, which other tools' lines share (each kept "
                       "as it is; the previous file is kept as Export.lua.tavolir-backup)."
                     : "Takes Tavolir's export script out of the simulator's Saved Games folder "
                       "again: its line out of Scripts/Export.lua (every other line stays as it "
                       "is), TavolirExport.lua and, unless you changed it, its settings file "
                       "out of Scripts/Tavolir/.",
                 "tavolir " + command};
    std::string dir;
    std::string from;
    app.add_option("DIR", dir,
                   "The simulator's Saved Games folder (holding DCS or DCS.openbeta; name that "
                   "folder itself when it holds both), e.g. under a compatibility layer "
                   "~/.wine/drive_c/users/$USER/Saved Games")
        ->required();
    if (install) {
        std::string places;
        for (const auto& d : ExportScriptSearchDirs(executableDir))
            places += (places.empty() ? "" : ", ") + d.string();
        app.add_option("--from", from,
                       "Folder holding TavolirExport.lua and TavolirExportSettings.lua to install "
                       "(default: the first of " +
                           places + " that has them)");
    }
    // CLI11 takes a vector of arguments last first, so "DIR --from X" is stored as X, --from, DIR.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 2; --i)
        args.emplace_back(argv[i]);
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // A help request also arrives as a ParseError; exit() prints its text and gives 0, while
        // CLI11's various error codes all become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    const std::string me = "tavolir " + command + ": ";
    const TFolderChoice choice = ChooseSimulatorFolder(dir);
    if (!choice.Problem.empty()) {
        std::cerr << me << choice.Problem << "\n";
        return 2;
    }
    fs::path shipped;
    if (!from.empty()) {
        shipped = FindShippedExport({from});
        if (shipped.empty()) {
            std::cerr << me << "no " << ExportScriptName << " and " << ExportSettingsName << " in "
                      << from << "\n";
            return 2;
        }
    } else {
        const auto candidates = ExportScriptSearchDirs(executableDir);
        shipped = FindShippedExport(candidates);
        // Uninstalling goes on with an empty path, so a lost shipped copy does not block removal.
        if (shipped.empty() && install) {
            std::cerr << me << "Tavolir's own " << ExportScriptName << " is not here; looked in:";
            for (const auto& d : candidates)
                std::cerr << "\n  " << d.string();
            std::cerr << "\n(name its folder with --from)\n";
            return 1;
        }
    }

    const fs::path& folder = choice.Folder;
    const TInstallResult result =
        install ? InstallExport(folder, shipped) : UninstallExport(folder, shipped);
    // Printed before the error check, so a failed run still shows its report.
    std::cout << ExportReport(install, folder, shipped, result) << std::flush;
    if (!result.Ok()) {
        std::cerr << me << result.Error << "\n";
        return 1;
    }
    return 0;
}

} // namespace tavolir
