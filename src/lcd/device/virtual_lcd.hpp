// The LCD library in-process: a stand-in for the vendor's, for the headless
// program, the tools and the tests. It keeps what it was sent (the frames go
// out through the applet component's frame sinks, not from here) and its soft
// buttons can be pressed from any thread.
#pragma once

#include "lcd/device/lcd_library.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavolir {

class TVirtualLcd : public ILcdLibrary {
  public:
    // A step made to fail, for tests of the connection's checks.
    enum class TFailStep { None, Init, Connect, ConnectHandle, Enumerate, Open, OpenHandle };

    void SetFailStep(TFailStep step) { FFailStep = step; }

    std::int32_t Init() override;
    std::int32_t ConnectA(TLgLcdConnectContext& context) override;
    std::int32_t Enumerate(std::int32_t connection, std::int32_t index,
                           TLgLcdDeviceDesc& description) override;
    std::int32_t Open(TLgLcdOpenContext& context) override;
    std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                              std::uint32_t priority) override;
    std::int32_t UpdateBitmapRows(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                  std::uint32_t priority, int firstRow, int lastRow) override;

    // Reports a soft-button mask as the library would, from the calling thread.
    void SetSoftButtons(std::uint32_t mask);
    // Asks for configuration as the LCD manager would.
    void RequestConfigure();

    // What the program registered and sent.
    std::string AppName() const { return FAppName; }
    bool Persistent() const { return FPersistent; }
    bool Autostartable() const { return FAutostartable; }
    bool HasConfigureCallback() const { return FConfigCallback != nullptr; }
    std::uint32_t LastPriority() const { return FLastPriority; }
    std::uint32_t LastFormat() const { return FLastFormat; }
    std::size_t FrameCount() const { return FFrameCount; }
    const TLcdFrame& LastFrame() const { return FLastFrame; }
    // Whether LastFrame() keeps a copy of what was sent (the default). A
    // program whose frames all go out through the applet component's frame
    // sinks turns it off: a frame is then copied once, from canvas to bitmap.
    void SetKeepsFrames(bool keeps) { FKeepsFrames = keeps; }
    std::vector<std::string> Calls() const;

  private:
    void Record(std::string call);
    // FLastFrame holds the bitmap now: what the library notes of an upload.
    std::int32_t Delivered(const TLgLcdBitmap160x43x1& bitmap, std::uint32_t priority);

    TFailStep FFailStep = TFailStep::None;
    std::string FAppName;
    bool FPersistent = false;
    bool FAutostartable = false;
    TLgLcdConfigureCallback FConfigCallback = nullptr;
    void* FConfigContext = nullptr;
    std::int32_t FConnection = LgLcdInvalidConnection;
    std::int32_t FDevice = LgLcdInvalidDevice;
    // The soft-button route is read from other threads.
    mutable std::mutex FLock;
    TLgLcdSoftButtonsCallback FButtonsCallback = nullptr;
    void* FButtonsContext = nullptr;
    std::vector<std::string> FCalls;
    std::uint32_t FLastPriority = 0;
    std::uint32_t FLastFormat = 0;
    std::size_t FFrameCount = 0;
    TLcdFrame FLastFrame{};
    bool FKeepsFrames = true;
    // The bitmap object FLastFrame was last copied from whole or in part: a
    // hint about changed rows holds only for that one.
    const TLgLcdBitmap160x43x1* FLastBitmap = nullptr;
};

} // namespace tavolir
