// The link to the keyboard LCD: initialise the library, connect, open device 0,
// upload 160x43 one-bit bitmaps, forward the library's two callbacks.
#pragma once

#include "lcd/device/lcd_library.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavolir {

class TCanvas;

// A failed check of the LCD connection, with the unit and line of the check.
class EAssertionFailed : public std::runtime_error {
  public:
    EAssertionFailed(std::string unit, int line);
    const std::string& Unit() const { return FUnit; }
    int Line() const { return FLine; }

  private:
    std::string FUnit;
    int FLine;
};

class TLcdG15 {
  public:
    // Makes no library call: the object exists before the library is handed its
    // address, so that it outlives a connection that fails part-way.
    explicit TLcdG15(ILcdLibrary& library);
    // Initialises the library and opens the first device; throws EAssertionFailed
    // at the first step that fails, leaving what the earlier steps did in place
    // (the library may keep this object's address and call back into it, so it
    // must live on after a failure).
    void Connect(const std::string& AppName, std::int32_t Persistent, std::int32_t Autostartable,
                 bool WithConfigure);
    TLcdG15(const TLcdG15&) = delete;
    TLcdG15& operator=(const TLcdG15&) = delete;

    // Each returns the library's result, 0 when nothing was sent; the
    // applet component reads it only to notice a connection that is gone.
    std::int32_t UploadCanvas();
    std::int32_t UploadBlank();
    // The canvas's top-left 160x43 as LCD pixel bytes: the conversion
    // UploadCanvas sends, made once per change of the canvas.
    const TLcdFrame& Frame(const TCanvas& canvas);

    // Assigned directly by the owner.
    const TCanvas* FSourceCanvas = nullptr;
    void SetOnSoftButtons(std::function<void(std::uint32_t)> handler);
    void SetOnConfigureRequest(std::function<void()> handler);

    // The library's callbacks; context is the TLcdG15. Any thread.
    static std::int32_t SoftButtonsCallback(std::int32_t device, std::uint32_t buttons,
                                            void* context);
    static std::int32_t ConfigureCallback(std::int32_t connection, void* context);

    std::int32_t DeviceHandle() const { return FOpenContext.Device; }
    // True once the library was handed this object's address (a successful
    // open, or a connect with the configure callback): it may call back into it
    // from then on, so the object must live on and must not be reused.
    bool HandedToLibrary() const { return FHandedToLibrary; }

  private:
    ILcdLibrary& FLibrary;
    TLgLcdOpenContext FOpenContext;
    TLgLcdBitmap160x43x1 LcdBitmap;
    // The canvas and version LcdBitmap was last converted from.
    const TCanvas* FConvertedCanvas = nullptr;
    std::uint64_t FConvertedVersion = 0;
    // LcdBitmap reached the open device (and has not been replaced there since),
    // and the rows of it changed after that.
    bool FSent = false;
    TLcdRows FUnsentRows;
    bool FHandedToLibrary = false;
    // The callbacks arrive on the library's thread while the owner may be
    // assigning handlers on the user-interface thread.
    std::mutex FHandlerLock;
    std::function<void(std::uint32_t)> FOnSoftButtons;
    std::function<void()> FOnConfigureRequest;
};

// Pixel (x, y) of the canvas's top-left 160x43 as an LCD pixel byte: only
// exactly white is unlit.
void CanvasToLcdBitmap(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap);
// The same for what was drawn after version changedAfter of the canvas (all of
// it without one, or when the canvas no longer knows); the bitmap holds the
// canvas as it was at that version. Returns the rows that may have changed.
TLcdRows CanvasToLcdBitmap(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap,
                           std::optional<std::uint64_t> changedAfter);

} // namespace tavolir
