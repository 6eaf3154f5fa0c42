/*
 * Answers the LCD library's calls in memory. ConnectA and Open hand out fixed handles and store
 * the callbacks given to them, and later calls compare the handles they receive with the stored
 * ones. Uploads end in Delivered, which notes priority, format and count, while button masks and
 * configure requests travel the other way, through the stored callbacks on the caller's thread.
 * One chosen step can be made to fail, either by an error result or by success without a handle.
 */
#include "lcd/device/virtual_lcd.hpp"

#include <algorithm>
#include <cstring>

namespace tavolir {

namespace {
constexpr std::int32_t Failure = 1;
constexpr std::int32_t VirtualConnection = 7;
constexpr std::int32_t VirtualDevice = 3;
} // namespace

void TVirtualLcd::Record(std::string call) {
    std::lock_guard lock(FLock);
    FCalls.push_back(std::move(call));
}

std::vector<std::string> TVirtualLcd::Calls() const {
    std::lock_guard lock(FLock);
    return FCalls;
}

std::int32_t TVirtualLcd::Init() {
    Record("Init");
    return FFailStep == TFailStep::Init ? Failure : 0;
}

std::int32_t TVirtualLcd::ConnectA(TLgLcdConnectContext& context) {
    Record("ConnectA");
    if (FFailStep == TFailStep::Connect) return Failure;
    FAppName = context.AppFriendlyName;
    FPersistent = context.IsPersistent != 0;
    FAutostartable = context.IsAutostartable != 0;
    FConfigCallback = context.ConfigCallback;
    FConfigContext = context.ConfigContext;
    // With ConnectHandle the call still returns 0 but leaves the caller's handle untouched, so a
    // caller that checks only the result misses the failure.
    if (FFailStep != TFailStep::ConnectHandle) context.Connection = FConnection = VirtualConnection;
    return 0;
}

std::int32_t TVirtualLcd::Enumerate(std::int32_t connection, std::int32_t index,
                                    TLgLcdDeviceDesc& description) {
    Record("Enumerate");
    if (FFailStep == TFailStep::Enumerate || connection != FConnection || index != 0)
        return Failure;
    description = {LcdWidth, LcdHeight, 1, 4};
    return 0;
}

std::int32_t TVirtualLcd::Open(TLgLcdOpenContext& context) {
    Record("Open");
    if (FFailStep == TFailStep::Open || context.Connection != FConnection) return Failure;
    {
        // SetSoftButtons may read this pair on another thread; the lock keeps callback and context
        // from the same Open together.
        std::lock_guard lock(FLock);
        FButtonsCallback = context.SoftButtonsCallback;
        FButtonsContext = context.SoftButtonsContext;
    }
    if (FFailStep != TFailStep::OpenHandle) context.Device = FDevice = VirtualDevice;
    return 0;
}

std::int32_t TVirtualLcd::UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                       std::uint32_t priority) {
    // Before a successful Open, FDevice is itself the invalid handle, so the equality test alone
    // would let an invalid device through.
    if (device != FDevice || device == LgLcdInvalidDevice) return Failure;
    if (FKeepsFrames) FLastFrame = bitmap.Pixels;
    FLastBitmap = &bitmap;
    return Delivered(bitmap, priority);
}

std::int32_t TVirtualLcd::Delivered(const TLgLcdBitmap160x43x1& bitmap, std::uint32_t priority) {
    FLastPriority = priority;
    FLastFormat = bitmap.Format;
    ++FFrameCount;
    return 0;
}

std::int32_t TVirtualLcd::UpdateBitmapRows(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                           std::uint32_t priority, int firstRow, int lastRow) {
    // Rows outside the range are only right if FLastFrame came from this same bitmap, so another
    // one is copied whole.
    if (&bitmap != FLastBitmap) return UpdateBitmap(device, bitmap, priority);
    if (device != FDevice || device == LgLcdInvalidDevice) return Failure;
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, LcdHeight);
    // lastRow is exclusive: rows 10 to 12 copy 2 * 160 bytes from offset 1600. An empty range
    // copies nothing but still counts as a frame.
    if (FKeepsFrames && firstRow < lastRow)
        std::memcpy(FLastFrame.data() + firstRow * LcdWidth,
                    bitmap.Pixels.data() + firstRow * LcdWidth,
                    static_cast<std::size_t>(lastRow - firstRow) * LcdWidth);
    return Delivered(bitmap, priority);
}

void TVirtualLcd::SetSoftButtons(std::uint32_t mask) {
    TLgLcdSoftButtonsCallback callback;
    void* context;
    {
        std::lock_guard lock(FLock);
        callback = FButtonsCallback;
        context = FButtonsContext;
    }
    // Called after the lock is released, so a callback that calls back into this object does not
    // deadlock on FLock.
    if (callback) callback(FDevice, mask, context);
}

void TVirtualLcd::RequestConfigure() {
    if (FConfigCallback) FConfigCallback(FConnection, FConfigContext);
}

} // namespace tavolir
