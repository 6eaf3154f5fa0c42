// libFuzzer target: the engine driven by a script of events, one byte each (a
// read takes the rest of its line). After every event the state must stay
// within its ranges; after a reset it must be the start state; after close
// nothing may change.
//
//   r<text>\n  a read of <text>          c  a connection accepted
//   x          a client disconnects      e  a client error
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

[[noreturn]] void Broken(const char* what, std::size_t step) {
    std::fprintf(stderr, "invariant broken after event %zu: %s\n", step, what);
    std::abort();
}

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) Broken(#condition, step);                                                \
    } while (0)

void CheckRanges(const TTavolir& e, std::size_t step) {
    CHECK(e.CurrentPage >= 1 && e.CurrentPage <= 3);
    CHECK(e.NavTarget == 1 || e.NavTarget == 2);
    CHECK(e.FuelMode >= 1 && e.FuelMode <= 4);
    CHECK(e.SelectedAirfield >= -1 && e.SelectedAirfield < AirFieldCount);
    CHECK(e.SelectedBullseye >= 0 && e.SelectedBullseye < BullseyeCount);
    CHECK(e.ExtrasEnabled || e.SelectedBullseye == 0);
    CHECK(e.FailureCount >= 0 && e.FailureCount <= 16);
    CHECK(e.WatchdogTicks <= 5);
}

void CheckStartState(const TTavolir& e, std::size_t step) {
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

    static TSnapshot Of(const TTavolir& e, const TVirtualLcd& lcd) {
        return {e.Daten,        e.CurrentPage,      e.NavTarget,
                e.FuelMode,     e.SelectedAirfield, e.SelectedBullseye,
                e.FailureCount, e.WatchdogTicks,    e.Imperial,
                e.ShowTime,     e.ClientConnected,  lcd.FrameCount()};
    }
    bool operator==(const TSnapshot&) const = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    auto softKeys = [&](std::uint32_t mask) {
        lcd.SetSoftButtons(mask);
        ui.Advance(10);
    };
    auto mediaKey = [&](std::uint32_t key) {
        keys.Press(key);
        ui.Advance(10);
    };
    for (std::size_t i = 0; i < script.size(); ++i, ++step) {
        bool reset = false;
        switch (script[i]) {
        case 'r': {
            std::size_t end = script.find('\n', i + 1);
            if (end == std::string_view::npos) end = script.size();
            engine.TCPServerClientRead(script.substr(i + 1, end - i - 1));
            i = end;
            break;
        }
        case 'c':
            engine.TCPServerAccept();
            break;
        case 'x':
            engine.TCPServerClientDisconnect();
            reset = true;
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
            mediaKey(VK_MEDIA_NEXT_TRACK);
            break;
        case 'p':
            mediaKey(VK_MEDIA_PREV_TRACK);
            break;
        case 's':
            mediaKey(VK_MEDIA_STOP);
            break;
        case '_':
            mediaKey(VK_MEDIA_PLAY_PAUSE);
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
    }
    return 0;
}
