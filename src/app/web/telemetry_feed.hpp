// Feeds the browser view's map: while a map viewer is open, each sample the
// engine shows becomes one small JSON message; the airfield and bullseye
// tables go out when the first viewer opens and again when they change.
// Engine and server run on the same thread.
#pragma once

#include "app/web/web_server.hpp"
#include "engine/tavolir.hpp"

#include <array>
#include <string>

namespace tavolir {

// {"type":"sample", ...}: position (degrees, east positive), heading,
// altitudes, speeds, fuel, flow, bingo, units, page, navigation target with
// the LCD's course and distance texts, failures, bingo warning.
std::string SampleJson(const TSampleShown& shown);
// {"type":"tables", "airfields":[...], "bullseyes":[...], "extras":bool}.
std::string TablesJson(const std::array<TBullseye, BullseyeCount>& bullseyes, bool extras);
// Code page 1252 text as the body of a JSON string (UTF-8, escaped).
std::string JsonText(std::string_view cp1252);

class TTelemetryFeed {
  public:
    TTelemetryFeed(TWebServer& server, TTavolir& engine);
    ~TTelemetryFeed();
    TTelemetryFeed(const TTelemetryFeed&) = delete;
    TTelemetryFeed& operator=(const TTelemetryFeed&) = delete;

  private:
    void Watch(bool watched);
    void OnSample(const TSampleShown& shown);
    void PublishTables();

    TWebServer& FServer;
    TTavolir& FEngine;
    std::array<TBullseye, BullseyeCount> FSentBullseyes;
    bool FSentExtras = false;
};

} // namespace tavolir
