#include "platform/win32/lglcd_library.hpp"

#include "platform/library_bitness.hpp"
#include "platform/win32/executable_folder.hpp"

#include <algorithm>
#include <string>

namespace tavolir {

namespace {

// Returned for a library or function that is not there.
constexpr DWORD LibraryMissing = ERROR_MOD_NOT_FOUND;

// An upload's failures that mean the connection is dead: the device is gone,
// or the keyboard software's end of the connection is (it stopped or
// restarted). Anything else is a failed upload and nothing more.
bool ConnectionGone(DWORD result) {
    switch (result) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case RPC_S_SERVER_UNAVAILABLE:
    case RPC_S_CALL_FAILED:
    case RPC_S_CALL_FAILED_DNE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_SERVICE_NOT_ACTIVE:
        return true;
    default:
        return false;
    }
}
static_assert(ERROR_DEVICE_NOT_CONNECTED == LgLcdErrorDeviceNotConnected);

// The bitness of the image at path, from its header; 0 when it is none.
int ImageBits(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char header[4096];
    DWORD count = 0;
    BOOL read = ReadFile(file, header, sizeof header, &count, nullptr);
    CloseHandle(file);
    return read ? PeImageBits(std::string_view(header, count)) : 0;
}

// The start-up message for a library of the other bitness.
std::string MismatchMessage(const std::wstring& path) {
    return BitnessMismatchMessage(ImageBits(path), Is32BitProgram ? 32 : 64);
}

// 64-bit builds of the library export plain names; 32-bit ones decorate stdcall
// names with the argument bytes, with or without a leading underscore.
FARPROC Resolve(HMODULE module, const char* name, int argumentBytes) {
    std::string decorated = std::string(name) + "@" + std::to_string(argumentBytes);
    for (const std::string& candidate : {std::string(name), decorated, "_" + decorated})
        if (FARPROC function = GetProcAddress(module, candidate.c_str())) return function;
    return nullptr;
}

// Through the generic function type, which GCC accepts as a cast to any other.
template <typename T> T As(FARPROC function) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(function));
}

} // namespace

