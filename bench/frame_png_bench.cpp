// The browser view's /frame.png picture: what one encoding of a flight page
// costs, by scale and look (a cache miss; a hit encodes nothing).
#include "engine/tavolir.hpp"
#include "inert_ui_thread.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "platform/png/lcd_png.hpp"

#include <benchmark/benchmark.h>

using namespace tavolir;

namespace {

TLcdFrame FlightPage() {
    TInertUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TTavolir engine(TServices{ui, lcd, keys, LoadLcdFont("", ""), nullptr});
    engine.FormCreate({"-zumtax"}, nullptr);
    engine.TCPServerAccept();
    engine.TCPServerClientRead(1, "src=export.lua;asl=1234.5;ias=321.1;hdg=1.5;vvi=2.5;tki=4000;"
                                  "tke=800;rpl=85.2;rpr=86.7;lat=44.5;lon=38.2;tsec=1000;");
    return lcd.LastFrame();
}

void BM_FramePng(benchmark::State& state) {
    const TLcdFrame frame = FlightPage();
    const int scale = static_cast<int>(state.range(0));
    const bool lcdLook = state.range(1) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string png = LcdFrameToPng(frame, scale, lcdLook);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

} // namespace

BENCHMARK(BM_FramePng)->ArgsProduct({{1, 4, 8}, {0, 1}})->Unit(benchmark::kMicrosecond);
