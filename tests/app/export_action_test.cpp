// The Windows applet's install action and --install-export, as file handling.
#include "app/windows/export_action.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavolir {
namespace {

namespace fs = std::filesystem;

const fs::path Shipped = fs::path(TAVOLIR_TEST_FIXTURES) / "export-install" / "shipped";

class ExportAction : public ::testing::Test {
  protected:
    void SetUp() override {
        SavedGames = fs::temp_directory_path() /
                     ("tavolir-action-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(SavedGames);
        fs::create_directories(SavedGames);
    }
    void TearDown() override { fs::remove_all(SavedGames); }
    fs::path SavedGames;
};

TEST_F(ExportAction, TheWindowSaysWhatIsInEachSimulatorFolder) {
    auto line = [&] {
        return ExportStatusLine(SavedGames, ExportPlaces(SavedGames, Shipped), Shipped);
    };
    EXPECT_NE(line().find("no DCS or DCS.openbeta folder in"), std::string::npos) << line();
    EXPECT_NE(ExportStatusLine(SavedGames, {}, {}).find("missing beside this program"),
              std::string::npos);
    fs::create_directories(SavedGames / "DCS");
    fs::create_directories(SavedGames / "DCS.openbeta");
    EXPECT_EQ(line(), "export script in DCS: not installed; in DCS.openbeta: not installed");
    ASSERT_TRUE(InstallExport(SavedGames / "DCS.openbeta", Shipped).Ok());
    EXPECT_EQ(line(),
              "export script in DCS: not installed; in DCS.openbeta: installed and up to date");
}

TEST_F(ExportAction, TheCommandLineInstallsWhereItIsToldAndSaysWhy) {
    fs::create_directories(SavedGames / "DCS");
    fs::create_directories(SavedGames / "DCS.openbeta");
    // Two simulator folders: the user names one.
    auto outcome = RunExportCommandLine(true, std::nullopt, SavedGames, Shipped);
    EXPECT_EQ(outcome.ExitStatus, 2);
    EXPECT_NE(outcome.Text.find("name the one to use"), std::string::npos) << outcome.Text;
    outcome = RunExportCommandLine(true, SavedGames / "DCS", SavedGames, Shipped);
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Text;
    EXPECT_NE(outcome.Text.find("installed and up to date"), std::string::npos) << outcome.Text;
    EXPECT_EQ(RunExportCommandLine(true, SavedGames / "DCS", SavedGames, {}).ExitStatus, 1);
    outcome = RunExportCommandLine(false, SavedGames / "DCS", SavedGames, Shipped);
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Text;
    EXPECT_NE(outcome.Text.find("not installed"), std::string::npos) << outcome.Text;
    EXPECT_EQ(RunExportCommandLine(true, std::nullopt, {}, Shipped).ExitStatus, 2);
}

} // namespace
} // namespace tavolir
