// The LCD outputs of the headless program (--lcd): each is one of the applet
// component's frame sinks and gets every frame the engine shows. An output may
// also feed keys back (soft buttons, media keys) through the key pacer.
#pragma once

#include "lcd/device/frame.hpp"
#include "lcd/device/key_pacer.hpp"
#include "telemetry/link_status.hpp"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

class TTavolir;

// What outputs and key sources are built with: the program's io_context (all
// their work runs on it; nothing of theirs runs on a thread of its own) and
// where keys go.
struct THeadlessContext {
    boost::asio::io_context& Io;
    TKeyPacer& Keys;
    // The terminal's n, p, space and s act as media keys (--media-keys terminal).
    bool TerminalMediaKeys = true;
};

class ILcdOutput : public IFrameSink {
  public:
    virtual ~ILcdOutput() = default;
    // Everything the output needs (files, devices, sockets) is opened when it is
    // built; Start runs just before the engine starts and may change the
    // terminal, connect, listen. The destructor undoes what Start changed, on
    // every way out of the program.
    virtual void Start() {}
    // The listener is up: the one-line status the program shows.
    virtual void Started(const std::string& status) { (void)status; }
    // Frame(frame): every frame shown, on the io_context's thread, in order.
    // The engine is up: an output that shows more than the LCD (the browser
    // view's map) starts watching it here. The engine goes before the output.
    virtual void Watch(TTavolir& engine) { (void)engine; }
    // What the telemetry listener hears, whenever the words change.
    virtual void LinkStatus(const TLinkWords& words) { (void)words; }
    // Where a person can look at this output ("" when it has no address).
    virtual std::string Address() const { return {}; }
    // Where other devices in the network open it, if anywhere.
    virtual std::vector<std::string> NetworkAddresses() const { return {}; }
    // Descriptors the output may hold at most (its connections): kept free of
    // the telemetry connections.
    virtual std::size_t DescriptorsAtMost() const { return 0; }
};

// Builds an output from its --lcd text: "terminal[:blocks|:braille]",
// "web[:ADDRESS][:PORT]", "record:PATH", "g15daemon[:HOST:PORT]" or "none"
// (nullptr). Unknown text throws std::invalid_argument; an output that cannot
// open what it needs throws std::runtime_error naming it.
std::unique_ptr<ILcdOutput> MakeLcdOutput(std::string_view optionText, THeadlessContext& context);

// The outputs, for --help and the unknown-output message.
inline constexpr const char* LcdOutputNames =
    "terminal[:blocks|:braille], web[:ADDRESS][:PORT], record:PATH, g15daemon[:HOST:PORT] or none";

} // namespace tavolir
