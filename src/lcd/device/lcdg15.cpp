#include "lcd/device/lcdg15.hpp"

#include "ground/canvas.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolir {

namespace {

constexpr const char* UnitName = "lcdg15";

void Check(bool condition, int line) {
    if (!condition) throw EAssertionFailed(UnitName, line);
}

} // namespace

EAssertionFailed::EAssertionFailed(std::string unit, int line)
    : std::runtime_error("Assertion fehlges (" + unit + ", line " + std::to_string(line) + ")"),
      FUnit(std::move(unit)), FLine(line) {}

TLcdG15::TLcdG15(ILcdLibrary& library) : FLibrary(library) {}

void TLcdG15::Connect(const std::string& AppName, std::int32_t Persistent,
                      std::int32_t Autostartable, bool WithConfigure) {
    FSourceCanvas = nullptr;
    Check(FLibrary.Init() == 0, 229);

    TLgLcdConnectContext connectContext;
    connectContext.AppFriendlyName = AppName;
    connectContext.IsPersistent = Persistent;
    connectContext.IsAutostartable = Autostartable;
    connectContext.ConfigCallback = WithConfigure ? &TLcdG15::ConfigureCallback : nullptr;
    connectContext.ConfigContext = WithConfigure ? this : nullptr;
    connectContext.Connection = LgLcdInvalidConnection;
    const std::int32_t connected = FLibrary.ConnectA(connectContext);
    if (connected == 0 && WithConfigure) FHandedToLibrary = true;
    Check(connected == 0, 251);
    Check(connectContext.Connection != LgLcdInvalidConnection, 252);

    TLgLcdDeviceDesc description;
    Check(FLibrary.Enumerate(connectContext.Connection, 0, description) == 0, 256);

    FOpenContext.Connection = connectContext.Connection;
    FOpenContext.Index = 0;
    FOpenContext.SoftButtonsCallback = &TLcdG15::SoftButtonsCallback;
    FOpenContext.SoftButtonsContext = this;
    FOpenContext.Device = LgLcdInvalidDevice;
    FSent = false;
    const std::int32_t opened = FLibrary.Open(FOpenContext);
    if (opened == 0) FHandedToLibrary = true;
    Check(opened == 0, 264);
    Check(FOpenContext.Device != LgLcdInvalidDevice, 265);
}

void CanvasToLcdBitmap(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap) {
    CanvasToLcdBitmap(canvas, bitmap, std::nullopt);
}

