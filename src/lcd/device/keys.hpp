// The keys Tavolir answers to, named once: the four soft keys under the LCD
// and four media keys, the name every key source and the browser view use for
// each, and how each reaches the applet (a bit of the LCD library's
// soft-button mask, or a virtual key the media poll reads).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavolir {

// The platform's virtual-key codes of the media keys (named apart from
// <windows.h>'s macros for them).
inline constexpr std::uint32_t VkMediaNextTrack = 0xB0;
inline constexpr std::uint32_t VkMediaPrevTrack = 0xB1;
inline constexpr std::uint32_t VkMediaStop = 0xB2;
inline constexpr std::uint32_t VkMediaPlayPause = 0xB3;

// The soft keys come first.
enum class TKeyName { A, B, C, D, Next, Previous, PlayPause, Stop };

struct TKeyInfo {
    TKeyName Key;
    std::string_view Name;    // lower case; parsed case-insensitively
    std::string_view Id;      // the browser page's name for it in code (Key.Next)
    std::uint32_t SoftMask;   // the soft-button bit (A is bit 0); 0 for a media key
    std::uint32_t VirtualKey; // 0 for a soft key
    char Shortcut;            // the terminal's (and the browser page's) key for it
};

inline constexpr std::array<TKeyInfo, 8> KeyTable{{
    {TKeyName::A, "a", "A", 1, 0, '1'},
    {TKeyName::B, "b", "B", 2, 0, '2'},
    {TKeyName::C, "c", "C", 4, 0, '3'},
    {TKeyName::D, "d", "D", 8, 0, '4'},
    {TKeyName::Next, "next", "Next", 0, VkMediaNextTrack, 'n'},
    {TKeyName::Previous, "previous", "Previous", 0, VkMediaPrevTrack, 'p'},
    {TKeyName::PlayPause, "playpause", "PlayPause", 0, VkMediaPlayPause, ' '},
    {TKeyName::Stop, "stop", "Stop", 0, VkMediaStop, 's'},
}};

constexpr const TKeyInfo& KeyInfo(TKeyName key) {
    return KeyTable[static_cast<std::size_t>(key)];
}
constexpr bool IsSoftKey(TKeyName key) {
    return KeyInfo(key).SoftMask != 0;
}

// The media key of a virtual-key code, if it is one.
constexpr std::optional<TKeyName> KeyForVirtualKey(std::uint32_t virtualKey) {
    for (const auto& entry : KeyTable)
        if (virtualKey != 0 && entry.VirtualKey == virtualKey) return entry.Key;
    return std::nullopt;
}

// A key's name as a key file line or a browser message spells it: any case,
// white space anywhere ignored ("A", " next ", "Play Pause").
std::optional<TKeyName> ParseKeyName(std::string_view text);

} // namespace tavolir
