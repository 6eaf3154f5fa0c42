/*
 * Turns a stream of input_event records into key-down callbacks. Reading is a chain: each
 * completed read appends its bytes to Pending, takes the whole records out and starts the next
 * read, until an error or a close ends it. The handlers work on a shared state, not on the reader
 * itself, so the reader can go away while a read is outstanding.
 */
#include "platform/posix/input_event_reader.hpp"

#include "lcd/device/key_state.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <cstring>
#include <linux/input.h>
#include <vector>

namespace tavolir {

namespace asio = boost::asio;

std::optional<std::uint32_t> MediaKeyFromInputCode(std::uint16_t code) {
    switch (code) {
    case KEY_PREVIOUSSONG:
        return VkMediaPrevTrack;
    case KEY_NEXTSONG:
        return VkMediaNextTrack;
    case KEY_PLAYPAUSE:
        return VkMediaPlayPause;
    case KEY_STOPCD:
        return VkMediaStop;
    default:
        return std::nullopt;
    }
}

struct TInputEventReader::TState : std::enable_shared_from_this<TState> {
    TState(asio::io_context& io, int fd) : Stream(io, fd) {}

    asio::posix::stream_descriptor Stream;
    std::function<void(std::uint16_t)> OnKeyDown;
    std::function<void(const std::string&)> OnEnd;
    std::array<std::uint8_t, 64 * sizeof(input_event)> Buffer{};
    // A pipe may hand over part of a record; evdev never does.
    std::vector<std::uint8_t> Pending;
    bool Closed = false;

    void Read() {
        // Held by the handler, so the stream and Buffer stay valid until it has run, even if the
        // reader is destroyed first.
        auto self = shared_from_this();
        Stream.async_read_some(
            asio::buffer(Buffer), [self](const boost::system::error_code& error, std::size_t n) {
                // Closing the stream cancels the read but its handler still runs; this return
                // keeps it from reporting an end.
                if (self->Closed) return;
                if (error)
                    return self->End(error == asio::error::eof ? "end of input" : error.message());
                self->Pending.insert(self->Pending.end(), self->Buffer.begin(),
                                     self->Buffer.begin() + static_cast<std::ptrdiff_t>(n));
                std::size_t used = 0;
                // With 24-byte records, 60 pending bytes give two events and leave 12 for the next
                // read to complete.
                for (; used + sizeof(input_event) <= self->Pending.size();
                     used += sizeof(input_event)) {
                    input_event event;
                    std::memcpy(&event, self->Pending.data() + used, sizeof event);
                    // 1 is the key-down; 0 the release, 2 the auto-repeat of a held key.
                    if (event.type == EV_KEY && event.value == 1 && self->OnKeyDown)
                        self->OnKeyDown(event.code);
                    if (self->Closed) return;
                }
                self->Pending.erase(self->Pending.begin(),
                                    self->Pending.begin() + static_cast<std::ptrdiff_t>(used));
                self->Read();
            });
    }

    void End(const std::string& why) {
        Close();
        // Moved to a local first, as the callback may destroy the reader, whose destructor clears
        // OnEnd.
        auto onEnd = std::move(OnEnd);
        if (onEnd) onEnd(why);
    }

    void Close() {
        Closed = true;
        boost::system::error_code ignored;
        Stream.close(ignored);
    }
};

TInputEventReader::TInputEventReader(asio::io_context& io, int fd,
                                     std::function<void(std::uint16_t)> onKeyDown,
                                     std::function<void(const std::string&)> onEnd)
    : FState(std::make_shared<TState>(io, fd)) {
    FState->OnKeyDown = std::move(onKeyDown);
    FState->OnEnd = std::move(onEnd);
    // Not started in TState's constructor: shared_from_this needs the owning shared_ptr to exist
    // already.
    FState->Read();
}

TInputEventReader::~TInputEventReader() {
    FState->OnKeyDown = nullptr;
    FState->OnEnd = nullptr;
    FState->Close();
}

} // namespace tavolir
