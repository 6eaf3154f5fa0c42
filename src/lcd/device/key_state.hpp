// The media-key seam: "was this key pressed since the last query?"
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavolir {

inline constexpr std::uint32_t VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr std::uint32_t VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr std::uint32_t VK_MEDIA_STOP = 0xB2;
inline constexpr std::uint32_t VK_MEDIA_PLAY_PAUSE = 0xB3;

class IKeyState {
  public:
    virtual ~IKeyState() = default;
    virtual bool WasPressedSinceLastQuery(std::uint32_t virtualKey) = 0;
};

// A latch per virtual key: sources (the headless program's terminal keys and
// key file, tests) press it from any thread, the media poll reads and clears it.
class TKeyLatch : public IKeyState {
  public:
    void Press(std::uint32_t virtualKey) {
        if (virtualKey < FLatched.size()) FLatched[virtualKey].store(true);
    }
    bool WasPressedSinceLastQuery(std::uint32_t virtualKey) override {
        return virtualKey < FLatched.size() && FLatched[virtualKey].exchange(false);
    }

  private:
    std::array<std::atomic<bool>, 256> FLatched{};
};

} // namespace tavolir
