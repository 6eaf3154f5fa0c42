// What Tavolir relies on of the keyboard's LCD library, as one seam. It is
// implemented by the vendor DLL on Windows (platform/win32) and by an
// in-process virtual LCD (the headless program's terminal view and recorder,
// the tools and the tests); other back ends plug in here.
#pragma once

#include "lcd/device/frame.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tavolir {

inline constexpr std::uint32_t LgLcdBitmapFormat160x43x1 = 1;
inline constexpr std::uint8_t LgLcdPixelOff = LcdPixelOff;
inline constexpr std::uint8_t LgLcdPixelOn = LcdPixelOn;
inline constexpr std::int32_t LgLcdInvalidConnection = -1;
inline constexpr std::int32_t LgLcdInvalidDevice = -1;
inline constexpr std::uint32_t LgLcdPrioritySyncNormal = 0x80000080; // sync bit | normal (128)
// An upload's result once the connection is dead: the device was unplugged or
// the keyboard software stopped. Only a new connection reaches the LCD again.
// (The value of the platform's "device not connected" error.)
inline constexpr std::int32_t LgLcdErrorDeviceNotConnected = 1167;

// Callbacks as the library calls them, from any thread.
using TLgLcdSoftButtonsCallback = std::int32_t (*)(std::int32_t device, std::uint32_t buttons,
                                                   void* context);
using TLgLcdConfigureCallback = std::int32_t (*)(std::int32_t connection, void* context);

struct TLgLcdConnectContext {
    std::string AppFriendlyName;
    std::int32_t IsPersistent = 0;
    std::int32_t IsAutostartable = 0;
    TLgLcdConfigureCallback ConfigCallback = nullptr;
    void* ConfigContext = nullptr;
    std::int32_t Connection = LgLcdInvalidConnection; // filled by ConnectA
};

struct TLgLcdDeviceDesc {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Bpp = 0;
    std::uint32_t NumSoftButtons = 0;
};

struct TLgLcdOpenContext {
    std::int32_t Connection = LgLcdInvalidConnection;
    std::int32_t Index = 0;
    TLgLcdSoftButtonsCallback SoftButtonsCallback = nullptr;
    void* SoftButtonsContext = nullptr;
    std::int32_t Device = LgLcdInvalidDevice; // filled by Open
};

// Pixel (x, y) at byte 160 * y + x: 0 unlit, 128 lit.
struct TLgLcdBitmap160x43x1 {
    std::uint32_t Format = LgLcdBitmapFormat160x43x1;
    std::array<std::uint8_t, LcdPixelCount> Pixels{};
};

// Every call returns 0 on success; UpdateBitmap returns
// LgLcdErrorDeviceNotConnected for a connection that is gone.
class ILcdLibrary {
  public:
    virtual ~ILcdLibrary() = default;
    virtual std::int32_t Init() = 0;
    virtual std::int32_t ConnectA(TLgLcdConnectContext& context) = 0;
    virtual std::int32_t Enumerate(std::int32_t connection, std::int32_t index,
                                   TLgLcdDeviceDesc& description) = 0;
    virtual std::int32_t Open(TLgLcdOpenContext& context) = 0;
    virtual std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                      std::uint32_t priority) = 0;
    // UpdateBitmap, told by the caller that the same bitmap object went to the
    // device last and only rows [firstRow, lastRow) changed since: a library
    // that keeps a copy of the image need copy only those. Others send it whole.
    virtual std::int32_t UpdateBitmapRows(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                          std::uint32_t priority, int firstRow, int lastRow) {
        (void)firstRow, (void)lastRow;
        return UpdateBitmap(device, bitmap, priority);
    }
};

} // namespace tavolir
