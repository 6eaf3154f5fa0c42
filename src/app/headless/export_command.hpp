// tavolir install-export DIR / uninstall-export DIR: the export script into a
// simulator's Saved Games folder reached from here (a compatibility layer's
// prefix, a Windows share mounted here) and out again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavolir {

// Where the program's own copy of the export script is looked for, in order.
std::vector<std::filesystem::path> ExportScriptSearchDirs(const std::string& executableDir);

// The exit status when the arguments name one of the commands; nothing when
// they do not (the display then starts as usual).
std::optional<int> RunExportCommand(int argc, char** argv, const std::string& executableDir);

} // namespace tavolir
