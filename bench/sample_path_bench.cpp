// The sample path without sockets: received text in, LCD frame out.
#include "engine/tavolir.hpp"
#include "inert_ui_thread.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "telemetry/parser.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tavolir;

namespace {

std::string Sample(int i) {
    // Values move a little from sample to sample, as in flight.
    return "src=export.lua;asl=" + std::to_string(1000 + i % 500) +
           ".25;agl=" + std::to_string(400 + i % 300) + ";mbr=0;vvi=" + std::to_string(i % 7 - 3) +
           ".5;ias=" + std::to_string(120 + i % 40) + ".1;tas=" + std::to_string(130 + i % 40) +
           ";tki=" + std::to_string(4000 - i % 1000) +
           ";tke=800;rpl=85.2;rpr=86.7;bea=0.05;lat=44." + std::to_string(100 + i % 800) +
           ";lon=38." + std::to_string(100 + i % 800) +
           ";hdg=" + std::to_string((i % 600) / 100.0) +
           ";mod=NAV;sub=0;acs=BARO_HOLD;wpt=2;wpx=0;wpy=0;wpz=0;wpn=0;tstart=36000;tsec=" +
           std::to_string(i) +
           ";mawa=0;flen=0;fren=0;fhyd=0;facs=0;frad=0;feos=0;fmlw=0;frws=0;fecm=0;fgea=0;"
           "fmfd=0;fhud=0;fhel=0;fftd=0;fauf=0;fcan=0;";
}

std::vector<std::string> Samples() {
    std::vector<std::string> samples;
    for (int i = 0; i < 1000; ++i)
        samples.push_back(Sample(i));
    return samples;
}

void Run(benchmark::State& state, int page, int navTarget) {
    auto samples = Samples();
    TInertUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TTavolir engine(TServices{ui, lcd, keys, LoadLcdFont("", ""), nullptr});
    engine.FormCreate({"-zumtax"}, nullptr);
    engine.NavTarget = navTarget;
    engine.SelectedAirfield = 3;
    engine.CurrentPage = page;
    engine.TCPServerAccept();
    std::size_t i = 0;
    for (auto _ : state) {
        engine.TCPServerClientRead(1, samples[i++ % samples.size()]);
        benchmark::DoNotOptimize(lcd.LastFrame().data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SampleToFrameFlightAirfield(benchmark::State& state) {
    Run(state, 1, 1);
}
void BM_SampleToFrameFlightBullseye(benchmark::State& state) {
    Run(state, 1, 2);
}
void BM_SampleToFrameFailurePage(benchmark::State& state) {
    Run(state, 3, 2);
}

void BM_ParseOnly(benchmark::State& state) {
    auto samples = Samples();
    TDaten record;
    std::size_t i = 0;
    for (auto _ : state) {
        ParseExportData(samples[i++ % samples.size()], false, record);
        benchmark::DoNotOptimize(record.Heading);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_SampleToFrameFlightAirfield);
BENCHMARK(BM_SampleToFrameFlightBullseye);
BENCHMARK(BM_SampleToFrameFailurePage);
BENCHMARK(BM_ParseOnly);
BENCHMARK_MAIN();
