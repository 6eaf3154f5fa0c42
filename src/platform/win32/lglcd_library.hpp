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

#include <cstddef>
#include <list>
#include <string>
#include <type_traits>

namespace tavolir {

inline constexpr const wchar_t* LgLcdLibraryName = L"lgLcdLibWrapper.dll";

// The vendor's callback types and records, in the library's field order and
// the platform's natural alignment. Both callbacks use the standard (callee
// cleans) calling convention, which matters in a 32-bit program.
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

// Every record the library reads or fills, as a 32-bit and a 64-bit build of it
// lays it out: a change here would hand the library fields where it does not
// look for them.
inline constexpr bool Is32BitProgram = sizeof(void*) == 4;
constexpr std::size_t ByBitness(std::size_t bits32, std::size_t bits64) {
    return Is32BitProgram ? bits32 : bits64;
}
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

static_assert(sizeof(TLgLcdVendorConnectContextA) == ByBitness(24, 40));
static_assert(offsetof(TLgLcdVendorConnectContextA, AppFriendlyName) == 0);
static_assert(offsetof(TLgLcdVendorConnectContextA, IsPersistent) == ByBitness(4, 8));
static_assert(offsetof(TLgLcdVendorConnectContextA, IsAutostartable) == ByBitness(8, 12));
static_assert(offsetof(TLgLcdVendorConnectContextA, OnConfigure.ConfigCallback) ==
              ByBitness(12, 16));
static_assert(offsetof(TLgLcdVendorConnectContextA, OnConfigure.ConfigContext) ==
              ByBitness(16, 24));
static_assert(offsetof(TLgLcdVendorConnectContextA, Connection) == ByBitness(20, 32));

static_assert(sizeof(TLgLcdVendorOpenContext) == ByBitness(20, 32));
static_assert(offsetof(TLgLcdVendorOpenContext, Connection) == 0);
static_assert(offsetof(TLgLcdVendorOpenContext, Index) == 4);
static_assert(offsetof(TLgLcdVendorOpenContext, OnSoftButtonsChanged.SoftButtonsChangedCallback) ==
              8);
static_assert(offsetof(TLgLcdVendorOpenContext, OnSoftButtonsChanged.SoftButtonsChangedContext) ==
              ByBitness(12, 16));
static_assert(offsetof(TLgLcdVendorOpenContext, Device) == ByBitness(16, 24));

static_assert(sizeof(TLgLcdVendorDeviceDesc) == 16);
static_assert(offsetof(TLgLcdVendorDeviceDesc, Width) == 0);
static_assert(offsetof(TLgLcdVendorDeviceDesc, Height) == 4);
static_assert(offsetof(TLgLcdVendorDeviceDesc, Bpp) == 8);
static_assert(offsetof(TLgLcdVendorDeviceDesc, NumSoftButtons) == 12);

static_assert(sizeof(TLgLcdVendorBitmap160x43x1) == 4 + LcdPixelCount);
static_assert(offsetof(TLgLcdVendorBitmap160x43x1, Format) == 0);
static_assert(offsetof(TLgLcdVendorBitmap160x43x1, Pixels) == 4);

class TWin32LcdLibrary : public ILcdLibrary {
  public:
    TWin32LcdLibrary() = default;
    TWin32LcdLibrary(const TWin32LcdLibrary&) = delete;
    TWin32LcdLibrary& operator=(const TWin32LcdLibrary&) = delete;
    // The library stays loaded: its thread may call back until the process ends.
    ~TWin32LcdLibrary() override = default;

    // Loads the library and resolves its five functions; a missing library or
    // function is a non-zero result, as a failing lgLcdInit would give. The
    // library's own initialisation is made until it has succeeded once.
    std::int32_t Init() override;
    std::int32_t ConnectA(TLgLcdConnectContext& context) override;
    std::int32_t Enumerate(std::int32_t connection, std::int32_t index,
                           TLgLcdDeviceDesc& description) override;
    std::int32_t Open(TLgLcdOpenContext& context) override;
    // Every failure that means the connection is dead (device gone, keyboard
    // software stopped) is LgLcdErrorDeviceNotConnected.
    std::int32_t UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                              std::uint32_t priority) override;

    // Why Init failed, when the start-up message can say more than that the
    // LCD could not be reached: the library is there but of the other
    // bitness. Empty otherwise.
    const std::string& LoadFailureMessage() const { return FLoadFailureMessage; }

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
    // What Open hands the library: the library may keep the context's address
    // and read it whenever it reports, so it lives as long as this object.
    struct TOpenRecord {
        TLgLcdVendorOpenContext Vendor;
        TSoftButtonsTarget Target;
    };
    static DWORD WINAPI SoftButtonsTrampoline(int device, DWORD buttons, const PVOID context);
    static DWORD WINAPI ConfigureTrampoline(int connection, const PVOID context);
    static_assert(
        std::is_same_v<decltype(&SoftButtonsTrampoline), TLgLcdVendorSoftButtonsCallback>);
    static_assert(std::is_same_v<decltype(&ConfigureTrampoline), TLgLcdVendorConfigureCallback>);

    bool Load();
    HMODULE LoadFromExecutableFolderFirst();

    HMODULE FModule = nullptr;
    bool FInitialised = false;
    TInit FInit = nullptr;
    TConnectA FConnectA = nullptr;
    TEnumerate FEnumerate = nullptr;
    TOpen FOpen = nullptr;
    TUpdateBitmap FUpdateBitmap = nullptr;
    // Lists: their elements never move, and the library holds their addresses.
    std::list<TOpenRecord> FOpenRecords;
    std::list<TConfigureTarget> FConfigureTargets;
    std::string FLoadFailureMessage;
    TLgLcdVendorBitmap160x43x1 FBitmap{};
};

} // namespace tavolir
