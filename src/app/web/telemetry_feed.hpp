// Feeds the browser view's map: while a map viewer is open, each sample the
// engine shows becomes one small JSON message; the airfield and bullseye
// tables go out when the first viewer opens and again when they change.
// TTelemetrySource makes the messages on the engine's thread; TTelemetryFeed
// joins it straight to a server on the same thread. Where the server has a
// thread of its own (the Windows applet), the caller carries watch requests
// and messages across instead. Each source watches for itself, so every view
// with an open map gets every sample.
#pragma once

#include "app/web/web_server.hpp"
#include "engine/sample_watch.hpp"

#include <array>
#include <functional>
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

// Where the messages go: called on the engine's thread, tables before the
// sample they belong to.
struct TTelemetrySink {
    std::function<void(std::string json)> Tables;
    std::function<void(std::string json)> Sample;
};

class TTelemetrySource : private ISampleWatcher {
  public:
    TTelemetrySource(ISampleSource& engine, TTelemetrySink sink);
    // Leaves the engine alone (it may be gone already): whoever outlives the
    // engine's last sample calls Watch(false) first.
    ~TTelemetrySource() override = default;
    TTelemetrySource(const TTelemetrySource&) = delete;
    TTelemetrySource& operator=(const TTelemetrySource&) = delete;

    // On the engine's thread. Watched: every sample shown becomes a message,
    // and the tables go out at once. Unwatched: the engine is let go.
    void Watch(bool watched);

  private:
    void SampleShown(const TSampleShown& shown) override;
    void PublishTables();

    ISampleSource& FEngine;
    TTelemetrySink FSink;
    std::array<TBullseye, BullseyeCount> FSentBullseyes;
    bool FSentExtras = false;
};

class TTelemetryFeed {
  public:
    TTelemetryFeed(TWebServer& server, ISampleSource& engine);
    ~TTelemetryFeed();
    TTelemetryFeed(const TTelemetryFeed&) = delete;
    TTelemetryFeed& operator=(const TTelemetryFeed&) = delete;

  private:
    TWebServer& FServer;
    TTelemetrySource FSource;
};

} // namespace tavolir
