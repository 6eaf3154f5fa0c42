// Every frame of a recorded demo flight, in every display configuration, hashed
// and compared with the hashes recorded before the sample path was made faster:
// the speed work must not change a single pixel.
#include "render_state.hpp"
#include "support/engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tavolir::test {
namespace {

const std::string Fixtures = TAVOLIR_TEST_FIXTURES;

std::vector<std::string> DemoSamples() {
    std::ifstream in(Fixtures + "/demo_flight.txt");
    std::vector<std::string> samples;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) samples.push_back(line);
    return samples;
}

struct TConfig {
    std::string Name;
    TRenderState State;
};

std::vector<TConfig> Configs() {
    std::vector<TConfig> configs;
    for (bool imperial : {false, true}) {
        const std::string units = imperial ? "imperial" : "metric";
        // Flight page: each navigation target (no airfield, an airfield, the
        // user's bullseye, a bullseye point), each fuel figure, both bottom lines.
        struct TTarget {
            const char* Name;
            std::int32_t NavTarget, Airfield, Bullseye;
            bool Extras;
        };
        for (const TTarget& t : {TTarget{"airfield-none", 1, -1, 0, false},
                                 TTarget{"airfield-anapa", 1, 0, 0, true},
                                 TTarget{"airfield-sochi", 1, 14, 0, false},
                                 TTarget{"bullseye", 2, -1, 0, false},
                                 TTarget{"bullseye-b2", 2, 3, 2, true}})
            for (std::int32_t fuel = 1; fuel <= 4; ++fuel)
                for (bool showTime : {false, true}) {
                    TRenderState s;
                    s.Imperial = imperial;
                    s.NavTarget = t.NavTarget;
                    s.Airfield = t.Airfield;
                    s.Bullseye = t.Bullseye;
                    s.Extras = t.Extras;
                    s.FuelMode = fuel;
                    s.ShowTime = showTime;
                    configs.push_back({"flight " + units + " " + t.Name + " fuel" +
                                           std::to_string(fuel) + (showTime ? " time" : ""),
                                       s});
                }
        TRenderState separators;
        separators.Imperial = imperial;
        separators.Format = {'.', ','};
        separators.NavTarget = 1;
        separators.Airfield = 7;
        configs.push_back({"flight " + units + " separators", separators});
        for (std::int32_t airfield : {-1, 5}) {
            TRenderState s;
            s.Imperial = imperial;
            s.Page = 2;
            s.Airfield = airfield;
            configs.push_back({"airfield " + units + " " + std::to_string(airfield), s});
        }
        TRenderState failures;
        failures.Imperial = imperial;
        failures.Page = 3;
        configs.push_back({"failures " + units, failures});
    }
    return configs;
}

// FNV-1a over every frame, 64 bits.
void HashInto(std::uint64_t& hash, const TLcdFrame& frame) {
    for (std::uint8_t byte : frame) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Each sample as the live program handles it; on the flight page a switch to
// the failure page is answered with key A, as a pilot would, so the flight
// page is seen over the whole flight.
std::string HashFlight(const TConfig& config, const std::vector<std::string>& samples) {
    TFreshEngine fresh;
    TTavolir& engine = fresh.Engine;
    engine.FormCreate(config.State.Extras ? std::vector<std::string>{"-zumtax"}
                                          : std::vector<std::string>{},
                      nullptr);
    ApplyRenderState(engine, config.State);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    HashInto(hash, fresh.Lcd.LastFrame());
    engine.TCPServerAccept();
    for (const auto& sample : samples) {
        engine.TCPServerClientRead(1, sample);
        HashInto(hash, fresh.Lcd.LastFrame());
        if (config.State.Page == 1 && engine.CurrentPage == 3) {
            engine.G15AppletKey_A();
            HashInto(hash, fresh.Lcd.LastFrame());
        }
    }
    return Hex(hash);
}

TEST(DemoFlightFrames, EveryFrameAsRecordedBeforeTheSpeedWork) {
    const auto samples = DemoSamples();
    ASSERT_GE(samples.size(), 100u) << "tests/fixtures/demo_flight.txt missing or short";
    const std::string hashFile = Fixtures + "/demo_flight_hashes.txt";

    std::ostringstream actual;
    for (const auto& config : Configs())
        actual << HashFlight(config, samples) << "  " << config.Name << "\n";

    if (std::getenv("TAVOLIR_UPDATE_GOLDENS")) std::ofstream(hashFile) << actual.str();
    std::ifstream in(hashFile);
    const std::string expected(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(actual.str(), expected);
}

} // namespace
} // namespace tavolir::test
