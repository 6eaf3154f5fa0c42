// The export script's installer: Export.lua's text, then the files in a fake
// simulator folder.
#include "install/export_installer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tavolir {
namespace {

namespace fs = std::filesystem;

// Our line as the installer writes it, without a line ending; the expected texts below add LF, CR
// LF or nothing, so that each case pins the ending too.
const std::string L(ExportLuaLine);
// The UTF-8 byte order mark. It belongs to the file and not to its first line: our line is added
// behind it, and is still recognised when it follows directly.
const std::string Bom = "\xEF\xBB\xBF";
const fs::path Fixtures = fs::path(TAVOLIR_TEST_FIXTURES) / "export-install";
const fs::path Shipped = Fixtures / "shipped";

// The classifier gets one line without its ending. Indent, pcall or a bare dofile, quote style,
// slash direction, letter case, a closing semicolon and a trailing comment may all vary; other
// code on the same line makes it Other, since removing such a line would take someone else's code
// with it.
TEST(ExportLuaLine, SpellingsOfOursAndLookAlikes) {
    struct TCase {
        const char* Line;
        TExportLineKind Kind;
    };
    // These are C++ literals, so a doubled backslash is one in the Lua text. Inside [[ ]] Lua
    // takes it literally; inside quotes Lua needs two, hence the four in the third row.
    const TCase cases[] = {
        {"pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]]) -- Tavolir",
         TExportLineKind::Ours},
        {"  dofile(lfs.writedir()..'Scripts/Tavolir/TavolirExport.lua');", TExportLineKind::Ours},
        {"pcall(dofile, lfs.writedir() .. \"scripts\\\\tavolir\\\\tavolirexport.lua\")",
         TExportLineKind::Ours},
        {"--pcall(dofile, lfs.writedir() .. [[Scripts/Tavolir/TavolirExport.lua]])",
         TExportLineKind::OursCommentedOut},
        {"\t-- dofile(lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]]) -- Tavolir",
         TExportLineKind::OursCommentedOut},
        // A quoted path with single backslashes reads as other letters in Lua.
        {"dofile(lfs.writedir() .. \"Scripts\\Tavolir\\TavolirExport.lua\")",
         TExportLineKind::Other},
        {"pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\Other.lua]])",
         TExportLineKind::Other},
        {"local x = 1 pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]])",
         TExportLineKind::Other},
        {"pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]]) x = 2",
         TExportLineKind::Other},
        {"-- Tavolir", TExportLineKind::Other},
        {"", TExportLineKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyExportLine(c.Line), c.Kind) << c.Line;
}

// Each Export.lua text with what installing makes of it; installing again
// changes nothing, and uninstalling gives back the other lines byte for byte.
TEST(ExportLuaText, InstallAddsOneLineAndUninstallGivesBackTheOthers) {
    // Two other tools' lines, in both call styles, which have to come through install and
    // uninstall untouched.
    const std::string toolA = "pcall(dofile, lfs.writedir() .. [[Scripts\\ToolA\\A.lua]])";
    const std::string toolB = "dofile(lfs.writedir()..'Scripts/ToolB/export.lua')";
    // Valid but spelled differently from L, so the cases can tell a line that was kept from one
    // that was rewritten.
    const std::string ourSlashes =
        "dofile(lfs.writedir() .. \"Scripts/Tavolir/TavolirExport.lua\")";
    const std::string ourCommented = "-- " + L;
    struct TCase {
        const char* What;
        std::string Before;
        std::string Installed;
        // Needed where Before already holds our line, live or commented out: uninstalling removes
        // it, so the result cannot be Before again.
        std::optional<std::string> Uninstalled; // the text before, unless given
    };
    // The added line takes the ending of the last line that has one, and CR LF when none has. If
    // the text ends without an ending, one is put before our line and none after it: "A\nB"
    // becomes "A\nB\n" plus L. Uninstalling then takes that joining "\n" away with the line, which
    // is how "A\nB" comes back byte for byte.
    const TCase cases[] = {
        {"empty", "", L + "\r\n", {}},
        {"other tools, LF",
         toolA + "\n" + toolB + "\n",
         toolA + "\n" + toolB + "\n" + L + "\n",
         {}},
        {"other tools, CRLF",
         toolA + "\r\n" + toolB + "\r\n",
         toolA + "\r\n" + toolB + "\r\n" + L + "\r\n",
         {}},
        {"mixed endings: the last one's",
         toolA + "\r\n" + toolB + "\n",
         toolA + "\r\n" + toolB + "\n" + L + "\n",
         {}},
        {"a byte order mark", Bom + toolA + "\r\n", Bom + toolA + "\r\n" + L + "\r\n", {}},
        {"a byte order mark only", Bom, Bom + L + "\r\n", {}},
        {"last line without an ending", toolA + "\n" + toolB, toolA + "\n" + toolB + "\n" + L, {}},
        {"one line without an ending", toolA, toolA + "\r\n" + L, {}},
        {"blank lines and comments",
         "\n-- tools\n\n" + toolA + "\n\n",
         "\n-- tools\n\n" + toolA + "\n\n" + L + "\n",
         {}},
        {"ours in another spelling", toolA + "\r\n" + ourSlashes + "\r\n" + toolB + "\r\n",
         toolA + "\r\n" + ourSlashes + "\r\n" + toolB + "\r\n", toolA + "\r\n" + toolB + "\r\n"},
        {"ours commented out: back on where it is",
         toolA + "\n" + ourCommented + "\n" + toolB + "\n", toolA + "\n" + L + "\n" + toolB + "\n",
         toolA + "\n" + toolB + "\n"},
        {"ours twice: the second goes", L + "\n" + toolA + "\n" + ourSlashes + "\n",
         L + "\n" + toolA + "\n", toolA + "\n"},
        {"ours first, after a byte order mark", Bom + L + "\r\n" + toolA + "\r\n",
         Bom + L + "\r\n" + toolA + "\r\n", Bom + toolA + "\r\n"},
        {"ours last without an ending", toolA + "\n" + L, toolA + "\n" + L, toolA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string installed = WithExportLine(c.Before);
        EXPECT_EQ(installed, c.Installed);
        EXPECT_EQ(WithExportLine(installed), installed) << "installed twice";
        EXPECT_EQ(WithoutExportLines(installed), c.Uninstalled.value_or(c.Before));
        // Uninstalling a text that no longer has our line must change nothing, not even the ending
        // of its last line.
        EXPECT_EQ(WithoutExportLines(WithoutExportLines(installed)),
                  c.Uninstalled.value_or(c.Before));
    }
}

// Binary, because text mode on Windows would turn CR LF into LF and hide a changed ending. A file
// that cannot be opened reads as an empty text, so existence has to be checked separately.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a test can start from a bare simulator folder. The stream is
// a temporary: it is closed, and the text written out, by the end of the statement.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fake Saved Games folder of its own for each test.
class ExportInstall : public ::testing::Test {
  protected:
    // The test's name in the path keeps tests apart when they run side by side. What an aborted
    // run left there is removed first, and the simulator folder starts without a Scripts folder.
    void SetUp() override {
        Root = fs::temp_directory_path() /
               ("tavolir-install-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        Dcs = Root / "DCS";
        fs::create_directories(Dcs);
    }
    void TearDown() override {
        std::error_code ec;
        // Windows will not delete a read-only file, so the write permission goes back on before
        // the clean-up. The error code takes the failure when a test has left no Export.lua.
        fs::permissions(ExportLuaPath(Dcs), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(Root);
    }
    fs::path Script() const { return ExportScriptFolder(Dcs) / ExportScriptName; }
    fs::path Settings() const { return ExportScriptFolder(Dcs) / ExportSettingsName; }
    fs::path ExportLua() const { return ExportLuaPath(Dcs); }
    fs::path BackupOf(const fs::path& p) const { return fs::path(p.string() + ".tavolir-backup"); }

    // Root plays the Saved Games folder and Dcs the simulator's folder in it. Files placed
    // directly in Root are out of the installer's reach.
    fs::path Root, Dcs;
};

// What install and uninstall leave in the simulator folder, from each start.
TEST_F(ExportInstall, FilesAfterInstallAndUninstall) {
    const std::string twoTools = ReadText(Fixtures / "Export-two-tools.lua");
    // A checkout that converts line endings would leave LF here, and the texts that expect our
    // line appended with CR LF would no longer fit.
    ASSERT_NE(twoTools.find("\r\n"), std::string::npos) << "the fixture keeps its CR LF";
    const std::string shippedSettings = ReadText(Shipped / ExportSettingsName);
    struct TCase {
        const char* What;
        std::optional<std::string> ExportLua; // none: no Scripts folder at all
        std::optional<std::string> Settings;  // one there already
    };
    const TCase cases[] = {
        {"no Scripts folder", std::nullopt, std::nullopt},
        {"an empty Export.lua", "", std::nullopt},
        {"two other tools' lines", twoTools, std::nullopt},
        {"our line already there", twoTools + L + "\r\n", std::nullopt},
        {"settings the user edited", twoTools, "host = \"192.168.1.20\"\nport = 7070\n"},
        {"settings as shipped", twoTools, shippedSettings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // SetUp runs once for the whole test, so every row has to clear what the row before it
        // left.
        fs::remove_all(Dcs);
        fs::create_directories(Dcs);
        if (c.ExportLua) WriteText(ExportLua(), *c.ExportLua);
        if (c.Settings) WriteText(Settings(), *c.Settings);

        auto result = InstallExport(Dcs, Shipped);
        ASSERT_TRUE(result.Ok()) << result.Error;
        const std::string installed = ReadText(ExportLua());
        // The wanted text comes from WithExportLine, whose results the text cases above pin down;
        // here only the handling of the file is at stake.
        EXPECT_EQ(installed, WithExportLine(c.ExportLua.value_or("")));
        EXPECT_EQ(ReadText(Script()), ReadText(Shipped / ExportScriptName));
        EXPECT_EQ(ReadText(Settings()), c.Settings.value_or(shippedSettings));
        // A backup is asked for only when the text changed. The row with our line already there
        // installs to the same text, so nothing is claimed about a backup for it.
        if (c.ExportLua && *c.ExportLua != installed) {
            EXPECT_EQ(ReadText(BackupOf(ExportLua())), *c.ExportLua) << "the backup";
        }
        if (!c.ExportLua) {
            EXPECT_FALSE(fs::exists(BackupOf(ExportLua())));
        }
        EXPECT_FALSE(fs::exists(ExportLua().string() + ".tavolir-new"));
        EXPECT_EQ(DescribeExportStatus(ReadExportStatus(Dcs, Shipped)), "installed and up to date");

        result = InstallExport(Dcs, Shipped);
        ASSERT_TRUE(result.Ok()) << result.Error;
        EXPECT_EQ(ReadText(ExportLua()), installed) << "installed twice";

        result = UninstallExport(Dcs, Shipped);
        ASSERT_TRUE(result.Ok()) << result.Error;
        // Taken from the text before the install: a line of ours that was there already goes as
        // well.
        EXPECT_EQ(ReadText(ExportLua()), WithoutExportLines(c.ExportLua.value_or("")));
        EXPECT_FALSE(fs::exists(Script()));
        // Settings equal to the shipped ones are deleted, even if they were there before the
        // install. Edited ones stay, and the folder has to stay with them; otherwise it goes too.
        const bool edited = c.Settings && *c.Settings != shippedSettings;
        EXPECT_EQ(fs::exists(Settings()), edited);
        if (edited) {
            EXPECT_EQ(ReadText(Settings()), *c.Settings);
        }
        EXPECT_EQ(fs::exists(ExportScriptFolder(Dcs)), edited);
        EXPECT_EQ(DescribeExportStatus(ReadExportStatus(Dcs, Shipped)), "not installed");
    }
}

TEST_F(ExportInstall, TheNewFileIsMovedOverTheOld) {
    const std::string twoTools = ReadText(Fixtures / "Export-two-tools.lua");
    WriteText(ExportLua(), twoTools);
    // A second name for the old file: written in place, it would change too.
    const fs::path oldName = Root / "old-Export.lua";
    fs::create_hard_link(ExportLua(), oldName);
    ASSERT_TRUE(InstallExport(Dcs, Shipped).Ok());
    EXPECT_EQ(ReadText(oldName), twoTools);
    EXPECT_EQ(ReadText(ExportLua()), twoTools + L + "\r\n");

    // A new file that cannot be written leaves the old one as it was.
    fs::create_directories(ExportLua().string() + ".tavolir-new");
    // The folder just made occupies the name the new file is written under, so the write fails
    // before anything is moved over Export.lua.
    const auto result = UninstallExport(Dcs, Shipped);
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.Error.find("cannot write"), std::string::npos) << result.Error;
    EXPECT_EQ(ReadText(ExportLua()), twoTools + L + "\r\n");
}

TEST_F(ExportInstall, AReadOnlyExportLuaStopsTheInstallBeforeAnythingChanges) {
    const std::string twoTools = ReadText(Fixtures / "Export-two-tools.lua");
    WriteText(ExportLua(), twoTools);
    // Taken from owner, group and others alike, so that no write permission is left on any
    // platform.
    fs::permissions(ExportLua(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto result = InstallExport(Dcs, Shipped);
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.Error.find("read-only"), std::string::npos) << result.Error;
    // No finished step and no script folder: the check comes before the first write, so a refused
    // install leaves nothing half done.
    EXPECT_TRUE(result.Done.empty());
    EXPECT_EQ(ReadText(ExportLua()), twoTools);
    EXPECT_FALSE(fs::exists(ExportScriptFolder(Dcs)));
}

TEST_F(ExportInstall, AFolderThatVanishesIsNotMadeAgain) {
    // Gone before the start.
    fs::remove_all(Dcs);
    // Installing makes a missing Scripts folder, but never the simulator folder itself.
    auto result = InstallExport(Dcs, Shipped);
    EXPECT_FALSE(result.Ok());
    EXPECT_FALSE(fs::exists(Dcs));

    // Gone after the first step: the steps after it fail, nothing is made.
    fs::create_directories(Dcs);
    // The callback runs after a step is done and deletes the folder under the installer. Done
    // keeps that one step, and a later step that created all missing parents would bring the
    // folder back and fail the last check.
    result = InstallExport(Dcs, Shipped, [&](const std::string&) { fs::remove_all(Dcs); });
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Done.size(), 1u);
    EXPECT_FALSE(fs::exists(Dcs)) << result.Error;
}

TEST_F(ExportInstall, TheStatusTellsAnOlderCopyFromTheShippedOne) {
    ASSERT_TRUE(InstallExport(Dcs, Shipped).Ok());
    WriteText(Script(), "-- an older export script\n");
    EXPECT_EQ(ReadExportStatus(Dcs, Shipped).Script, TScriptState::Different);
    EXPECT_NE(DescribeExportStatus(ReadExportStatus(Dcs, Shipped)).find("install again"),
              std::string::npos);
    const auto result = InstallExport(Dcs, Shipped);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(ReadExportStatus(Dcs, Shipped).Script, TScriptState::Current);

    // The script is current again, so this message can only come from the state of our line.
    WriteText(ExportLua(), "-- " + L + "\n");
    EXPECT_NE(DescribeExportStatus(ReadExportStatus(Dcs, Shipped)).find("commented out"),
              std::string::npos);
    // A missing Export.lua counts as one without our line. With the script still in place that is
    // reported as a lacking line, not as "not installed".
    fs::remove(ExportLua());
    EXPECT_NE(DescribeExportStatus(ReadExportStatus(Dcs, Shipped)).find("lacks the Tavolir line"),
              std::string::npos);
}

TEST_F(ExportInstall, WhichSimulatorFolder) {
    // Either the parent or the simulator's folder itself may be given. Both are empty of files
    // here, so the choice cannot depend on what the folder holds.
    EXPECT_EQ(ChooseSimulatorFolder(Root).Folder, Dcs);
    EXPECT_EQ(ChooseSimulatorFolder(Dcs).Folder, Dcs) << "the simulator's folder itself";
    fs::create_directories(Root / "DCS.openbeta");
    const auto both = ChooseSimulatorFolder(Root);
    // With two candidates none is picked; the problem text names them so that the user can choose.
    EXPECT_TRUE(both.Folder.empty());
    EXPECT_NE(both.Problem.find("DCS.openbeta"), std::string::npos) << both.Problem;
    // Directory iteration has no set order, so the list must come back in a fixed one.
    EXPECT_EQ(SimulatorFolders(Root), (std::vector<fs::path>{Dcs, Root / "DCS.openbeta"}));
    fs::remove_all(Dcs);
    EXPECT_EQ(ChooseSimulatorFolder(Root).Folder, Root / "DCS.openbeta");
    fs::remove_all(Root / "DCS.openbeta");
    fs::create_directories(Root / "Documents");
    // An ordinary subfolder is no candidate, and a folder without a simulator gets another message
    // than a path that does not exist.
    EXPECT_NE(ChooseSimulatorFolder(Root).Problem.find("no DCS"), std::string::npos);
    EXPECT_NE(ChooseSimulatorFolder(Root / "missing").Problem.find("not a folder"),
              std::string::npos);
}

} // namespace
} // namespace tavolir
