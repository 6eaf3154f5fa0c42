// Reads Linux input events (struct input_event records) from any descriptor on
// the io_context: an evdev device, or a pipe in tests. Key-downs are reported;
// key releases, auto-repeats and every other event are not.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavolir {

// The virtual-key code of a media key's input-event key code, if it is one of
// Previous, Next, Play/Pause and Stop.
std::optional<std::uint32_t> MediaKeyFromInputCode(std::uint16_t code);

class TInputEventReader {
  public:
    // Takes the descriptor. OnEnd is called once, when the descriptor ends or
    // fails (a device unplugged mid-read), with the cause; the reader is then
    // closed and may be destroyed from within OnEnd.
    TInputEventReader(boost::asio::io_context& io, int fd,
                      std::function<void(std::uint16_t code)> onKeyDown,
                      std::function<void(const std::string& why)> onEnd);
    ~TInputEventReader();
    TInputEventReader(const TInputEventReader&) = delete;
    TInputEventReader& operator=(const TInputEventReader&) = delete;

  private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace tavolir
