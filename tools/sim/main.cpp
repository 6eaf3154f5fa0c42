// tavolir-sim: a telemetry sender, so that Tavolir can be seen working without
// the flight simulator. Sends a built-in demo flight or recorded samples.
#include "sample_sender.hpp"
#include "sample_source.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

using namespace tavolir;

namespace {

// Set by the signal handlers in PrintSamples and polled by its loop; volatile sig_atomic_t is a
// type that a handler may write.
volatile std::sig_atomic_t Interrupted = 0;

// Option checks that say what is allowed (CLI11's own print a range of 300 digits).
const CLI::Validator SampleCount(
    [](std::string& text) -> std::string {
        // The order matters: stoull runs only on 1 to 18 digits, which always fit 64 bits, so it
        // cannot throw. "0" fails the last test. An empty result tells CLI11 that the text is
        // accepted.
        if (!text.empty() && text.size() <= 18 &&
            text.find_first_not_of("0123456789") == std::string::npos && std::stoull(text) > 0)
            return {};
        return "'" + text + "' is not a number of samples: a whole number from 1 up";
    },
    "");

const CLI::Validator Seconds(
    [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // *end must be the terminator, so "10s" is refused, and isfinite refuses "inf" and "nan".
        // The upper limit also keeps the later conversion in range: 1e9 seconds are 1e18
        // nanoseconds, which fit a signed 64-bit count.
        if (!text.empty() && *end == '\0' && std::isfinite(value) && value > 0 && value <= 1e9)
            return {};
        return "'" + text + "' is not a time: a number of seconds above 0 (at most 1000000000)";
    },
    "");

// A name of digits and dots is meant as an IPv4 address: one that is not valid
// would be looked up as a name that can never be found, retried for ever.
const CLI::Validator Host(
    [](std::string& text) -> std::string {
        boost::system::error_code invalid;
        if (text.find_first_not_of("0123456789.") != std::string::npos) return {};
        boost::asio::ip::make_address_v4(text, invalid);
        if (!invalid) return {};
        return "'" + text +
               "' is not an IPv4 address (four numbers from 0 to 255, such as "
               "127.0.0.1) nor a host name";
    },
    "");

// Writes samples without pacing until the limit, the end of the source or a signal. The demo
// source never ends, so without a limit only a signal or a failed write stops it. The limit is
// tested before Next(), so no sample is taken that is not printed.
int PrintSamples(TSampleSource& source, std::optional<std::uint64_t> limit) {
    std::signal(SIGINT, [](int) { Interrupted = 1; });
    std::signal(SIGTERM, [](int) { Interrupted = 1; });
    for (std::uint64_t n = 0; !Interrupted && (!limit || n < *limit); ++n) {
        std::optional<std::string> sample = source.Next();
        if (!sample) break;
        std::cout << *sample << '\n';
        if (!std::cout) {
            std::cerr << "tavolir-sim: cannot write to standard output\n";
            return 1;
        }
    }
    std::cout.flush();
    return 0;
}

// Runs the sender on this thread until the first of three events: the sender is done, SIGINT or
// SIGTERM arrives, or the duration is over. All three go through finish and give status 0. The
// io_context is declared first, so it is destroyed after the sender and timers that refer to it.
int SendSamples(TSampleSource& source, const TSenderOptions& options,
                std::optional<double> duration) {
    boost::asio::io_context io;
    TSampleSender sender(io, source, options, std::cerr);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer deadline(io);
    auto finish = [&] {
        sender.Stop();
        // Needed besides Stop(): the signal wait, and perhaps the deadline, would still be pending
        // and keep io.run() from returning.
        io.stop();
    };
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) finish();
    });
    // The clock starts here, before the first connection attempt, so time spent waiting for the
    // server counts towards the duration.
    if (duration) {
        deadline.expires_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(*duration)));
        deadline.async_wait([&](const boost::system::error_code& error) {
            if (!error) finish();
        });
    }
    sender.Start(finish);
    io.run();
    return 0;
}

} // namespace

