// What the programs say to a command line they cannot run: what is wrong and
// what is allowed, with the exit status their manuals give (2 for bad options,
// 1 for a file that cannot be used), and at once.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tavolir::test {
namespace {

TEST(OptionMessages, SayWhatIsWrongAndWhatIsAllowed) {
    TTempDir dir;
    std::ofstream(dir / "blank.txt") << "\n  \n";
    std::ofstream(dir / "font.bdf") << "STARTFONT 2.1\n";
    ::chmod((dir / "font.bdf").c_str(), 0);
    // As root the file would still open: in a user namespace of its own the
    // program keeps its user but not the right to read every file.
    const bool root = ::geteuid() == 0;
    const struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Words;
    } cases[] = {
        {{"tavolir", "--lcd", "web:999999"},
         2,
         "--lcd web:999999: '999999' is not a port: the port is a number from 0 to 65535"},
        {{"tavolir", "--lcd", "web:[::1]:65536"}, 2, "'65536' is not a port"},
        {{"tavolir", "--lcd", "record:"},
         2,
         "--lcd record:PATH needs the path to record to, as in --lcd record:frames.bin"},
        {{"tavolir", "--lcd", "printer"}, 2, "unknown LCD output 'printer' (terminal"},
        {{"tavolir", "--port", "99999"},
         2,
         "--port: '99999' is not a port: the port is a number from 0 to 65535"},
        {{"tavolir", "--port", "-1"}, 2, "--port: '-1' is not a port"},
        {{"tavolir", "--port", "0", "-zumtax"},
         2,
         "-zumtax counts only as the first argument (tavolir -zumtax --lcd ...)"},
        {{"tavolir", "--bind", "1.2.3"},
         2,
         "--bind: '1.2.3' is not an IPv4 address (such as 0.0.0.0 or 127.0.0.1)"},
        {{"tavolir", "--bullseye-north", "48:0:0"},
         2,
         "the bullseye's north degrees must be 40 to 47, not 48"},
        {{"tavolir", "--port", "0", "--lcd", "none", "--font", dir / "font.bdf"},
         1,
         "cannot open font " + dir / "font.bdf" + ": Permission denied"},
        {{"tavolir-sim", "--count", "-1"},
         2,
         "--count: '-1' is not a number of samples: a whole number from 1 up"},
        {{"tavolir-sim", "--duration", "0"},
         2,
         "--duration: '0' is not a time: a number of seconds above 0 (at most 1000000000)"},
        {{"tavolir-sim", "--duration", "inf"}, 2, "'inf' is not a time"},
        {{"tavolir-sim", "--replay", dir / "blank.txt", "--port", "1"},
         1,
         "replay file '" + dir / "blank.txt" + "' holds no sample: every line of it is blank"},
        {{"tavolir-sim", "--host", "999.1.1.1"},
         2,
         "--host: '999.1.1.1' is not an IPv4 address (four numbers from 0 to 255, such as "
         "127.0.0.1) nor a host name"},
        {{"tavolir-render", dir / ""},
         1,
         "tavolir-render: cannot read " + dir / "" + ": it is a folder, not a file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.Args;
        SCOPED_TRACE(testing::PrintToString(args));
        args[0] = Binary(args[0]);
        if (root && c.Words.find("Permission denied") != std::string::npos)
            args.insert(args.begin(), {"/usr/bin/unshare", "--user"});
        TProcess program(args, dir / "err");
        EXPECT_EQ(program.Wait(10s), c.Status);
        const std::string err = ReadFile(dir / "err");
        EXPECT_NE(err.find(c.Words), std::string::npos) << err;
        EXPECT_LT(err.size(), 300u) << err;
    }
}

} // namespace
} // namespace tavolir::test
