// The folders say what depends on what: the ground floor leans on nothing, the
// layers never reach up into the engine, the programs or the tools, and only the
// programs include a platform adapter. Checked from the include lines, so a
// new upward include fails here with its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path Root = TAVOLIR_SOURCE_DIR;

bool Within(const fs::path& path, const fs::path& folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Where an include line leads, as the compiler would look for it in the
// engine library (the including file's folder, then src/); empty for a header
// found in neither (a system header, or one from another target's folders).
fs::path Resolve(const fs::path& file, const std::string& name, bool quoted) {
    std::vector<fs::path> places;
    if (quoted) places.push_back(file.parent_path());
    places.push_back(Root / "src");
    for (const auto& place : places) {
        fs::path candidate = (place / name).lexically_normal();
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

// Every upward include under the given layers, as "file:line: text".
std::vector<std::string> UpwardIncludes(const std::vector<fs::path>& layers,
                                        const std::vector<fs::path>& above) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<std::string> found;
    for (const auto& layer : layers) {
        for (const auto& entry : fs::recursive_directory_iterator(layer)) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension();
            if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const bool quoted = m[1] == "\"";
                const std::string name = m[2];
                fs::path target = Resolve(entry.path(), name, quoted);
                bool upward = false;
                if (target.empty()) {
                    // Not in src/: a quoted header from the tools' or another
                    // target's folders.
                    upward = quoted;
                } else {
                    for (const auto& folder : above)
                        upward = upward || Within(target, folder);
                }
                if (upward)
                    found.push_back(entry.path().lexically_relative(Root).string() + ":" +
                                    std::to_string(number) + ": " + line);
            }
        }
    }
    return found;
}

TEST(IncludeRules, LowerLayersIncludeNeitherEngineNorProgramsNorTools) {
    const std::vector<fs::path> lower = {Root / "src/ground",     Root / "src/telemetry",
                                         Root / "src/navigation", Root / "src/lcd",
                                         Root / "src/platform",   Root / "src/install"};
    const std::vector<fs::path> above = {Root / "src/engine", Root / "src/app", Root / "tools"};
    for (const auto& line : UpwardIncludes(lower, above))
        ADD_FAILURE() << line;
}

// The ground floor (canvas, font, numbers, timers) is what every layer draws and
// counts with: it leans on nothing of the project.
TEST(IncludeRules, TheGroundFloorIncludesNothingAboveIt) {
    const std::vector<fs::path> above = {
        Root / "src/telemetry", Root / "src/navigation", Root / "src/lcd", Root / "src/engine",
        Root / "src/platform",  Root / "src/app",        Root / "tools",   Root / "src/install"};
    for (const auto& line : UpwardIncludes({Root / "src/ground"}, above))
        ADD_FAILURE() << line;
}

// The export script's installer is file handling with the standard library
// alone: the Windows applet and the Linux program both call it without taking
// in the engine, and no layer below the programs calls it.
TEST(IncludeRules, TheInstallerStandsAlone) {
    const std::vector<fs::path> project = {
        Root / "src/ground", Root / "src/telemetry", Root / "src/navigation", Root / "src/lcd",
        Root / "src/engine", Root / "src/platform",  Root / "src/app",        Root / "tools"};
    for (const auto& line : UpwardIncludes({Root / "src/install"}, project))
        ADD_FAILURE() << line;
    const std::vector<fs::path> layers = {Root / "src/ground",     Root / "src/telemetry",
                                          Root / "src/navigation", Root / "src/lcd",
                                          Root / "src/engine",     Root / "src/platform"};
    for (const auto& line : UpwardIncludes(layers, {Root / "src/install"}))
        ADD_FAILURE() << line;
}

// Adapters implement the seams that the layers declare; only the programs pick
// and include them, so no layer depends on a platform.
TEST(IncludeRules, OnlyTheProgramsIncludeAPlatformAdapter) {
    const std::vector<fs::path> layers = {Root / "src/ground",     Root / "src/telemetry",
                                          Root / "src/navigation", Root / "src/lcd",
                                          Root / "src/engine",     Root / "src/install"};
    for (const auto& line : UpwardIncludes(layers, {Root / "src/platform"}))
        ADD_FAILURE() << line;
}

} // namespace
