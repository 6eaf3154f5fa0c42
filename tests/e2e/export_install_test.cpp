// tavolir install-export and uninstall-export on a fake Saved Games folder.
#include "install/export_installer.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavolir::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process on temporary folders and judges it by its exit status,
// its two output streams and the files it leaves. Status 0 means done, 1 that the change could not
// be made, and 2 that the arguments do not settle what to do. The first test is one long sequence
// in which each run starts from the files the one before left, so its steps cannot be reordered.
// The second runs copies of the program from other places.
const fs::path Fixtures = fs::path(TAVOLIR_TEST_FIXTURES) / "export-install";
// Built from Fixtures, so it has to stay below it: globals in one file are initialised in the
// order they are written.
const std::string Shipped = (Fixtures / "shipped").string();

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

TRun RunTavolir(const TTempDir& temp, std::vector<std::string> args,
                const std::string& program = Binary("tavolir")) {
    // The program's own path goes in front as argv[0]; args is a copy, so the caller's list is not
    // changed.
    args.insert(args.begin(), program);
    TRun run;
    {
        // The inner block ends the process object before its output files are read. Standard input
        // is /dev/null, so a program that asked a question would get end of file and not hang.
        TProcess process(args, temp / "err", "/dev/null", temp / "out");
        run.Status = process.Wait(10s);
    }
    run.Out = ReadFile(temp / "out");
    run.Err = ReadFile(temp / "err");
    return run;
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // program is started. Binary mode keeps the line ends as given, which the byte-for-byte
    // comparisons need.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ExportInstallCommand, IntoASavedGamesFolderWithTwoSimulatorFoldersAndBackOut) {
    TTempDir temp;
    const fs::path savedGames = temp / "Saved Games";
    const fs::path dcs = savedGames / "DCS";
    const fs::path beta = savedGames / "DCS.openbeta";
    fs::create_directories(dcs);
    const std::string twoTools = ReadFile((Fixtures / "Export-two-tools.lua").string());
    const fs::path exportLua = beta / "Scripts" / "Export.lua";
    Write(exportLua, twoTools);
    // The installer may only append: the user's text stays as it was, then comes one line ended by
    // CR LF.
    const std::string withOurs = twoTools + std::string(ExportLuaLine) + "\r\n";

    // Both there: the user names one, nothing is touched meanwhile.
    auto run = RunTavolir(temp, {"install-export", savedGames.string(), "--from", Shipped});
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("DCS.openbeta"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFile(exportLua), twoTools);

    // The second run must change nothing. It may not add the line again, nor replace the backup
    // with a file that already holds the line.
    for (int time = 0; time < 2; ++time) {
        run = RunTavolir(temp, {"install-export", beta.string(), "--from", Shipped});
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(ReadFile(exportLua), withOurs) << "install number " << time + 1;
        EXPECT_EQ(ReadFile(exportLua.string() + ".tavolir-backup"), twoTools);
        EXPECT_EQ(ReadFile((beta / "Scripts/Tavolir/TavolirExport.lua").string()),
                  ReadFile(Shipped + "/TavolirExport.lua"));
        EXPECT_NE(run.Out.find("installed and up to date"), std::string::npos) << run.Out;
    }
    // run still holds the second install here, the one that found the line in place.
    EXPECT_NE(run.Out.find("already has the Tavolir line"), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(dcs / "Scripts")) << "the other simulator folder stays as it was";

    // Read-only: said, and nothing changes.
    fs::permissions(exportLua, fs::perms::owner_write, fs::perm_options::remove);
    run = RunTavolir(temp, {"uninstall-export", beta.string()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("read-only"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFile(exportLua), withOurs);
    // Makes the file writable again for the uninstall that follows, which must give back exactly
    // the text from before the first install.
    fs::permissions(exportLua, fs::perms::owner_write, fs::perm_options::add);

    run = RunTavolir(temp, {"uninstall-export", beta.string()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadFile(exportLua), twoTools);
    EXPECT_FALSE(fs::exists(beta / "Scripts/Tavolir/TavolirExport.lua"));
    EXPECT_NE(run.Out.find("not installed"), std::string::npos) << run.Out;

    // The only simulator folder in Saved Games is found by itself.
    fs::remove_all(dcs);
    run = RunTavolir(temp, {"install-export", savedGames.string(), "--from", Shipped});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadFile(exportLua), withOurs);

    // Bad arguments.
    EXPECT_EQ(RunTavolir(temp, {"install-export"}).Status, 2);
    EXPECT_EQ(RunTavolir(temp, {"install-export", (temp / "nowhere")}).Status, 2);
    EXPECT_EQ(
        RunTavolir(temp, {"install-export", beta.string(), "--from", temp / "nowhere"}).Status, 2);
}

// Run from a folder of its own, the program installs the copy beside it (as
// from the package's share folder, ../share/tavolir/export).
TEST(ExportInstallCommand, FindsTheScriptBesideTheProgram) {
    TTempDir temp;
    for (const std::string bin : {"bin", "usr/bin"}) {
        SCOPED_TRACE(bin);
        const fs::path program = temp / (bin + "/tavolir");
        fs::create_directories(program.parent_path());
        // The program is copied, not run in place, because the search starts from where the
        // program file lies.
        fs::copy_file(Binary("tavolir"), program, fs::copy_options::overwrite_existing);
        // For usr/bin the script is put in usr/share/tavolir/export, and for bin in the export
        // folder next to the program.
        const fs::path shipped =
            bin == "bin" ? temp / "bin/export" : temp / "usr/share/tavolir/export";
        fs::create_directories(shipped);
        // The text names the round, so the final comparison shows which copy was installed. The
        // first round's folders are still there in the second.
        Write(shipped / "TavolirExport.lua", "-- the copy beside " + bin + "\n");
        Write(shipped / "TavolirExportSettings.lua", "port = 7070\n");
        // For usr/bin the slash in the name makes nested folders, "Saved Games usr/bin/DCS". The
        // program is given the parent, so it also has to find DCS by itself.
        const fs::path dcs = temp / ("Saved Games " + bin + "/DCS");
        fs::create_directories(dcs);
        auto run =
            RunTavolir(temp, {"install-export", dcs.parent_path().string()}, program.string());
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(ReadFile((dcs / "Scripts/Tavolir/TavolirExport.lua").string()),
                  "-- the copy beside " + bin + "\n");
    }
}

} // namespace
} // namespace tavolir::test
