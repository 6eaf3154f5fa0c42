// The folders say what depends on what: the ground floor leans on nothing, the
// layers never reach up into the engine, the programs or the tools, and only the
// programs include a platform adapter. Within them, a part sees only the narrow
// header it needs: a frame without the vendor library's seam, the engine's
// samples without the engine, the sample marker without the parser. Checked
// from the include lines, so a forbidden include fails here with its file and
// line.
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

// Every include under the given layers that leads into one of the targets
// (folders or files) and not into one of the allowed ones, as "file:line: text";
// upward, also a quoted one from outside src/.
std::vector<std::string> ForbiddenIncludes(const std::vector<fs::path>& layers,
                                           const std::vector<fs::path>& targets,
                                           const std::vector<fs::path>& allowed = {},
                                           bool upward = false) {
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
                bool forbidden = false;
                if (target.empty()) {
                    // Not in src/: a quoted header from the tools' or another
                    // target's folders.
                    forbidden = upward && quoted;
                } else {
                    for (const auto& folder : targets)
                        forbidden = forbidden || Within(target, folder);
                    for (const auto& folder : allowed)
                        forbidden = forbidden && !Within(target, folder);
                }
                if (forbidden)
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
    for (const auto& line : ForbiddenIncludes(lower, above, {}, true))
        ADD_FAILURE() << line;
}

// The ground floor (canvas, font, numbers, timers) is what every layer draws and
// counts with: it leans on nothing of the project.
TEST(IncludeRules, TheGroundFloorIncludesNothingAboveIt) {
    const std::vector<fs::path> above = {
        Root / "src/telemetry", Root / "src/navigation", Root / "src/lcd", Root / "src/engine",
        Root / "src/platform",  Root / "src/app",        Root / "tools",   Root / "src/install"};
    for (const auto& line : ForbiddenIncludes({Root / "src/ground"}, above, {}, true))
        ADD_FAILURE() << line;
}

// The export script's installer is file handling with the standard library
// alone: the Windows applet and the Linux program both call it without taking
// in the engine, and no layer below the programs calls it.
TEST(IncludeRules, TheInstallerStandsAlone) {
    const std::vector<fs::path> project = {
        Root / "src/ground", Root / "src/telemetry", Root / "src/navigation", Root / "src/lcd",
        Root / "src/engine", Root / "src/platform",  Root / "src/app",        Root / "tools"};
    for (const auto& line : ForbiddenIncludes({Root / "src/install"}, project, {}, true))
        ADD_FAILURE() << line;
    const std::vector<fs::path> layers = {Root / "src/ground",     Root / "src/telemetry",
                                          Root / "src/navigation", Root / "src/lcd",
                                          Root / "src/engine",     Root / "src/platform"};
    for (const auto& line : ForbiddenIncludes(layers, {Root / "src/install"}, {}, true))
        ADD_FAILURE() << line;
}

// Adapters implement the seams that the layers declare; only the programs pick
// and include them, so no layer depends on a platform.
TEST(IncludeRules, OnlyTheProgramsIncludeAPlatformAdapter) {
    const std::vector<fs::path> layers = {Root / "src/ground",     Root / "src/telemetry",
                                          Root / "src/navigation", Root / "src/lcd",
                                          Root / "src/engine",     Root / "src/install"};
    for (const auto& line : ForbiddenIncludes(layers, {Root / "src/platform"}, {}, true))
        ADD_FAILURE() << line;
}

// Whoever only shows, stores or sends frames (the outputs, the browser view,
// the PNG encoder, g15daemon, the tools) names them by lcd/device/frame.hpp;
// the vendor library's seam is for the LCD connection, the engine that is
// handed a library, and the libraries themselves.
TEST(IncludeRules, OnlyTheLcdConnectionAndTheLibrariesIncludeTheVendorSeam) {
    const std::vector<fs::path> layers = {Root / "src/app", Root / "src/platform/asio",
                                          Root / "src/platform/posix", Root / "src/platform/png",
                                          Root / "tools"};
    for (const auto& line : ForbiddenIncludes(layers, {Root / "src/lcd/device/lcd_library.hpp"}))
        ADD_FAILURE() << line;
}

// The browser view sees of the engine the samples it shows and the tables
// (engine/sample_watch.hpp), never the engine object itself.
TEST(IncludeRules, TheBrowserViewSeesTheEngineOnlyThroughItsSampleWatch) {
    for (const auto& line : ForbiddenIncludes(
             {Root / "src/app/web"}, {Root / "src/engine"},
             {Root / "src/engine/sample_watch.hpp", Root / "src/engine/sample_shown.hpp"}))
        ADD_FAILURE() << line;
}

// A listener tells a sample from garbage by its marker alone
// (telemetry/marker.hpp): the adapters know nothing of the parser.
TEST(IncludeRules, TheAdaptersKnowTheSampleMarkerNotTheParser) {
    for (const auto& line :
         ForbiddenIncludes({Root / "src/platform"}, {Root / "src/telemetry/parser.hpp"}))
        ADD_FAILURE() << line;
}

} // namespace
