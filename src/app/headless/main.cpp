// tavolir: the engine headless on Linux. Telemetry over TCP, the LCD through
// g15daemon, in the terminal, in browsers, recorded to a file, or nowhere; keys
// from the keyboard, the input devices, the terminal, the browsers or a file.
#include "app/headless/export_command.hpp"
#include "app/headless/key_source.hpp"
#include "app/headless/lcd_output.hpp"
#include "app/headless/options.hpp"
#include "app/headless/run_loop.hpp"
#include "app/headless/terminal_keys.hpp"
#include "engine/tavolir.hpp"
#include "ground/bdf_font.hpp"
#include "lcd/device/key_pacer.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "platform/asio/asio_ui_thread.hpp"
#include "platform/asio/tcp_listener.hpp"
#include "platform/client_cap.hpp"
#include "platform/posix/process_environment.hpp"
#include "telemetry/link_status.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace tavolir;

int main(int argc, char** argv) {
    // install-export and uninstall-export do their work and end.
    if (auto status = RunExportCommand(argc, argv, ExecutableDir())) return *status;

    // Options.
    auto parsed = ParseOptions(argc, argv);
    if (!parsed.Options) return parsed.ExitStatus;
    const TOptions& options = *parsed.Options;
    // A reader that goes away (a record FIFO, a socket) is an error of that
    // output, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);

    // Everything runs on this one thread (outputs, key sources and signals are
    // read on the io_context; nothing posts from elsewhere), so the event loop
    // takes no locks: a sample costs no mutex round trips in the scheduler and
    // the reactor.
    boost::asio::io_context io(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
    TAsioUiThread ui(io);
    TVirtualLcd lcd;
    // Every output takes its frames from the applet component's frame sinks.
    lcd.SetKeepsFrames(false);
    TKeyLatch latch;
    // Every key source's keys, one after the other: soft keys through the
    // LCD library's soft-button callback, media keys into the latch.
    TKeyPacer keys(
        ui, [&lcd](std::uint32_t mask) { lcd.SetSoftButtons(mask); }, latch);
    THeadlessContext context{io, keys, options.MediaKeys == "terminal"};

    // Outputs and key sources, with everything they read or write opened now:
    // a bad path ends the program here, before anything has started.
    std::vector<std::unique_ptr<ILcdOutput>> outputs;
    std::vector<std::unique_ptr<IKeySource>> keySources;
    std::shared_ptr<const TBitmapFont> font;
    bool terminal = false;
    try {
        for (const auto& text : options.Lcds) {
            if (auto output = MakeLcdOutput(text, context)) outputs.push_back(std::move(output));
            terminal = terminal || text.starts_with("terminal");
        }
        if (auto source = MakeMediaKeySource(options.MediaKeys, context))
            keySources.push_back(std::move(source));
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }
    try {
        font = LoadLcdFont(options.FontPath, ExecutableDir());
        if (terminal && ::isatty(STDIN_FILENO))
            keySources.push_back(std::make_unique<TTerminalKeys>(context));
        if (!options.KeysFrom.empty())
            keySources.push_back(MakeKeySource(options.KeysFrom, context));
    } catch (const std::exception& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }
    // Engine.
    TTavolir engine(TServices{ui, lcd, latch, font,
                              [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; }});
    char thousands = ',';
    char decimal = '.';
    UserNumberSeparators(thousands, decimal);
    engine.Format = {thousands, decimal};
    // Every frame the engine shows goes to every output.
    for (auto& output : outputs) {
        engine.G15->AddFrameSink(*output);
        output->Watch(engine);
    }

    // Listener, and what it hears in words.
    TLinkStatusWatch link(ui, options.Port);
    TTcpListener listener(io, TTcpListener::TEvents{
                                  [&] { engine.TCPServerAccept(); },
                                  [&](TTcpListener::TClientId client, std::string_view text) {
                                      engine.TCPServerClientRead(client, text);
                                      link.Read(client, text);
                                  },
                                  [&](TTcpListener::TClientId client) {
                                      engine.TCPServerClientDisconnect(client);
                                      link.Disconnected(client);
                                  },
                                  [&](int& code) { engine.TCPServerClientError(code); },
                                  [&](TTcpListener::TClientId client, const std::string& peer) {
                                      link.Connected(client, peer);
                                  },
                              });
    listener.SetMaxClients(options.MaxClients);
    for (auto& output : outputs)
        output->Start();
    for (auto& source : keySources)
        source->Start();
    try {
        engine.FormCreate(options.EngineArgs, [&] { listener.Open(options.Bind, options.Port); });
    } catch (const std::exception& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }
    engine.ApplyBullseyeInputs(options.BullseyeNorth, options.BullseyeEast);

    // No more telemetry connections than the (raised) descriptor limit leaves
    // room for beside the other outputs: above it accepts fail before the cap
    // closes an idle connection, and a sender is locked out.
    if (const std::size_t limit = DescriptorLimit(); limit > 0) {
        std::size_t reserved = 0;
        for (auto& output : outputs)
            reserved += output->DescriptorsAtMost();
        const std::size_t cap =
            CapWithinDescriptorLimit(options.MaxClients, limit, OpenDescriptorCount(), reserved);
        listener.SetMaxClients(cap);
        if (cap < options.MaxClients)
            std::cerr << "tavolir: at most " << cap << " telemetry connections, not "
                      << options.MaxClients << ": the limit of " << limit
                      << " open files leaves no room for more\n";
    }

    std::string where = options.Bind + ":" + std::to_string(listener.Port());
    std::string sinks;
    for (const auto& text : options.Lcds)
        sinks += (sinks.empty() ? "" : ", ") + text;
    std::string status =
        "Tavolir " + std::string(options.Extras ? "(extras) " : "") + "listening on " + where;
    for (auto& output : outputs)
        if (auto address = output->Address(); !address.empty())
            status += "  |  browser view " + address;
    std::cerr << "tavolir: listening on " << where << "; LCD: " << sinks << "\n";
    for (auto& output : outputs)
        if (auto address = output->Address(); !address.empty()) {
            std::cerr << "tavolir: browser view at " << address << "\n";
            // Off loopback: the addresses a phone or tablet can open.
            auto network = output->NetworkAddresses();
            if (!network.empty()) {
                std::cerr << "tavolir: from other devices in the network:";
                for (const auto& url : network)
                    std::cerr << " " << url;
                std::cerr << "\n";
            }
        }
    // What the listener hears: on the terminal's status line, or else one log
    // line per change (never one per sample).
    link.OnChange = [&](const TLinkWords& words) {
        for (auto& output : outputs) {
            output->Started(status + "  |  " + words.Text() + "  |  " + TerminalKeysHelp);
            output->LinkStatus(words);
        }
    };
    if (!terminal)
        link.OnStateChange = [](const TLinkWords& words) {
            std::cerr << "tavolir: " << words.Text() << "\n";
        };
    link.SetPort(listener.Port());

    // Signals.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

    // Start-up's buffers (the font file read, option parsing) are free by now: give
    // their pages back, rather than keep them resident for the hours the program runs.
    ::malloc_trim(0);

    // Run, until a signal or the q key; the outputs and key sources put the
    // terminal back as they go, on this path and every early return above.
    RunReportingErrors(io, [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; });

    engine.FormCloseQuery();
    listener.Close();
    std::cerr << "tavolir: stopped\n";
    return 0;
}
