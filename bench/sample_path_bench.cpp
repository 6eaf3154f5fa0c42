// The sample path without sockets: received text in, LCD frame out, over the
// recorded demo flight (tests/fixtures/demo_flight.txt) replayed in a loop, so
// that values move, the parse reads a different text each time and the failure
// page redraws when the flags change, as in flight.
#include "engine/tavolir.hpp"
#include "inert_ui_thread.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "telemetry/parser.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavolir;

namespace {

// The flight as recorded: an engine warning and a hydraulics failure that come
// and go, so on the flight page a failure would switch to the failure page.
const std::vector<std::string>& Recorded() {
    static const std::vector<std::string> samples = [] {
        std::ifstream in(TAVOLIR_DEMO_FLIGHT);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        if (lines.empty()) throw std::runtime_error("no samples in " TAVOLIR_DEMO_FLIGHT);
        return lines;
    }();
    return samples;
}

// The flight without failures: the flight and airfield pages stay on screen.
std::vector<std::string> Calm() {
    std::vector<std::string> samples;
    const std::regex flag("(mawa|f[a-z]+)=1;");
    for (const auto& s : Recorded())
        samples.push_back(std::regex_replace(s, flag, "$1=0;"));
    return samples;
}

// A flight going badly: every tenth sample one more system fails, round the
// seventeen flags, so the failure page redraws often.
std::vector<std::string> Failing() {
    static const char* const Flags[] = {"mawa", "flen", "fren", "fhyd", "facs", "frad",
                                        "feos", "fmlw", "frws", "fecm", "fgea", "fmfd",
                                        "fhud", "fhel", "fftd", "fauf", "fcan"};
    std::vector<std::string> samples = Calm();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t failed = (i / 10) % 18;
        for (std::size_t k = 0; k < failed; ++k) {
            const std::string off = std::string(Flags[k]) + "=0;";
            auto at = samples[i].find(off);
            if (at != std::string::npos)
                samples[i].replace(at, off.size(), Flags[k] + std::string("=1;"));
        }
    }
    return samples;
}

void Run(benchmark::State& state, const std::vector<std::string>& samples, int page,
         int navTarget) {
    TInertUiThread ui;
    TVirtualLcd lcd;
    TKeyLatch keys;
    TTavolir engine(TServices{ui, lcd, keys, LoadLcdFont("", ""), nullptr});
    engine.FormCreate({"-zumtax"}, nullptr);
    engine.NavTarget = navTarget;
    engine.SelectedAirfield = 14;
    engine.CurrentPage = page;
    engine.TCPServerAccept();
    if (page == 2) engine.DrawAirfieldPage();
    std::size_t i = 0;
    for (auto _ : state) {
        engine.TCPServerClientRead(1, samples[i++ % samples.size()]);
        benchmark::DoNotOptimize(lcd.LastFrame().data());
    }
    if (engine.CurrentPage != page) state.SkipWithError("the page changed during the run");
    state.SetItemsProcessed(state.iterations());
}

void BM_FlightPageAirfieldTarget(benchmark::State& state) {
    Run(state, Calm(), 1, 1);
}
void BM_FlightPageBullseyeTarget(benchmark::State& state) {
    Run(state, Calm(), 1, 2);
}
void BM_AirfieldPage(benchmark::State& state) {
    Run(state, Calm(), 2, 1);
}
void BM_FailurePageRecordedFlight(benchmark::State& state) {
    Run(state, Recorded(), 3, 2);
}
void BM_FailurePageFailingFlight(benchmark::State& state) {
    Run(state, Failing(), 3, 2);
}

void BM_ParseOnly(benchmark::State& state) {
    const auto& samples = Recorded();
    TDaten record;
    std::size_t i = 0;
    for (auto _ : state) {
        ParseExportData(samples[i++ % samples.size()], false, record);
        benchmark::DoNotOptimize(record.Heading);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_FlightPageAirfieldTarget);
BENCHMARK(BM_FlightPageBullseyeTarget);
BENCHMARK(BM_AirfieldPage);
BENCHMARK(BM_FailurePageRecordedFlight);
BENCHMARK(BM_FailurePageFailingFlight);
BENCHMARK(BM_ParseOnly);
BENCHMARK_MAIN();
