// tavolir-render as a user runs it.
#include "frame_output.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

namespace tavolir::test {
namespace {

// Two flags at opposite corners of the grid, with none set in between, catch swapped rows and
// columns, a shifted grid and a neighbour inverted by mistake.
TEST(Render, FailurePageShowsExactlyTheFailedCellsInverted) {
    TTempDir dir;
    std::ofstream(dir / "sample.txt") << "src=export.lua;flen=1;fftd=1;\n";
    TProcess render(
        {Binary("tavolir-render"), "--format", "text", "--page", "failures", dir / "sample.txt"},
        dir / "err", "/dev/null", dir / "out.txt");
    ASSERT_EQ(render.Wait(10s), 0) << ReadFile(dir / "err");
    TLcdFrame frame = FrameFromText(ReadFile(dir / "out.txt"));
    // A cell is inverted when the corners of its interior are lit.
    const int columns[4][2] = {{1, 39}, {41, 79}, {81, 119}, {121, 158}};
    // Both ends are inclusive pixel positions. Cells start 40 pixels apart across and 10 down, but
    // the last column ends at 158, one pixel earlier than the pattern of the others would give.
    const int rows[4][2] = {{1, 9}, {11, 19}, {21, 29}, {31, 39}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Pixels lie row by row, 160 to a row: the last cell is judged by 31 * 160 + 121 =
            // 5081 and 39 * 160 + 158 = 6398. One lit corner alone does not count as inverted.
            bool inverted = frame[rows[r][0] * 160 + columns[c][0]] != 0 &&
                            frame[rows[r][1] * 160 + columns[c][1]] != 0;
            bool expected = (r == 0 && c == 0) || (r == 3 && c == 3);
            EXPECT_EQ(inverted, expected) << "row " << r << " column " << c;
        }
}

TEST(Render, FormatsAndErrors) {
    TTempDir dir;
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Starts; // what the output begins with
    };
    const TCase cases[] = {
        {{"--format", "pbm"}, 0, "P1\n160 43\n"},
        {{"--format", "pbm", "--raw"}, 0, "P4\n160 43\n"},
        {{"--format", "png", "--scale", "2", "--lcd-look"}, 0, "\x89PNG"},
        {{"--airfield", "21"}, 2, ""},
        {{"--fuel-mode", "0"}, 2, ""},
        {{"--bullseye", "2"}, 2, ""}, // points 1-4 need the extras
        {{"--bullseye-north", "45:60:0"}, 2, ""},
        {{"--page", "map"}, 2, ""},
        {{dir / "missing.txt"}, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{Binary("tavolir-render")};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TProcess render(args, dir / "err", "/dev/null", dir / "out");
        EXPECT_EQ(render.Wait(10s), c.Status) << c.Args[0] << ": " << ReadFile(dir / "err");
        std::string out = ReadFile(dir / "out");
        // Only as many characters as Starts holds are compared, so the PNG case checks four bytes
        // and not the picture. Output shorter than that fails the comparison without throwing.
        EXPECT_EQ(out.substr(0, c.Starts.size()), c.Starts) << c.Args[0];
        if (c.Status != 0) {
            EXPECT_FALSE(ReadFile(dir / "err").empty()) << c.Args[0];
        }
    }
}

} // namespace
} // namespace tavolir::test
