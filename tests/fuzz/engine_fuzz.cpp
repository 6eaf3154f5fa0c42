// libFuzzer target: the engine driven by a script of events, one byte each (a
// read takes the rest of its line). After every event the state must stay
// within its ranges; after a reset it must be the start state (and only the
// connection whose sample was last drawn resets it); after close nothing may
// change.
//
//   r<text>\n  a read of <text> on the current connection
//   c          a connection accepted, now the current one
//   0-9        the current connection by number (as accepted, from 1)
//   x          the current connection closes   e  a client error
//   A B C D    soft keys (mask, 10 ms)   m<byte>  any soft-button mask
//   n p s _    Next, Previous, Stop, Play/Pause (media poll)
//   t          one second passes         T  six seconds pass
//   q          the window closes         a first byte z: started with -zumtax
#include "engine/tavolir.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "support/fake_ui_thread.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tavolir;

// The driver's own branches (its event switch, the checks after every event)
// steer nothing: only the engine's code feeds the coverage. Counting them
// cost about a fifth of each input.
#define DRIVER __attribute__((no_sanitize("coverage")))

[[noreturn]] DRIVER void Broken(const char* what, std::size_t step) {
    std::fprintf(stderr, "invariant broken after event %zu: %s\n", step, what);
    std::abort();
}

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) Broken(#condition, step);                                                \
    } while (0)

DRIVER void CheckRanges(const TTavolir& e, std::size_t step) {
    CHECK(e.CurrentPage >= 1 && e.CurrentPage <= 3);
    CHECK(e.NavTarget == 1 || e.NavTarget == 2);
    CHECK(e.FuelMode >= 1 && e.FuelMode <= 4);
    CHECK(e.SelectedAirfield >= -1 && e.SelectedAirfield < AirFieldCount);
    CHECK(e.SelectedBullseye >= 0 && e.SelectedBullseye < BullseyeCount);
    CHECK(e.ExtrasEnabled || e.SelectedBullseye == 0);
    CHECK(e.FailureCount >= 0 && e.FailureCount <= 16);
    CHECK(e.WatchdogTicks <= 5);
}

DRIVER void CheckStartState(const TTavolir& e, std::size_t step) {
    CHECK(e.CurrentPage == 1);
    CHECK(e.SelectedAirfield == -1);
    CHECK(!e.ClientConnected);
    CHECK(e.FailureCount == 0);
    CHECK(e.SelectedBullseye == 0);
    CHECK(e.NavTarget == 2);
    CHECK(e.FuelMode == 1);
    CHECK(!e.ShowTime);
    for (int i = 1; i <= 16; ++i)
        CHECK(!e.Daten.Failures[i]);
    CHECK(!e.TimerExportKontrolle->Enabled());
}

// What must not change once the window is closed.
struct TSnapshot {
    TDaten Daten;
    std::int32_t Page, Target, Fuel, Airfield, Bullseye, Failures, Ticks;
    bool Imperial, ShowTime, Connected;
    std::size_t Frames;

    DRIVER static TSnapshot Of(const TTavolir& e, const TVirtualLcd& lcd) {
        return {e.Daten,        e.CurrentPage,      e.NavTarget,
                e.FuelMode,     e.SelectedAirfield, e.SelectedBullseye,
                e.FailureCount, e.WatchdogTicks,    e.Imperial,
                e.ShowTime,     e.ClientConnected,  lcd.FrameCount()};
    }
    bool operator==(const TSnapshot&) const = default;
};

// What a reset would change: the page, the modes, and the frames sent.
struct TShown {
    std::int32_t Page, Target, Fuel, Airfield, Bullseye;
    bool ShowTime;
    std::size_t Frames;

    DRIVER static TShown Of(const TTavolir& e, const TVirtualLcd& lcd) {
        return {e.CurrentPage,      e.NavTarget, e.FuelMode,      e.SelectedAirfield,
                e.SelectedBullseye, e.ShowTime,  lcd.FrameCount()};
    }
    bool operator==(const TShown&) const = default;
};

} // namespace

