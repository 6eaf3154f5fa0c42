// tavolir: the engine headless on Linux. Telemetry over TCP, the LCD in the
// terminal, recorded to a file, or nowhere; keys from the terminal or a file.
#include "app/headless/key_input.hpp"
#include "app/headless/terminal_lcd.hpp"
#include "engine/tavolir.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "platform/asio/asio_ui_thread.hpp"
#include "platform/asio/g15daemon_lcd.hpp"
#include "platform/asio/tcp_listener.hpp"
#include "platform/posix/evdev_media_keys.hpp"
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
    std::string mediaKeys;
    app.add_option("--port", port, "TCP port for the telemetry")->capture_default_str();
    app.add_option("--bind", bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--lcd", lcds,
                   "LCD output, repeatable: terminal, record:PATH (appends 6,880-byte frames) "
                   "or none (default: terminal when standard output is a terminal, else none)");
    app.add_option("--bullseye-north", north, "Bullseye latitude D:M:S (40-47, 0-59, 0-59)");
    app.add_option("--bullseye-east", east, "Bullseye longitude D:M:S (30-44, 0-59, 0-59)");
    app.add_option("--font", fontPath, "LCD font file (BDF)");
    app.add_option("--keys-from", keysFrom,
                   "File or FIFO of key names, one per line: A B C D next previous playpause stop");
    app.add_option("--media-keys", mediaKeys,
                   "Media keys: none, terminal or evdev[:DEVICE] (default: evdev with --lcd "
                   "g15daemon, else terminal)");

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
    std::vector<std::string> recordPaths;
    std::optional<TG15DaemonLcd::TOptions> daemon;
    try {
        if (!north.empty()) inputs.BullseyeNorth = ParseDms(north);
        if (!east.empty()) inputs.BullseyeEast = ParseDms(east);
        ValidateRenderState(inputs);
        if (lcds.empty()) lcds.push_back(::isatty(STDOUT_FILENO) ? "terminal" : "none");
        for (const auto& lcd : lcds) {
            if (lcd == "terminal")
                terminal = true;
            else if (lcd.rfind("record:", 0) == 0 && lcd.size() > 7)
                recordPaths.push_back(lcd.substr(7));
            else if (lcd == "g15daemon")
                daemon.emplace();
            else if (lcd.rfind("g15daemon:", 0) == 0) {
                daemon.emplace();
                std::string where = lcd.substr(10);
                auto colon = where.rfind(':');
                int p = colon == std::string::npos ? 0 : std::atoi(where.c_str() + colon + 1);
                if (colon == 0 || p <= 0 || p > 65535)
                    throw std::invalid_argument("g15daemon address must be HOST:PORT: " + where);
                daemon->Host = where.substr(0, colon);
                daemon->Port = static_cast<std::uint16_t>(p);
            } else if (lcd != "none")
                throw std::invalid_argument("unknown LCD output '" + lcd +
                                            "' (terminal, record:PATH, g15daemon[:HOST:PORT] or "
                                            "none)");
        }
        if (mediaKeys.empty()) mediaKeys = daemon ? "evdev" : "terminal";
        if (mediaKeys != "none" && mediaKeys != "terminal" && mediaKeys != "evdev" &&
            mediaKeys.rfind("evdev:", 0) != 0)
            throw std::invalid_argument("unknown media-key source '" + mediaKeys +
                                        "' (none, terminal or evdev[:DEVICE])");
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
    std::string status;
    for (auto& record : records) {
        std::FILE* file = record.File;
        lcd.AddSink([file](const TLcdFrame& frame) {
            std::fwrite(frame.data(), 1, frame.size(), file);
            std::fflush(file);
        });
    }
    if (terminal) {
        lcd.AddSink([&status](const TLcdFrame& frame) {
            std::string screen = "\x1b[H" + FrameToHalfBlocks(frame) + status + "\x1b[K\n";
            std::fwrite(screen.data(), 1, screen.size(), stdout);
            std::fflush(stdout);
        });
    }

    auto report = [](const std::string& m) { std::cerr << "tavolir: " << m << "\n"; };
    std::unique_ptr<TG15DaemonLcd> daemonLcd;
    std::int32_t daemonDevice = LgLcdInvalidDevice;
    if (daemon) {
        daemonLcd = std::make_unique<TG15DaemonLcd>(io, *daemon, report);
        TLgLcdConnectContext connect;
        daemonLcd->Init();
        daemonLcd->ConnectA(connect);
        TLgLcdOpenContext open;
        open.Connection = connect.Connection;
        open.SoftButtonsCallback = [](std::int32_t, std::uint32_t buttons, void* context) {
            static_cast<TVirtualLcd*>(context)->SetSoftButtons(buttons);
            return 0;
        };
        open.SoftButtonsContext = &lcd;
        daemonLcd->Open(open);
        daemonDevice = open.Device;
        lcd.AddSink([&](const TLcdFrame& frame) {
            TLgLcdBitmap160x43x1 bitmap;
            bitmap.Pixels = frame;
            daemonLcd->UpdateBitmap(daemonDevice, bitmap, LgLcdPrioritySyncNormal);
        });
    }
    std::unique_ptr<TEvdevMediaKeys> evdevKeys;
    if (mediaKeys.rfind("evdev", 0) == 0) {
        TEvdevMediaKeys::TOptions evdevOptions;
        if (mediaKeys.size() > 6) evdevOptions.Device = mediaKeys.substr(6);
        evdevKeys = std::make_unique<TEvdevMediaKeys>(
            io, [&keys](std::uint32_t key) { keys.Press(key); }, evdevOptions, report);
        evdevKeys->Start();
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
    status = "Tavolir " + std::string(zumtax ? "(extras) " : "") + "listening on " + where +
             "  |  " + TerminalHelp;
    std::cerr << "tavolir: listening on " << where << "; LCD: " << sinks << "\n";
    if (terminal) engine.UpdateLcd(); // show the status line at once

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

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
