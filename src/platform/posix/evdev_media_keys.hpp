// Media keys from the Linux input devices: every /dev/input/event* device that
// reports Previous, Next, Play/Pause or Stop is read (never grabbed, so the
// music player still gets the keys) and a key-down is handed on as its
// virtual-key code, for the key latch the media poll reads. Devices that come and go later are
// picked up through inotify on the directory.
#pragma once

#include "platform/posix/input_event_reader.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tavolir {

class TEvdevMediaKeys {
  public:
    struct TOptions {
        std::string Directory = "/dev/input";
        // One device (or FIFO of input events) named by the user: only it is read.
        std::string Device;
    };
    // Both called on the io_context's thread: onKey with VkMediaNextTrack and
    // the like, report with one line for the user.
    TEvdevMediaKeys(boost::asio::io_context& io, std::function<void(std::uint32_t)> onKey,
                    TOptions options, std::function<void(const std::string&)> report);
    ~TEvdevMediaKeys();
    TEvdevMediaKeys(const TEvdevMediaKeys&) = delete;
    TEvdevMediaKeys& operator=(const TEvdevMediaKeys&) = delete;

    // Opens what there is now and watches for more.
    void Start();
    // The devices being read.
    std::size_t DeviceCount() const;

  private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace tavolir