TLcdRows CanvasToLcdBitmap(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap,
                           std::optional<std::uint64_t> changedAfter) {
    // Straight from the pixel rows: this runs for every sample.
    const int width = std::min(canvas.Width(), LcdWidth);
    const int height = std::min(canvas.Height(), LcdHeight);
    if (!changedAfter && (width < LcdWidth || height < LcdHeight))
        bitmap.Pixels.fill(LgLcdPixelOff);
    // Every row (version 0 and up) without a version to start from.
    const std::uint64_t after = changedAfter ? *changedAfter : 0;
    const bool all = !changedAfter;
    const std::uint64_t* const versions = canvas.RowVersions();
    TLcdRows rows;
    auto changed = [&](int y) {
        if (!all && versions[y] <= after) return false;
        rows.First = std::min(rows.First, y);
        rows.Last = y + 1;
        return true;
    };
    if (canvas.TwoColour()) {
        // Already in the LCD's form: a copy of each row.
        static_assert(TCanvas::Lit == LgLcdPixelOn && LgLcdPixelOff == 0);
        const std::uint8_t* shades = canvas.Shades();
        for (int y = 0; y < height; ++y) {
            if (!changed(y)) continue;
            std::uint8_t* out = bitmap.Pixels.data() + y * LcdWidth;
            const std::uint8_t* in = shades + static_cast<std::size_t>(y) * canvas.Width();
#if defined(__SSE2__)
            if (width == LcdWidth) {
                // Sixteen bytes a move: a fifth of the instructions of a string copy.
                static_assert(LcdWidth % 16 == 0);
                for (int x = 0; x < LcdWidth; x += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
                continue;
            }
#endif
            std::memcpy(out, in, static_cast<std::size_t>(width));
        }
        return all ? TLcdRows{0, LcdHeight} : rows;
    }
    const std::vector<TColor>& pixels = canvas.Pixels();
    for (int y = 0; y < height; ++y) {
        if (!changed(y)) continue;
        const TColor* row = pixels.data() + static_cast<std::size_t>(y) * canvas.Width();
        std::uint8_t* out = bitmap.Pixels.data() + y * LcdWidth;
        if (width == LcdWidth) {
#if defined(__SSE2__)
            // Sixteen pixels at a time: compared with white, narrowed to bytes.
            static_assert(LcdWidth % 16 == 0 && LgLcdPixelOff == 0);
            const __m128i white = _mm_set1_epi32(static_cast<int>(clWhite));
            const __m128i on = _mm_set1_epi8(static_cast<char>(LgLcdPixelOn));
            for (int x = 0; x < LcdWidth; x += 16) {
                const auto* in = reinterpret_cast<const __m128i*>(row + x);
                const __m128i w0 = _mm_cmpeq_epi32(_mm_loadu_si128(in), white);
                const __m128i w1 = _mm_cmpeq_epi32(_mm_loadu_si128(in + 1), white);
                const __m128i w2 = _mm_cmpeq_epi32(_mm_loadu_si128(in + 2), white);
                const __m128i w3 = _mm_cmpeq_epi32(_mm_loadu_si128(in + 3), white);
                const __m128i isWhite =
                    _mm_packs_epi16(_mm_packs_epi32(w0, w1), _mm_packs_epi32(w2, w3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_andnot_si128(isWhite, on));
            }
#else
            for (int x = 0; x < LcdWidth; ++x)
                out[x] = row[x] == clWhite ? LgLcdPixelOff : LgLcdPixelOn;
#endif
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = row[x] == clWhite ? LgLcdPixelOff : LgLcdPixelOn;
        }
    }
    return all ? TLcdRows{0, LcdHeight} : rows;
}

const TLcdFrame& TLcdG15::Frame(const TCanvas& canvas) {
    // Converted once per change of the canvas, however often it is uploaded,
    // and then only the rows drawn on since.
    if (&canvas != FConvertedCanvas) {
        CanvasToLcdBitmap(canvas, LcdBitmap);
        FUnsentRows = {0, LcdHeight};
        FConvertedCanvas = &canvas;
        FConvertedVersion = canvas.Version();
    } else if (canvas.Version() != FConvertedVersion) {
        FUnsentRows.Add(CanvasToLcdBitmap(canvas, LcdBitmap, FConvertedVersion));
        FConvertedCanvas = &canvas;
        FConvertedVersion = canvas.Version();
    }
    return LcdBitmap.Pixels;
}

std::int32_t TLcdG15::UploadCanvas() {
    if (FOpenContext.Device == LgLcdInvalidDevice) return 0;
    if (FSourceCanvas) Frame(*FSourceCanvas);
    LcdBitmap.Format = LgLcdBitmapFormat160x43x1;
    // After a bitmap of ours reached the device, only the rows changed since need sending.
    const std::int32_t result =
        FSent ? FLibrary.UpdateBitmapRows(FOpenContext.Device, LcdBitmap, LgLcdPrioritySyncNormal,
                                          FUnsentRows.First, FUnsentRows.Last)
              : FLibrary.UpdateBitmap(FOpenContext.Device, LcdBitmap, LgLcdPrioritySyncNormal);
    FSent = result == 0;
    FUnsentRows = {};
    return result;
}

std::int32_t TLcdG15::UploadBlank() {
    if (FOpenContext.Device == LgLcdInvalidDevice) return 0;
    FSent = false;
    TLgLcdBitmap160x43x1 blank;
    blank.Pixels.fill(LgLcdPixelOff);
    blank.Format = LgLcdBitmapFormat160x43x1;
    return FLibrary.UpdateBitmap(FOpenContext.Device, blank, LgLcdPrioritySyncNormal);
}

void TLcdG15::SetOnSoftButtons(std::function<void(std::uint32_t)> handler) {
    std::lock_guard lock(FHandlerLock);
    FOnSoftButtons = std::move(handler);
}

void TLcdG15::SetOnConfigureRequest(std::function<void()> handler) {
    std::lock_guard lock(FHandlerLock);
    FOnConfigureRequest = std::move(handler);
}

std::int32_t TLcdG15::SoftButtonsCallback(std::int32_t, std::uint32_t buttons, void* context) {
    if (!context) return 0;
    auto* self = static_cast<TLcdG15*>(context);
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(self->FHandlerLock);
        handler = self->FOnSoftButtons;
    }
    if (handler) handler(buttons);
    return 0;
}

std::int32_t TLcdG15::ConfigureCallback(std::int32_t, void* context) {
    if (!context) return 0;
    auto* self = static_cast<TLcdG15*>(context);
    std::function<void()> handler;
    {
        std::lock_guard lock(self->FHandlerLock);
        handler = self->FOnConfigureRequest;
    }
    if (handler) handler();
    return 0;
}

} // namespace tavolir
