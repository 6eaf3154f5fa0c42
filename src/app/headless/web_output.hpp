// --lcd web[:ADDRESS][:PORT]: the browser view. Every uploaded frame goes to
// the viewers; their soft keys are pressed and released through the virtual
// LCD's soft buttons, one after the other, their media keys set the latch.
#pragma once

#include "app/headless/lcd_output.hpp"
#include "app/web/telemetry_feed.hpp"
#include "app/web/web_server.hpp"

#include <deque>
#include <optional>

namespace tavolir {

class TWebOutput : public ILcdOutput {
  public:
    // Listens at once, so a taken port ends the program before it starts;
    // throws std::runtime_error naming the address and the reason.
    TWebOutput(const TWebAddress& address, THeadlessContext& context);
    ~TWebOutput() override;
    TWebOutput(const TWebOutput&) = delete;
    TWebOutput& operator=(const TWebOutput&) = delete;

    void Frame(const TLcdFrame& frame) override { FServer.PublishFrame(frame); }
    std::string Address() const override { return FServer.Url(); }
    // Its viewers and plain HTTP connections at most, which the telemetry
    // connections leave room for.
    std::size_t DescriptorsAtMost() const override { return FServer.MaxDescriptors(); }
    void Watch(TTavolir& engine) override { FFeed.emplace(FServer, engine); }

  private:
    bool OnKey(std::string_view name);
    void PressNext();

    TKeyInput& FKeys;
    TWebServer FServer;
    std::optional<TTelemetryFeed> FFeed; // after the server: it goes first
    std::deque<TKeyName> FQueue;
    bool FPressing = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace tavolir
