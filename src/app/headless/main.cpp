// tavolir: the engine headless on Linux. Telemetry over TCP, the LCD in the
// terminal, recorded to a file, or nowhere; keys from the terminal or a file.
#include "app/headless/braille_lcd.hpp"
#include "app/headless/key_input.hpp"
#include "app/headless/terminal_lcd.hpp"
#include "app/headless/web_lcd.hpp"
#include "engine/tavolir.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "platform/asio/asio_ui_thread.hpp"
#include "platform/asio/tcp_listener.hpp"
#include "render_state.hpp"
#include "tool_support.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavolir;

namespace {

constexpr const char* TerminalHelp =
    "keys: 1-4 soft keys A-D, n next, p previous, space play/pause, s stop, q quit";

// Reads lines from fd until stop is set; a regular file ends at its end, a FIFO
// waits for further writers.
void ReadLines(int fd, const std::atomic<bool>& stop, bool untilEnd,
               const std::function<void(const std::string&)>& onLine) {
    std::string pending;
    char buffer[512];
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            if (untilEnd || n < 0) break;
            // All writers of the FIFO closed; wait for the next one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            onLine(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    if (!pending.empty() && !stop.load()) onLine(pending);
}

struct TRecordSink {
    std::FILE* File = nullptr;
    ~TRecordSink() {
        if (File) std::fclose(File);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The extras switch counts only as the very first argument, exactly.
    std::vector<std::string> engineArgs;
    if (argc > 1) engineArgs.emplace_back(argv[1]);
    const bool zumtax = argc > 1 && std::string(argv[1]) == "-zumtax";

    CLI::App app{"Tavolir: a cockpit display for a flight simulator on a keyboard LCD.\n"
                 "Receives the simulator's export samples over TCP and draws the flight,\n"
                 "airfield and failure pages. Start with -zumtax as the first argument for\n"
                 "the navigation extras (direction letters, bullseye points 1-4).",
                 "tavolir"};
    app.set_version_flag("--version", std::string("tavolir ") + TAVOLIR_VERSION);
    std::uint16_t port = 7070;
    std::string bind = "0.0.0.0";
    std::vector<std::string> lcds;
    std::string north;
    std::string east;
    std::string fontPath;
    std::string keysFrom;
    app.add_option("--port", port, "TCP port for the telemetry")->capture_default_str();
    app.add_option("--bind", bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--lcd", lcds,
                   "LCD output, repeatable: terminal[:blocks|:braille] (braille by itself when the "
                   "terminal is narrower than 162 columns), web[:ADDRESS][:PORT] (browser view, "
                   "default 127.0.0.1:7080), record:PATH (appends 6,880-byte frames) or none "
                   "(default: terminal when standard output is a terminal, else none)");
    app.add_option("--bullseye-north", north, "Bullseye latitude D:M:S (40-47, 0-59, 0-59)");
    app.add_option("--bullseye-east", east, "Bullseye longitude D:M:S (30-44, 0-59, 0-59)");
    app.add_option("--font", fontPath, "LCD font file (BDF)");
    app.add_option("--keys-from", keysFrom,
                   "File or FIFO of key names, one per line: A B C D next previous playpause stop");

    std::vector<std::string> cliArgs;
    for (int i = argc - 1; i >= (zumtax ? 2 : 1); --i)
        cliArgs.emplace_back(argv[i]);
    try {
        app.parse(cliArgs);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    for (const auto& a : cliArgs)
        if (a == "-zumtax") {
            std::cerr << "tavolir: -zumtax counts only as the first argument\n";
            return 2;
        }

    TRenderState inputs;
    bool terminal = false;
    std::optional<TTerminalView> terminalView;
    std::vector<std::string> recordPaths;
    std::vector<TWebAddress> webAddresses;
    try {
        if (!north.empty()) inputs.BullseyeNorth = ParseDms(north);
        if (!east.empty()) inputs.BullseyeEast = ParseDms(east);
        ValidateRenderState(inputs);
        if (lcds.empty()) lcds.push_back(::isatty(STDOUT_FILENO) ? "terminal" : "none");
        for (const auto& lcd : lcds) {
            if (lcd == "terminal" || lcd == "terminal:blocks" || lcd == "terminal:braille") {
                terminal = true;
                if (lcd != "terminal")
                    terminalView =
                        lcd == "terminal:blocks" ? TTerminalView::Blocks : TTerminalView::Braille;
            } else if (lcd == "web" || lcd.rfind("web:", 0) == 0)
                webAddresses.push_back(ParseWebAddress(std::string_view(lcd).substr(3)));
            else if (lcd.rfind("record:", 0) == 0 && lcd.size() > 7)
                recordPaths.push_back(lcd.substr(7));
            else if (lcd != "none")
                throw std::invalid_argument(
                    "unknown LCD output '" + lcd +
                    "' (terminal[:blocks|:braille], web[:ADDRESS][:PORT], record:PATH or none)");
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 2;
    }

    std::shared_ptr<const TBitmapFont> font;
    try {
        font = LoadLcdFont(fontPath, ExecutableDir());
    } catch (const std::exception& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }

    std::vector<TRecordSink> records(recordPaths.size());
    for (std::size_t i = 0; i < recordPaths.size(); ++i) {
        records[i].File = std::fopen(recordPaths[i].c_str(), "ab");
        if (!records[i].File) {
            std::cerr << "tavolir: cannot open " << recordPaths[i] << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
    }

    boost::asio::io_context io;
    TAsioUiThread ui(io);
    TVirtualLcd lcd;
    TKeyLatch keys;
    std::vector<std::string> status;
    for (auto& record : records) {
        std::FILE* file = record.File;
        lcd.AddSink([file](const TLcdFrame& frame) {
            std::fwrite(frame.data(), 1, frame.size(), file);
            std::fflush(file);
        });
    }
    // The terminal view: half blocks where they fit, braille otherwise, chosen
    // again when the terminal is resized.
    auto terminalColumns = [] {
        winsize size{};
        return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
    };
    TLcdFrame shownFrame{};
    auto drawTerminal = [&](const TLcdFrame& frame) {
        shownFrame = frame;
        int columns = terminalColumns();
        bool braille = ChooseTerminalView(columns, terminalView) == TTerminalView::Braille;
        std::string screen =
            "\x1b[H" + (braille ? FrameToBraille(frame) : FrameToHalfBlocks(frame));
        for (const auto& line : status)
            screen += (columns > 0 && line.size() >= std::size_t(columns)
                           ? line.substr(0, std::size_t(columns - 1))
                           : line) +
                      "\x1b[K\n";
        screen += "\x1b[J";
        std::fwrite(screen.data(), 1, screen.size(), stdout);
        std::fflush(stdout);
    };
    if (terminal) lcd.AddSink(drawTerminal);

    std::vector<std::unique_ptr<TWebLcd>> webViews;
    try {
        for (const auto& address : webAddresses)
            webViews.push_back(std::make_unique<TWebLcd>(io, lcd, keys, address));
    } catch (const std::exception& e) {
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }

    TTavolir engine(TServices{ui, lcd, keys, font,
                              [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; }});
    char thousands = ',';
    char decimal = '.';
    UserNumberSeparators(thousands, decimal);
    engine.Format = {thousands, decimal};

    TTcpListener listener(io, TTcpListener::TEvents{
                                  [&] { engine.TCPServerAccept(); },
                                  [&](std::string_view text) { engine.TCPServerClientRead(text); },
                                  [&] { engine.TCPServerClientDisconnect(); },
                                  [&](int& code) { engine.TCPServerClientError(code); },
                              });

    std::optional<TTerminalMode> terminalMode;
    if (terminal) {
        std::fputs("\x1b[2J\x1b[?25l", stdout);
        if (::isatty(STDIN_FILENO)) terminalMode.emplace(STDIN_FILENO);
    }
    auto restoreTerminal = [&] {
        if (terminalMode) terminalMode->Restore();
        if (terminal) {
            std::fputs("\x1b[?25h\n", stdout);
            std::fflush(stdout);
            terminal = false;
        }
    };

    try {
        engine.FormCreate(engineArgs, [&] { listener.Open(bind, port); });
    } catch (const std::exception& e) {
        restoreTerminal();
        std::cerr << "tavolir: " << e.what() << "\n";
        return 1;
    }
    ApplyBullseyeInputs(engine, inputs);

    std::string where = bind + ":" + std::to_string(listener.Port());
    std::string sinks;
    for (const auto& l : lcds)
        sinks += (sinks.empty() ? "" : ", ") + l;
    std::string urls;
    for (const auto& view : webViews)
        urls += (urls.empty() ? "" : " ") + view->Url();
    status = {"Tavolir " + std::string(zumtax ? "(extras) " : "") + "listening on " + where +
                  (urls.empty() ? "" : "  |  browser view " + urls),
              TerminalHelp};
    std::cerr << "tavolir: listening on " << where << "; LCD: " << sinks << "\n";
    for (const auto& view : webViews)
        std::cerr << "tavolir: browser view at " << view->Url() << "\n";
    if (terminal) engine.UpdateLcd(); // show the status line at once

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    boost::asio::signal_set resized(io);
    std::function<void()> onResize = [&] {
        resized.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            std::fputs("\x1b[2J", stdout);
            drawTerminal(shownFrame);
            onResize();
        });
    };
    if (terminal) {
        resized.add(SIGWINCH);
        onResize();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    if (terminalMode && terminalMode->Active()) {
        readers.emplace_back([&] {
            char c;
            while (!stop.load()) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                if (::read(STDIN_FILENO, &c, 1) != 1) break;
                switch (c) {
                case '1':
                    PressKey(TKeyName::A, lcd, keys);
                    break;
                case '2':
                    PressKey(TKeyName::B, lcd, keys);
                    break;
                case '3':
                    PressKey(TKeyName::C, lcd, keys);
                    break;
                case '4':
                    PressKey(TKeyName::D, lcd, keys);
                    break;
                case 'n':
                    PressKey(TKeyName::Next, lcd, keys);
                    break;
                case 'p':
                    PressKey(TKeyName::Previous, lcd, keys);
                    break;
                case ' ':
                    PressKey(TKeyName::PlayPause, lcd, keys);
                    break;
                case 's':
                    PressKey(TKeyName::Stop, lcd, keys);
                    break;
                case 'q':
                    ui.Post([&] { io.stop(); });
                    return;
                default:
                    break;
                }
            }
        });
    }
    if (!keysFrom.empty()) {
        int fd = ::open(keysFrom.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            restoreTerminal();
            std::cerr << "tavolir: cannot open " << keysFrom << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        struct stat st {};
        ::fstat(fd, &st);
        bool untilEnd = !S_ISFIFO(st.st_mode);
        readers.emplace_back([&, fd, untilEnd] {
            ReadLines(fd, stop, untilEnd, [&](const std::string& line) {
                if (line.find_first_not_of(" \t\r") == std::string::npos) return;
                if (auto key = ParseKeyName(line))
                    PressKey(*key, lcd, keys);
                else
                    std::cerr << "tavolir: unknown key name '" << line << "' in " << keysFrom
                              << "\n";
            });
            ::close(fd);
        });
    }

    io.run();

    stop = true;
    for (auto& reader : readers)
        reader.join();
    engine.FormCloseQuery();
    listener.Close();
    restoreTerminal();
    std::cerr << "tavolir: stopped\n";
    return 0;
}