// Freed memory stays poisoned for the last 16 MB freed rather than ASan's 256:
// many times what one input frees, so a use after free within an input is still
// caught, while the allocator's working set stays small (about 7% of the rate).
// Allocations and frees record five frames of their stack rather than thirty
// (about 2%): a report still names where the memory came from, and a crash
// input replayed with ASAN_OPTIONS=malloc_context_size=30 gives the whole
// stacks. ASAN_OPTIONS overrides either.
extern "C" DRIVER __attribute__((no_sanitize("address"))) const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=5";
}

extern "C" DRIVER int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto font = LoadLcdFont("", "");
    std::string_view script(reinterpret_cast<const char*>(data), size);

    test::TFakeUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TTavolir engine(TServices{ui, lcd, keys, font, nullptr});
    std::vector<std::string> args;
    if (!script.empty() && script.front() == 'z') args.push_back("-zumtax");
    engine.FormCreate(args, nullptr);

    std::optional<TSnapshot> closed;
    std::size_t step = 0;
    // Connections by number as accepted; the one whose sample is on display.
    TTavolir::TConnectionId current = 1, accepted = 0;
    std::optional<TTavolir::TConnectionId> displayed;
    auto softKeys = [&](std::uint32_t mask) DRIVER {
        lcd.SetSoftButtons(mask);
        ui.Advance(10);
    };
    auto mediaKey = [&](std::uint32_t key) DRIVER {
        keys.Press(key);
        ui.Advance(10);
    };
    for (std::size_t i = 0; i < script.size(); ++i, ++step) {
        bool reset = false;
        std::optional<TShown> stranger;
        const bool armed = engine.TimerExportKontrolle->Enabled();
        const char event = script[i];
        if (event >= '0' && event <= '9')
            current = static_cast<TTavolir::TConnectionId>(event - '0');
        switch (event) {
        case 'r': {
            std::size_t end = script.find('\n', i + 1);
            if (end == std::string_view::npos) end = script.size();
            const std::string_view text = script.substr(i + 1, end - i - 1);
            const std::size_t frames = lcd.FrameCount();
            engine.TCPServerClientRead(current, text);
            // Only a sample that was drawn (and sent) puts its connection on display.
            if (lcd.FrameCount() > frames) displayed = current;
            i = end;
            break;
        }
        case 'c':
            engine.TCPServerAccept();
            current = ++accepted;
            break;
        case 'x':
            if (displayed == current) {
                reset = true;
            } else {
                // A stranger's disconnect changes nothing that is shown.
                stranger = TShown::Of(engine, lcd);
            }
            engine.TCPServerClientDisconnect(current);
            if (stranger) CHECK(TShown::Of(engine, lcd) == *stranger);
            break;
        case 'e': {
            int code = 104;
            engine.TCPServerClientError(code);
            CHECK(code == 0);
            break;
        }
        case 'A':
            softKeys(1);
            break;
        case 'B':
            softKeys(2);
            break;
        case 'C':
            softKeys(4);
            break;
        case 'D':
            softKeys(8);
            break;
        case 'm':
            if (i + 1 < script.size()) softKeys(static_cast<std::uint8_t>(script[++i]));
            break;
        case 'n':
            mediaKey(VkMediaNextTrack);
            break;
        case 'p':
            mediaKey(VkMediaPrevTrack);
            break;
        case 's':
            mediaKey(VkMediaStop);
            break;
        case '_':
            mediaKey(VkMediaPlayPause);
            break;
        case 't':
            ui.Advance(1000);
            break;
        case 'T':
            // Six silent seconds reset whatever a read armed.
            reset = engine.TimerExportKontrolle->Enabled();
            ui.Advance(6000);
            break;
        case 'q':
            engine.FormCloseQuery();
            if (!closed) closed = TSnapshot::Of(engine, lcd);
            break;
        default:
            break;
        }
        if (closed) {
            CHECK(TSnapshot::Of(engine, lcd) == *closed);
            continue;
        }
        CheckRanges(engine, step);
        if (reset) CheckStartState(engine, step);
        // A reset (the watchdog's or a disconnect's) leaves no sample on display.
        if (reset || (armed && !engine.TimerExportKontrolle->Enabled())) displayed.reset();
    }
    return 0;
}
