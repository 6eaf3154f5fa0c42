/*
 * Turns the command line into a TOptions, or into an exit status when the program is to end at
 * once. The first argument is examined by hand and the rest goes to a CLI11 parser whose options
 * write straight into the struct. Afterwards the bullseye texts are parsed and checked, and empty
 * LCD and media key choices get defaults. The media key default depends on the LCD list, so that
 * list is filled first.
 */
#include "app/headless/options.hpp"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace tavolir {

namespace {

// A TCP port in the words a person can act on, rather than "Could not convert".
const CLI::Validator PortNumber(
    [](std::string& text) -> std::string {
        // At most five digits reach std::stoul, so it can neither throw nor overflow: 65535
        // passes, 65536 fails the comparison, and 100000 or 000080 is already out by its length.
        // An empty result accepts the text.
        const bool digits = !text.empty() && text.size() <= 5 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoul(text) <= 65535) return {};
        return "'" + text + "' is not a port: the port is a number from 0 to 65535";
    },
    "");

} // namespace

TParsedOptions ParseOptions(int argc, char** argv) {
    // The parser holds references to this object's members, so it has to stay in place until
    // parsing is done.
    TOptions o;
    // The extras switch counts only as the very first argument, exactly.
    if (argc > 1) o.EngineArgs.emplace_back(argv[1]);
    o.Extras = argc > 1 && std::string(argv[1]) == "-zumtax";

    CLI::App app{"Tavolir: a cockpit display for a flight simulator on a keyboard LCD.\n"
                 "Receives the simulator's export samples over TCP and draws the flight,\n"
                 "airfield and failure pages. Start with -zumtax as the first argument for\n"
                 "the navigation extras (direction letters, bullseye points 1-4).",
                 "tavolir"};
    app.set_version_flag("--version", std::string("tavolir ") + TAVOLIR_VERSION);
    app.footer("Commands:\n"
               "  tavolir install-export DIR    install the export script into the simulator's\n"
               "                                Saved Games folder DIR (holding DCS or\n"
               "                                DCS.openbeta), from /usr/share/tavolir/export\n"
               "  tavolir uninstall-export DIR  take it out again\n"
               "(tavolir install-export --help tells more)");
    // Held as text until the parser has run; an empty one leaves its optional in TOptions unset.
    std::string north;
    std::string east;
    // The check sees the raw text before its conversion to the 16-bit field.
    app.add_option("--port", o.Port, "TCP port for the telemetry, 0 to 65535 (0: any free one)")
        ->check(PortNumber)
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--bind", o.Bind,
                   "IPv4 address to listen on (0.0.0.0 every address, 127.0.0.1 this machine "
                   "only)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                in_addr ignored{};
                // inet_pton returns 1 only for a complete dotted address, so a host name such as
                // localhost is refused.
                if (::inet_pton(AF_INET, text.c_str(), &ignored) == 1) return {};
                return "'" + text + "' is not an IPv4 address (such as 0.0.0.0 or 127.0.0.1)";
            },
            ""))
        ->type_name("ADDRESS")
        ->capture_default_str();
    app.add_option("--max-clients", o.MaxClients,
                   "Telemetry connections open at most (fewer when the open-file limit leaves "
                   "no room for them); at the limit a new connection closes the one silent the "
                   "longest (a sender of samples never is)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
        ->capture_default_str();
    app.add_option("--lcd", o.Lcds,
                   "LCD output, repeatable: terminal[:blocks|:braille] (braille by itself when the "
                   "terminal is narrower than 162 columns), web[:ADDRESS][:PORT] (the browser "
                   "view, default 127.0.0.1:7080), record:PATH (appends 6,880-byte frames), "
                   "g15daemon[:HOST:PORT] (the keyboard through g15daemon, default "
                   "127.0.0.1:15550) or none (default: terminal when standard output is a "
                   "terminal, else none)");
    app.add_option("--bullseye-north", north, "Bullseye latitude D:M:S (40-47, 0-59, 0-59)");
    app.add_option("--bullseye-east", east, "Bullseye longitude D:M:S (30-44, 0-59, 0-59)");
    app.add_option("--font", o.FontPath, "LCD font file (BDF)");
    app.add_option("--keys-from", o.KeysFrom,
                   "File or FIFO of key names, one per line (each a press of its own, in order): "
                   "A B C D next previous playpause stop");
    app.add_option("--media-keys", o.MediaKeys,
                   "Media keys from: evdev (every input device that has them; needs the input "
                   "group), evdev:DEVICE (one device, or a FIFO of input events), terminal (n, p, "
                   "space, s with --lcd terminal) or none (default: evdev with --lcd g15daemon, "
                   "else terminal)");

    std::vector<std::string> cliArgs;
    // CLI11 takes a vector of arguments last first, hence the backward loop. It leaves out the
    // program name, and a leading -zumtax too: "tavolir -zumtax --port 80" gives 80, then --port.
    for (int i = argc - 1; i >= (o.Extras ? 2 : 1); --i)
        cliArgs.emplace_back(argv[i]);
    // Said before the parser, which would only call it unexpected.
    for (const auto& a : cliArgs)
        if (a == "-zumtax") {
            // A second -zumtax after a leading one also ends here, as does one given as an
            // option's value.
            std::cerr << "tavolir: -zumtax counts only as the first argument (tavolir -zumtax "
                         "--lcd ...)\n";
            return {std::nullopt, 2};
        }
    try {
        app.parse(cliArgs);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as exceptions too: exit prints their text and returns
        // 0, while the parser's various error codes all become 2.
        return {std::nullopt, app.exit(e) == 0 ? 0 : 2};
    }
    try {
        if (!north.empty()) o.BullseyeNorth = ParseDms(north);
        if (!east.empty()) o.BullseyeEast = ParseDms(east);
        if (o.BullseyeNorth) CheckBullseyeNorth(*o.BullseyeNorth);
        if (o.BullseyeEast) CheckBullseyeEast(*o.BullseyeEast);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return {std::nullopt, 2};
    }
    if (o.Lcds.empty()) o.Lcds.push_back(::isatty(STDOUT_FILENO) ? "terminal" : "none");
    if (o.MediaKeys.empty()) {
        // One g15daemon output among several is enough for evdev. The colon in the test admits
        // g15daemon:localhost:15550 but not g15daemonx.
        bool daemon = false;
        for (const auto& lcd : o.Lcds)
            daemon = daemon || lcd == "g15daemon" || lcd.starts_with("g15daemon:");
        o.MediaKeys = daemon ? "evdev" : "terminal";
    }
    return {std::move(o), 0};
}

} // namespace tavolir
