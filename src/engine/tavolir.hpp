// The engine: all state plus every event handler, under the names the shells
// call. Each shell (Windows window, headless program, render tool, tests)
// creates one and feeds it platform events on its user-interface thread.
#pragma once

#include "engine/engine_state.hpp"
#include "engine/sample_shown.hpp"
#include "engine/sample_watch.hpp"
#include "ground/bdf_font.hpp"
#include "ground/canvas.hpp"
#include "ground/timer.hpp"
#include "lcd/device/key_state.hpp"
#include "lcd/device/lcd_library.hpp"
#include "lcd/device/logitech_g15.hpp"
#include "lcd/pages/flight_page.hpp"
#include "navigation/geodesy.hpp"
#include "telemetry/parser.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

// What a shell hands the engine.
struct TServices {
    IUiThread& Ui;
    ILcdLibrary& LcdLibrary;
    IKeyState& Keys;
    std::shared_ptr<const TBitmapFont> Font;
    // A plain message box (Windows) or a line on standard error (headless).
    std::function<void(const std::string&)> ShowMessage;
};

inline constexpr const char* ConnectErrorMessage =
    "Error connecting to the G15. Please make sure the G15 is installed and running...";

class TTavolir : public TEngineState, public ISampleSource {
  public:
    explicit TTavolir(TServices services);
    ~TTavolir();
    TTavolir(const TTavolir&) = delete;
    TTavolir& operator=(const TTavolir&) = delete;

    // Start-up: extras from the first argument ("-zumtax" exactly), listener,
    // reset, unit labels, LCD connection, flight template, upload. StartListener
    // may throw: the sequence then stops there and the error goes to the caller.
    void FormCreate(const std::vector<std::string>& args,
                    const std::function<void()>& StartListener);
    // Close: the applet component goes; later events touch nothing.
    void FormCloseQuery();
    bool Closed() const { return G15 == nullptr; }

    // Telemetry listener events and the silence watchdog. A read and a
    // disconnect name their connection: any value unique among the open ones.
    using TConnectionId = std::uint64_t;
    void TCPServerAccept();
    void TCPServerClientRead(TConnectionId Socket, std::string_view text);
    void TCPServerClientDisconnect(TConnectionId Socket);
    void TCPServerClientError(int& ErrorCode);
    void TimerExportKontrolleTimer();
    void ResetDisplayState();

    // Keys.
    void G15AppletKey_A();
    void G15AppletKey_B();
    void G15AppletKey_C();
    void G15AppletKey_D();
    void G15MediaNext();
    void G15MediaPrevious();
    void G15MediaPlayPause();
    void G15MediaStop();

    // Bullseye inputs, from the window's spin edits or the command line.
    using TEngineState::ApplyBullseyeInputs;
    using TEngineState::BullseyeEastChange;
    using TEngineState::BullseyeNorthChange;

    // Pages: each prepares its state, draws (lcd/pages/) and, for the airfield
    // and failure pages, uploads.
    void DrawFlightTemplate();
    void DrawUnitLabels();
    void DrawFlightValues();
    void DrawDirectionLetters(std::string_view courseText);
    void DrawAirfieldPage();
    void DrawFailurePage();

    // Watchers of the samples shown (the browser views' maps); each registers
    // only while it has someone to tell.
    void AddSampleWatcher(ISampleWatcher& watcher) override;
    void RemoveSampleWatcher(ISampleWatcher& watcher) override;
    const std::array<TBullseye, BullseyeCount>& BullseyeTable() const override { return Bullseyes; }
    bool Extras() const override { return ExtrasEnabled; }
    bool SampleWatched() const { return !FSampleWatchers.empty(); }
    // What the last sample shows, from the state as it is now.
    TSampleShown SampleShown() const;

    // The applet component's canvas operations, safe after close.
    void ClearScreen();
    void UpdateLcd();

    TCanvas DisplayImage;
    std::unique_ptr<TTimer> TimerExportKontrolle;
    std::unique_ptr<TG15> G15;

  private:
    // Every page starts on a cleared canvas in the page font.
    void StartPage();
    // What the flight page shows, read from the state as it is now.
    pages::TFlightView FlightView() const;
    // The navigation target's name, course and distance texts; distance gets
    // the unrounded distance in the page's units.
    pages::TTargetReadout TargetReadout(const pages::TFlightView& view, pages::TTargetMemo& memo,
                                        Extended& distance) const;

    TServices FServices;
    std::vector<ISampleWatcher*> FSampleWatchers;
    std::shared_ptr<const void> FLcdKeepAlive; // every LCD connection object
    // The connection that delivered the sample on display (none after a
    // reset), and how many are open: only the first one's disconnect resets.
    std::optional<TConnectionId> FDisplayedConnection;
    std::size_t FOpenConnections = 0;

    // The failure page last drawn: the canvas holds it while its version stays.
    struct TDrawnFailurePage {
        std::uint64_t Version = 0;
        std::array<bool, 17> Failures{};
        TColor PenColor = 0, FontColor = 0;
        int PenX = 0, PenY = 0;
    };
    std::optional<TDrawnFailurePage> FDrawnFailurePage;
    // The airfield page last drawn, likewise.
    struct TDrawnAirfieldPage {
        std::uint64_t Version = 0;
        std::int32_t Airfield = 0;
        bool Imperial = false;
        std::string UnitAltitude;
        TColor PenColor = 0, FontColor = 0, BrushColor = 0;
        std::string FontName;
        int FontSize = 0;
        int PenX = 0, PenY = 0;
    };
    std::optional<TDrawnAirfieldPage> FDrawnAirfieldPage;
    // What the flight page keeps from sample to sample: the target line's
    // latitude and texts, and the values' texts.
    pages::TTargetMemo FTarget;
    pages::TFlightTexts FFlightTexts;
    // What the sample before left for parsing the next one.
    TSampleMemo FSampleMemo;
};

} // namespace tavolir