HMODULE TWin32LcdLibrary::LoadFromExecutableFolderFirst() {
    // Where a library of the other bitness was found, the message names it,
    // unless a fitting one further on the search path loads.
    std::string mismatch;
    std::wstring folder = ExecutableFolderW();
    if (!folder.empty()) {
        std::wstring local = folder + LgLcdLibraryName;
        if (HMODULE module = LoadLibraryExW(local.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return module;
        if (GetLastError() == ERROR_BAD_EXE_FORMAT) mismatch = MismatchMessage(local);
    }
    if (HMODULE module = LoadLibraryW(LgLcdLibraryName)) return module;
    if (mismatch.empty() && GetLastError() == ERROR_BAD_EXE_FORMAT) {
        wchar_t found[MAX_PATH];
        DWORD length = SearchPathW(nullptr, LgLcdLibraryName, nullptr, MAX_PATH, found, nullptr);
        if (length > 0 && length < MAX_PATH) mismatch = MismatchMessage(found);
    }
    FLoadFailureMessage = mismatch;
    return nullptr;
}

bool TWin32LcdLibrary::Load() {
    if (FModule) return FInit && FConnectA && FEnumerate && FOpen && FUpdateBitmap;
    FModule = LoadFromExecutableFolderFirst();
    if (!FModule) return false;
    FInit = As<TInit>(Resolve(FModule, "lgLcdInit", 0));
    FConnectA = As<TConnectA>(Resolve(FModule, "lgLcdConnectA", 4));
    FEnumerate = As<TEnumerate>(Resolve(FModule, "lgLcdEnumerate", 12));
    FOpen = As<TOpen>(Resolve(FModule, "lgLcdOpen", 4));
    FUpdateBitmap = As<TUpdateBitmap>(Resolve(FModule, "lgLcdUpdateBitmap", 12));
    return FInit && FConnectA && FEnumerate && FOpen && FUpdateBitmap;
}

std::int32_t TWin32LcdLibrary::Init() {
    if (!Load()) return static_cast<std::int32_t>(LibraryMissing);
    // Once per process: every later connection attempt finds the library
    // initialised (it is never de-initialised), whatever a second call of the
    // library's own would answer.
    if (FInitialised) return 0;
    const DWORD result = FInit();
    FInitialised = result == ERROR_SUCCESS;
    return static_cast<std::int32_t>(result);
}

std::int32_t TWin32LcdLibrary::ConnectA(TLgLcdConnectContext& context) {
    if (!FConnectA) return static_cast<std::int32_t>(LibraryMissing);
    TLgLcdVendorConnectContextA vendor{};
    vendor.AppFriendlyName = context.AppFriendlyName.c_str();
    vendor.IsPersistent = context.IsPersistent;
    vendor.IsAutostartable = context.IsAutostartable;
    if (context.ConfigCallback) {
        TConfigureTarget& target = FConfigureTargets.emplace_back(
            TConfigureTarget{context.ConfigCallback, context.ConfigContext});
        vendor.OnConfigure = {&ConfigureTrampoline, &target};
    }
    vendor.Connection = context.Connection;
    DWORD result = FConnectA(&vendor);
    context.Connection = vendor.Connection;
    // A refused connection keeps nothing: the next attempt, a second later,
    // must not leave one more record behind.
    if (result != ERROR_SUCCESS && context.ConfigCallback) FConfigureTargets.pop_back();
    return static_cast<std::int32_t>(result);
}

std::int32_t TWin32LcdLibrary::Enumerate(std::int32_t connection, std::int32_t index,
                                         TLgLcdDeviceDesc& description) {
    if (!FEnumerate) return static_cast<std::int32_t>(LibraryMissing);
    TLgLcdVendorDeviceDesc vendor{};
    DWORD result = FEnumerate(connection, index, &vendor);
    description = {vendor.Width, vendor.Height, vendor.Bpp, vendor.NumSoftButtons};
    return static_cast<std::int32_t>(result);
}

std::int32_t TWin32LcdLibrary::Open(TLgLcdOpenContext& context) {
    if (!FOpen) return static_cast<std::int32_t>(LibraryMissing);
    // Not a temporary: the library may keep this context's address.
    TOpenRecord& record = FOpenRecords.emplace_back();
    TLgLcdVendorOpenContext& vendor = record.Vendor;
    vendor.Connection = context.Connection;
    vendor.Index = context.Index;
    if (context.SoftButtonsCallback) {
        record.Target = {context.SoftButtonsCallback, context.SoftButtonsContext};
        vendor.OnSoftButtonsChanged = {&SoftButtonsTrampoline, &record.Target};
    }
    vendor.Device = context.Device;
    DWORD result = FOpen(&vendor);
    context.Device = vendor.Device;
    if (result != ERROR_SUCCESS) FOpenRecords.pop_back();
    return static_cast<std::int32_t>(result);
}

std::int32_t TWin32LcdLibrary::UpdateBitmap(std::int32_t device, const TLgLcdBitmap160x43x1& bitmap,
                                            std::uint32_t priority) {
    if (!FUpdateBitmap) return static_cast<std::int32_t>(LibraryMissing);
    FBitmap.Format = bitmap.Format;
    std::copy(bitmap.Pixels.begin(), bitmap.Pixels.end(), FBitmap.Pixels);
    const DWORD result = FUpdateBitmap(device, &FBitmap, priority);
    return ConnectionGone(result) ? LgLcdErrorDeviceNotConnected
                                  : static_cast<std::int32_t>(result);
}

DWORD WINAPI TWin32LcdLibrary::SoftButtonsTrampoline(int device, DWORD buttons,
                                                     const PVOID context) {
    auto* target = static_cast<const TSoftButtonsTarget*>(context);
    if (!target || !target->Callback) return 0;
    return static_cast<DWORD>(target->Callback(device, buttons, target->Context));
}

DWORD WINAPI TWin32LcdLibrary::ConfigureTrampoline(int connection, const PVOID context) {
    auto* target = static_cast<const TConfigureTarget*>(context);
    if (!target || !target->Callback) return 0;
    return static_cast<DWORD>(target->Callback(connection, target->Context));
}

} // namespace tavolir
