// A started engine on fakes: manual clock, virtual LCD, key latch.
#pragma once

#include "engine/tavolir.hpp"
#include "frame_output.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "support/fake_ui_thread.hpp"
#include "telemetry/parser.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavolir::test {

inline std::shared_ptr<const TBitmapFont> TestFont() {
    static auto font = LoadLcdFont("", "");
    return font;
}

// A full sample in table order; overrides replace values by key ("flen=").
inline std::string Sample(const std::map<std::string, std::string>& overrides = {}) {
    static const std::map<std::string, std::string> defaults = {
        {"asl=", "1000"}, {"agl=", "500"},  {"vvi=", "2"},        {"ias=", "100"},
        {"tas=", "110"},  {"tki=", "2000"}, {"tke=", "500"},      {"rpl=", "85"},
        {"rpr=", "86"},   {"lat=", "44.5"}, {"lon=", "38"},       {"hdg=", "1"},
        {"mod=", "NAV"},  {"acs=", "OFF"},  {"tstart=", "36000"}, {"tsec=", "100"}};
    std::string text(ExportMarker);
    for (std::string_view key : ExportKeys) {
        std::string k(key);
        auto o = overrides.find(k);
        auto d = defaults.find(k);
        text += k +
                (o != overrides.end()  ? o->second
                 : d != defaults.end() ? d->second
                                       : "0") +
                ";";
    }
    return text;
}

// The fakes an engine runs on.
struct TFakes {
    TFakeUiThread Ui;
    TVirtualLcd Lcd;
    TKeyLatch Keys;
};

// A fresh engine on fakes of its own (not yet started), as each row of a
// table needs one.
struct TFreshEngine : TFakes {
    TTavolir Engine{TServices{Ui, Lcd, Keys, TestFont(), nullptr}};
};

class EngineTest : public ::testing::Test {
  protected:
    void Start(std::vector<std::string> args = {}) {
        Engine.FormCreate(args, nullptr);
        StartFrames = Lcd.FrameCount();
    }
    // Started, with the simulator's connection (the first) accepted.
    void StartConnected(std::vector<std::string> args = {}) {
        Start(std::move(args));
        Engine.TCPServerAccept();
    }
    std::string Frame() const { return FrameToText(Lcd.LastFrame()); }
    std::size_t Uploads() const { return Lcd.FrameCount() - StartFrames; }
    // A read on a connection (the first one unless told).
    void Read(const std::string& text, TTavolir::TConnectionId connection = 1) {
        Engine.TCPServerClientRead(connection, text);
    }

    TFakeUiThread Ui;
    TVirtualLcd Lcd;
    TKeyLatch Keys;
    std::vector<std::string> Messages;
    TTavolir Engine{TServices{Ui, Lcd, Keys, TestFont(),
                              [this](const std::string& m) { Messages.push_back(m); }}};
    std::size_t StartFrames = 0;
};

} // namespace tavolir::test