// Works in two stages with separate exit codes: bad options end in the first try block with 2, and
// failures while opening the source or running end in the second with 1.
int main(int argc, char** argv) {
    CLI::App app{"Sends telemetry samples to Tavolir over TCP, as the flight simulator's export\n"
                 "script does: one sample per write, each \"src=export.lua;\" followed by the 41\n"
                 "key=value; pairs. While the server is not there it retries every second.",
                 "tavolir-sim"};
    app.set_version_flag("--version", std::string("tavolir-sim ") + TAVOLIR_VERSION);

    bool demo = false;
    std::string replay;
    bool loop = false;
    TSenderOptions options;
    std::optional<std::uint64_t> count;
    std::optional<double> duration;
    bool print = false;

    auto* demoOption = app.add_flag(
        "--demo", demo,
        "Send the built-in demo flight (the default): Anapa to Sochi and back, again and "
        "again, with take-off, climb, cruise, landing, fuel burn, autopilot modes and two "
        "failures of which one clears; its clock is samples sent divided by the rate");
    auto* replayOption =
        app.add_option("--replay", replay,
                       "Send the samples of FILE, one per line (blank lines skipped, other "
                       "lines sent as they are), then stop")
            ->type_name("FILE")
            ->excludes(demoOption);
    // Given without --replay, this is a parse error, as is --replay together with --demo.
    app.add_flag("--loop", loop, "With --replay: start the file again at its end")
        ->needs(replayOption);
    app.add_option("--host", options.Host, "Where Tavolir listens (an address or a host name)")
        ->check(Host)
        ->type_name("HOST")
        ->capture_default_str();
    app.add_option("--port", options.Port, "Tavolir's TCP port")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    // The lower bound keeps the rate above zero, which the demo clock needs because it divides by
    // it.
    app.add_option("--rate", options.Rate,
                   "Samples per second, 2 as Tavolir's own export script sends them: the "
                   "fuel flow is the fuel change over two sample intervals times 60, so it is "
                   "per minute, and the bingo fuel and its warning are true, only at 2/s")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    app.add_option("--count", count, "Stop after N samples (1 or more)")
        ->check(SampleCount)
        ->type_name("N");
    app.add_option("--duration", duration,
                   "Stop after SECONDS (with --print: after the samples of that many seconds)")
        ->type_name("SECONDS")
        ->check(Seconds);
    app.add_flag("--print", print,
                 "Write the samples to standard output, one per line, instead of sending "
                 "them; written at once, not at the rate (for scripts and test fixtures)");
    app.footer("Exit status: 0 when done (end of the replay, --count or --duration reached, or\n"
               "SIGINT/SIGTERM), 2 for bad options, 1 for other errors.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version; exit() prints the text and returns 0 for
        // those. Its various codes for real errors are folded into 2.
        int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    try {
        std::unique_ptr<TSampleSource> source;
        // The replay constructor reads up to the first sample, so a missing or blank file throws
        // here, before any connection is tried.
        if (replayOption->count() > 0)
            source = std::make_unique<TReplaySource>(replay, loop);
        else
            source = std::make_unique<TDemoSource>(options.Rate);
        options.Count = count;
        if (print) {
            std::optional<std::uint64_t> limit = count;
            if (duration) {
                // Rounding up counts the samples whose time n / rate lies before the end: 2.2
                // seconds at rate 2 give ceil(4.4) = 5, at 0, 0.5, 1, 1.5 and 2 seconds. If
                // --count is given too, the smaller number wins, so --count 3 would print 3.
                auto samples = static_cast<std::uint64_t>(std::ceil(*duration * options.Rate));
                limit = limit ? std::min(*limit, samples) : samples;
            }
            return PrintSamples(*source, limit);
        }
        return SendSamples(*source, options, duration);
    } catch (const std::exception& error) {
        std::cerr << "tavolir-sim: " << error.what() << '\n';
        return 1;
    }
}
