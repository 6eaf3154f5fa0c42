// tavolir-render: one LCD picture for given samples and display state, as text
// art, PBM or PNG. For previews, bug reports and golden tests.
#include "engine/tavolir.hpp"
#include "frame_output.hpp"
#include "inert_ui_thread.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "render_frame.hpp"
#include "render_state.hpp"
#include "tool_support.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

using namespace tavolir;

namespace {

// Splits the input into samples, dropping blank lines and the '\r' of Windows line ends.
// "a\r\n\r\nb" gives "a" and "b": the '\r' is removed before the emptiness test, so the middle
// line counts as blank.
std::vector<std::string> SampleLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

} // namespace

// Works in three stages: parse the options, build and validate the state, then render and write.
// The exit status is 2 for a bad command line or state, 1 for a failure while reading, rendering
// or writing, and 0 otherwise.
int main(int argc, char** argv) {
    CLI::App app{"Renders one Tavolir LCD page (160x43) for the given samples and state.\n"
                 "Each sample line is handled as the live program handles a received sample:\n"
                 "parsed, failures counted (a rise switches to the failure page), fuel\n"
                 "updated, the current page drawn.",
                 "tavolir-render"};
    app.set_version_flag("--version", std::string("tavolir-render ") + TAVOLIR_VERSION);

    std::string input;
    std::string output;
    std::string format = "text";
    std::string page = "flight";
    std::string navTarget = "bullseye";
    std::string fontPath;
    std::string north;
    std::string east;
    std::string thousands = ",";
    std::string decimal = ".";
    int scale = 4;
    bool lcdLook = false;
    bool rawPbm = false;
    // Several options below write straight into this state; the page, navigation target,
    // separators and bullseye coordinates arrive as strings and are converted after parsing.
    TRenderState state;

    app.add_option("input", input,
                   "File of samples, one per line, or - for standard input; none draws the "
                   "page without telemetry");
    app.add_option("-o,--output", output, "Output file (default: standard output)");
    app.add_option("--format", format, "text, pbm or png")
        ->check(CLI::IsMember({"text", "pbm", "png"}))
        ->capture_default_str();
    app.add_flag("--raw", rawPbm, "PBM: binary P4 instead of plain P1");
    app.add_option("--scale", scale, "PNG: pixels per LCD pixel")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_flag("--lcd-look", lcdLook, "PNG: dark pixels on a greenish LCD background");
    app.add_flag("--imperial", state.Imperial, "Imperial units (kts, ft, nm, lb)");
    app.add_flag("--extras", state.Extras,
                 "Navigation extras (as -zumtax): direction letters, bullseye points 1-4");
    app.add_option("--page", page, "flight, airfield or failures")
        ->check(CLI::IsMember({"flight", "airfield", "failures"}))
        ->capture_default_str();
    app.add_option("--nav-target", navTarget, "airfield or bullseye")
        ->check(CLI::IsMember({"airfield", "bullseye"}))
        ->capture_default_str();
    // No range check is attached here, nor to the bullseye point and fuel mode:
    // ValidateRenderState checks them once parsing is over.
    app.add_option("--airfield", state.Airfield, "Selected airfield, -1 (none) to 20")
        ->capture_default_str();
    app.add_option("--bullseye", state.Bullseye, "Selected bullseye point, 0 to 4")
        ->capture_default_str();
    app.add_option("--fuel-mode", state.FuelMode, "1 Fuel, 2 FEx, 3 F/M, 4 BF")
        ->capture_default_str();
    app.add_flag("--show-time", state.ShowTime, "Time of day on the bottom line");
    app.add_option("--bullseye-north", north, "Bullseye latitude D:M:S (40-47, 0-59, 0-59)");
    app.add_option("--bullseye-east", east, "Bullseye longitude D:M:S (30-44, 0-59, 0-59)");
    app.add_option("--thousands", thousands, "Thousands separator (one character)")
        ->capture_default_str();
    app.add_option("--decimal", decimal, "Decimal separator (one character)")
        ->capture_default_str();
    app.add_option("--font", fontPath, "LCD font file (BDF)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too. app.exit prints the matching text
        // and returns 0 for those, while its various error codes all become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try {
        // The last branch can only mean "failures", because IsMember has already refused other
        // names.
        state.Page = page == "flight" ? 1 : page == "airfield" ? 2 : 3;
        state.NavTarget = navTarget == "airfield" ? 1 : 2;
        // size() counts bytes, so an empty string is refused, and so is a single character that
        // takes several bytes in UTF-8.
        if (thousands.size() != 1 || decimal.size() != 1)
            throw std::invalid_argument("--thousands and --decimal take one character each");
        state.Format = {thousands[0], decimal[0]};
        // An option left out stays an empty string and leaves the optional unset, so
        // ValidateRenderState skips its check.
        if (!north.empty()) state.BullseyeNorth = ParseDms(north);
        if (!east.empty()) state.BullseyeEast = ParseDms(east);
        ValidateRenderState(state);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavolir-render: " << e.what() << "\n";
        return 2;
    }

    try {
        std::vector<std::string> samples;
        // With no input argument the sample list stays empty and standard input is not touched;
        // reading it takes an explicit "-".
        if (!input.empty()) samples = SampleLines(ReadInput(input));

        // These three are declared before the engine that is given them, so they are destroyed
        // after it.
        TInertUiThread ui;
        TVirtualLcd lcd;
        TKeyLatch keys;
        // Engine messages go to standard error, which keeps them out of a picture written to
        // standard output.
        TTavolir engine(TServices{ui, lcd, keys, LoadLcdFont(fontPath, ExecutableDir()),
                                  [](const std::string& m) { std::cerr << m << "\n"; }});
        const TLcdFrame frame = RenderFrame(engine, lcd, state, samples);
        // The scale and LCD look matter only for PNG, and --raw only for PBM; with another format
        // they are accepted and have no effect.
        std::string data = format == "text"  ? FrameToText(frame)
                           : format == "pbm" ? FrameToPbm(frame, rawPbm)
                                             : FrameToPng(frame, scale, lcdLook);
        // The output is opened only after the picture is complete, so a failed render leaves an
        // existing file as it was.
        WriteOutput(output, data);
    } catch (const std::exception& e) {
        std::cerr << "tavolir-render: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
