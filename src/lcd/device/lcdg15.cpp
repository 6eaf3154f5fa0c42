#include "lcd/device/lcdg15.hpp"

#include "ground/canvas.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolir {

namespace {

constexpr const char* UnitName = "lcdg15";

// The line is a literal passed by the caller, so it does not follow edits to this file. It tells
// apart which step of Connect failed.
void Check(bool condition, int line) {
    if (!condition) throw EAssertionFailed(UnitName, line);
}

} // namespace

// The base class is initialised before the members, so the message is built from unit before FUnit
// takes over its contents.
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

namespace {

#if defined(__SSE2__)
// Rows of N groups of sixteen bytes, the moves written out: a field's area is
// a dozen rows of a few groups, where a loop per group would cost as much again.
template <int N>
void CopyGroups(const std::uint8_t* in, std::size_t stride, std::uint8_t* out, int rows) {
    for (; rows > 0; --rows, in += stride, out += LcdWidth)
        for (int k = 0; k < N; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)));
}

template <std::size_t... N> constexpr auto CopiesOf(std::index_sequence<N...>) {
    return std::array{&CopyGroups<static_cast<int>(N) + 1>...};
}
// Copies[n - 1] copies rows of n groups.
constexpr auto Copies = CopiesOf(std::make_index_sequence<LcdWidth / 16>{});
#endif

// Pixels [x1, x2) of rows [y1, y2) of the canvas, inside the bitmap's width x
// height, into the bitmap. Bytes on either side may be converted too (they are
// current as well): the wide moves below work on whole groups of pixels.
void ConvertArea(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap, int width, int x1, int y1,
                 int x2, int y2) {
    const std::size_t stride = static_cast<std::size_t>(canvas.Width());
    if (canvas.TwoColour()) {
        // Already in the LCD's form: a copy, from the group of sixteen (or
        // eight) bytes that holds x1 to the one that holds x2 - 1.
        static_assert(TCanvas::Lit == LgLcdPixelOn && LgLcdPixelOff == 0);
#if defined(__SSE2__)
        constexpr int Group = 16;
#else
        constexpr int Group = 8;
#endif
        static_assert(LcdWidth % Group == 0);
        const int from = x1 / Group * Group;
        const int to = std::min((x2 + Group - 1) / Group * Group, width);
        const std::uint8_t* in = canvas.Shades() + static_cast<std::size_t>(y1) * stride + from;
        std::uint8_t* out = bitmap.Pixels.data() + y1 * LcdWidth + from;
#if defined(__SSE2__)
        static_assert(LcdWidth / Group == Copies.size());
        const int groups = (to - from) / Group;
        if ((to - from) % Group == 0 && groups > 0) // else a canvas narrower than the LCD
            return Copies[static_cast<std::size_t>(groups - 1)](in, stride, out, y2 - y1);
#endif
        for (int y = y1; y < y2; ++y, in += stride, out += LcdWidth)
            std::memcpy(out, in, static_cast<std::size_t>(to - from));
        return;
    }
    const std::vector<TColor>& pixels = canvas.Pixels();
    for (int y = y1; y < y2; ++y) {
        const TColor* row = pixels.data() + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = bitmap.Pixels.data() + y * LcdWidth;
        int x = x1;
#if defined(__SSE2__)
        if (width == LcdWidth) {
            // Sixteen pixels at a time: compared with white, narrowed to bytes.
            static_assert(LcdWidth % 16 == 0 && LgLcdPixelOff == 0);
            const __m128i white = _mm_set1_epi32(static_cast<int>(clWhite));
            const __m128i on = _mm_set1_epi8(static_cast<char>(LgLcdPixelOn));
            const int to = (x2 + 15) / 16 * 16;
            for (x = x1 / 16 * 16; x < to; x += 16) {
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
        }
#endif
        for (; x < x2; ++x)
            out[x] = row[x] == clWhite ? LgLcdPixelOff : LgLcdPixelOn;
    }
}

} // namespace

TLcdRows CanvasToLcdBitmap(const TCanvas& canvas, TLgLcdBitmap160x43x1& bitmap,
                           std::optional<std::uint64_t> changedAfter) {
    // Straight from the pixels, and after a version only the areas drawn on
    // since (a field or two a sample): this runs for every sample.
    const int width = std::min(canvas.Width(), LcdWidth);
    const int height = std::min(canvas.Height(), LcdHeight);
    TLcdRows rows;
    if (changedAfter && canvas.ChangesSince(*changedAfter, [&](int x1, int y1, int x2, int y2) {
            x2 = std::min(x2, width);
            y2 = std::min(y2, height);
            if (x1 >= x2 || y1 >= y2) return;
            ConvertArea(canvas, bitmap, width, x1, y1, x2, y2);
            rows.Add({y1, y2});
        }))
        return rows;
    if (width < LcdWidth || height < LcdHeight) bitmap.Pixels.fill(LgLcdPixelOff);
    ConvertArea(canvas, bitmap, width, 0, 0, width, height);
    return {0, LcdHeight};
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
    // The handler is copied under the lock and called after its release, so it may set handlers
    // itself without deadlock. A copy already taken can still run after the owner has cleared the
    // handler, so what it captures must allow for that.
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
