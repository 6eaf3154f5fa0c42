// The LCD as a PNG picture on Windows, through the Windows Imaging Component:
// the encoder every Windows carries, so the program stays one file with
// system libraries only.
#include "platform/png/lcd_png.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objidl.h>
#include <wincodec.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tavolir {

namespace {

// Releases a COM interface when it goes out of scope.
template <class T> class TComRef {
  public:
    TComRef() = default;
    ~TComRef() {
        if (FRef) FRef->Release();
    }
    // A copy would release the same reference a second time.
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;
    // Hands the empty slot to calls that return an interface through a pointer. An interface
    // already held is not released first, so a holder is to be filled only once.
    T** operator&() { return &FRef; }
    T* operator->() const { return FRef; }
    T* Get() const { return FRef; }

  private:
    T* FRef = nullptr;
};

// Turns a failed HRESULT into an exception; unwinding then releases the interfaces obtained so
// far. Success codes other than S_OK pass too.
void Check(HRESULT result, const char* step) {
    if (SUCCEEDED(result)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    throw std::runtime_error(std::string("Windows imaging: ") + step + " failed (" + code + ")");
}

} // namespace

std::string LcdFrameToPng(const TLcdFrame& frame, int scale, bool lcdLook) {
    if (scale < 1 || scale > 64) throw std::invalid_argument("scale must be 1 to 64");
    const UINT width = LcdWidth * scale;
    const UINT height = LcdHeight * scale;
    const std::uint32_t on = lcdLook ? LcdLookLit : 0x000000;
    const std::uint32_t off = lcdLook ? LcdLookUnlit : 0xFFFFFF;

    // Rows of blue, green, red bytes: the pixel format every WIC PNG encoder takes.
    const UINT stride = width * 3;
    // The rows are packed without padding, so the stride is exactly three bytes per pixel.
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            // Integer division repeats each LCD pixel: at scale 4, x from 8 to 11 all read column
            // 2.
            std::uint32_t c = frame[(y / scale) * LcdWidth + x / scale] ? on : off;
            BYTE* p = &pixels[y * stride + x * 3];
            // The lowest byte of 0xRRGGBB is blue, so 0x1E2A1C is stored as 1C 2A 1E.
            p[0] = static_cast<BYTE>(c);
            p[1] = static_cast<BYTE>(c >> 8);
            p[2] = static_cast<BYTE>(c >> 16);
        }

    // Any thread may ask; COM is initialised for the call where it was not yet.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Declared ahead of the interface holders, so it is destroyed after them and COM is still up
    // when they release. Every successful initialisation, including one on a thread that already
    // had COM, needs its matching CoUninitialize; a failed one, as when the thread uses another
    // threading model, must not get one.
    struct TUninit {
        bool Needed;
        ~TUninit() {
            if (Needed) CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};

    TComRef<IWICImagingFactory> factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)),
          "creating the imaging factory");
    TComRef<IStream> stream;
    // TRUE makes the stream free its memory block on its last release, so the block is not freed
    // here and its bytes must be copied out while the stream lives.
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "creating a memory stream");
    TComRef<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder),
          "creating the PNG encoder");
    Check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "starting the PNG");
    TComRef<IWICBitmapFrameEncode> picture;
    TComRef<IPropertyBag2> options;
    Check(encoder->CreateNewFrame(&picture, &options), "adding the picture");
    Check(picture->Initialize(options.Get()), "starting the picture");
    Check(picture->SetSize(width, height), "setting the size");
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    Check(picture->SetPixelFormat(&format), "setting the pixel format");
    // SetPixelFormat can succeed and yet write back a different format, the nearest one the
    // encoder supports; the rows built above would then be misread.
    if (format != GUID_WICPixelFormat24bppBGR)
        throw std::runtime_error("Windows imaging: the PNG encoder refuses 24-bit colour");
    Check(picture->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data()),
          "writing the pixels");
    // The frame has to be committed before the encoder, and both before the stream holds a
    // complete PNG.
    Check(picture->Commit(), "finishing the picture");
    Check(encoder->Commit(), "finishing the PNG");

    STATSTG about{};
    // The length comes from the stream because the memory block behind it can be larger than what
    // was written.
    Check(stream->Stat(&about, STATFLAG_NONAME), "measuring the PNG");
    HGLOBAL memory = nullptr;
    Check(GetHGlobalFromStream(stream.Get(), &memory), "reading the PNG");
    const void* bytes = GlobalLock(memory);
    if (!bytes) throw std::runtime_error("Windows imaging: cannot read the PNG");
    std::string out(static_cast<const char*>(bytes),
                    static_cast<std::size_t>(about.cbSize.QuadPart));
    GlobalUnlock(memory);
    return out;
}

} // namespace tavolir
