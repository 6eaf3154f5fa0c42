// The keyboard's LCD library on Windows: lgLcdLibWrapper.dll, supplied by the
// user's keyboard software and loaded at run time. The vendor's records are
// written here from what Tavolir relies on of them; the library's callbacks
// reach the seam's callbacks through stdcall trampolines.
#pragma once

#include "lcd/device/lcd_library.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <list>
#include <mutex>

namespace tavolir {

inline constexpr const wchar_t* LgLcdLibraryName = L"lgLcdLibWrapper.dll";

// The vendor's callback types and records, in the library's field order and
// the platform's natural alignment.
using TLgLcdVendorSoftButtonsCallback = DWORD(WINAPI*)(int device, DWORD buttons,
                                                       const PVOID context);
using TLgLcdVendorConfigureCallback = DWORD(WINAPI*)(int connection, const PVOID context);

struct TLgLcdVendorConfigureContext {
    TLgLcdVendorConfigureCallback ConfigCallback;
    PVOID ConfigContext;
};

struct TLgLcdVendorConnectContextA {
    LPCSTR AppFriendlyName;
    BOOL IsPersistent;
    BOOL IsAutostartable;
    TLgLcdVendorConfigureContext OnConfigure;
    int Connection;
};

struct TLgLcdVendorSoftButtonsContext {
    TLgLcdVendorSoftButtonsCallback SoftButtonsChangedCallback;
    PVOID SoftButtonsChangedContext;
};

struct TLgLcdVendorOpenContext {
    int Connection;
    int Index;
    TLgLcdVendorSoftButtonsContext OnSoftButtonsChanged;
    int Device;
};

struct TLgLcdVendorDeviceDesc {
    DWORD Width;
    DWORD Height;
    DWORD Bpp;
    DWORD NumSoftButtons;
};

struct TLgLcdVendorBitmap160x43x1 {
    DWORD Format;
    BYTE Pixels[LcdPixelCount];
};
static_assert(sizeof(TLgLcdVendorBitmap160x43x1) == 4 + LcdPixelCount);

class TWin32LcdLibrary : public ILcdLibrary {
  public:
    TWin32LcdLibrary() = default;
    TWin32LcdLibrary(const TWin32LcdLibrary&) = delete;
    TWin32LcdLibrary& operator=(const TWin32LcdLibrary&) = delete;
    // The library stays loaded: its thread may call back until the process ends.
    ~TWin32LcdLibrary() override = default;

    // Loads the library and resolves its five functions; a missing library or
    // function is a non-zero result, as a failing lgLcdInit would give.
    std::int32_t Init() override;
    std::int32_t ConnectA(TLgLcdConnectContext& context) override;
    std::int32_t Enumerate(std::int32_t connection, std::int32_t index,
                           TLgLcdDeviceDesc& description) override;
    std::int32_t Open(TLgLcdOpenContext& context) override;
    std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                              std::uint32_t priority) override;

  private:
    using TInit = DWORD(WINAPI*)();
    using TConnectA = DWORD(WINAPI*)(TLgLcdVendorConnectContextA*);
    using TEnumerate = DWORD(WINAPI*)(int, int, TLgLcdVendorDeviceDesc*);
    using TOpen = DWORD(WINAPI*)(TLgLcdVendorOpenContext*);
    using TUpdateBitmap = DWORD(WINAPI*)(int, const TLgLcdVendorBitmap160x43x1*, DWORD);

    // What a trampoline needs to reach the seam's callback. Kept for the rest
    // of the process: the library holds the address.
    struct TSoftButtonsTarget {
        TLgLcdSoftButtonsCallback Callback;
        void* Context;
    };
    struct TConfigureTarget {
        TLgLcdConfigureCallback Callback;
        void* Context;
    };
    static DWORD WINAPI SoftButtonsTrampoline(int device, DWORD buttons, const PVOID context);
    static DWORD WINAPI ConfigureTrampoline(int connection, const PVOID context);

    bool Load();

    HMODULE FModule = nullptr;
    TInit FInit = nullptr;
    TConnectA FConnectA = nullptr;
    TEnumerate FEnumerate = nullptr;
    TOpen FOpen = nullptr;
    TUpdateBitmap FUpdateBitmap = nullptr;
    std::list<TSoftButtonsTarget> FSoftButtonsTargets;
    std::list<TConfigureTarget> FConfigureTargets;
    TLgLcdVendorBitmap160x43x1 FBitmap{};
};

} // namespace tavolir
