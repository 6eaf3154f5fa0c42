// A test double of the keyboard's LCD library, used only by the Wine tests.
// Every call succeeds and fills its handles unless LGLCD_STUB_FAIL names the
// step; bitmaps go to the file LGLCD_STUB_FRAMES; soft-button masks written to
// the file LGLCD_STUB_BUTTONS (one number a line) come back through the
// soft-button callback from a thread of the library's own; LGLCD_STUB_LOG gets
// one line per call. The file LGLCD_STUB_STATE, read at every call, simulates
// the faults of a real keyboard: "unplugged" (no device; uploads fail as not
// connected) and "stopped" (the keyboard software is not running: connecting
// and uploads fail); anything else, or no file, is a keyboard that is there.
// Every fault kills the open device: only a new open reaches the LCD again. A
// buttons line "stale N" reports N through every open but the latest one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef LGLCD_STUB_DEF_EXPORTS
#define LGLCD_STUB_API extern "C" // exported under the names of the .def file
#else
#define LGLCD_STUB_API extern "C" __attribute__((dllexport))
#endif

namespace {

using TSoftButtonsCallback = DWORD(WINAPI*)(int device, DWORD buttons, const PVOID context);
using TConfigureCallback = DWORD(WINAPI*)(int connection, const PVOID context);

struct TConnectContextA {
    LPCSTR AppFriendlyName;
    BOOL IsPersistent;
    BOOL IsAutostartable;
    TConfigureCallback ConfigCallback;
    PVOID ConfigContext;
    int Connection;
};

struct TOpenContext {
    int Connection;
    int Index;
    TSoftButtonsCallback SoftButtonsCallback;
    PVOID SoftButtonsContext;
    int Device;
};

struct TDeviceDesc {
    DWORD Width;
    DWORD Height;
    DWORD Bpp;
    DWORD NumSoftButtons;
};

struct TBitmap160x43x1 {
    DWORD Format;
    BYTE Pixels[160 * 43];
};
static_assert(sizeof(TBitmap160x43x1) == 6884);

constexpr DWORD StubFailure = ERROR_DEVICE_NOT_CONNECTED;
// The keyboard software is not there to answer.
constexpr DWORD SoftwareStopped = RPC_S_SERVER_UNAVAILABLE;
constexpr int FirstConnection = 7;
constexpr int FirstDevice = 3;

std::mutex FileLock;

// The connections and devices handed out, and every open context the caller
// gave (a library may keep them all).
std::mutex StateLock;
int LastConnection = FirstConnection - 1;
int LastDevice = FirstDevice - 1;
int LiveDevice = -1; // the open device that still reaches the LCD
std::vector<const TOpenContext*> Opens;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Failing(const char* step) {
    return Env("LGLCD_STUB_FAIL") == step;
}

enum class TKeyboard { Present, Unplugged, Stopped };

// The simulated keyboard's state now; a fault kills the open device.
TKeyboard Keyboard() {
    std::string path = Env("LGLCD_STUB_STATE");
    std::string text;
    if (!path.empty()) {
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char chunk[32];
            text.assign(chunk, std::fread(chunk, 1, sizeof chunk, file));
            std::fclose(file);
        }
    }
    TKeyboard state = text.rfind("unplugged", 0) == 0 ? TKeyboard::Unplugged
                      : text.rfind("stopped", 0) == 0 ? TKeyboard::Stopped
                                                      : TKeyboard::Present;
    if (state != TKeyboard::Present) {
        std::lock_guard lock(StateLock);
        LiveDevice = -1;
    }
    return state;
}

void Log(const std::string& line) {
    std::string path = Env("LGLCD_STUB_LOG");
    if (path.empty()) return;
    std::lock_guard lock(FileLock);
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

void Report(const TOpenContext* open, DWORD mask) {
    open->SoftButtonsCallback(open->Device, mask, open->SoftButtonsContext);
}

// Follows the buttons file as it grows and reports every complete line. The
// callback and its context are read from the caller's open context at every
// report, through the address Open was given, as a library may do: the caller
// must keep that context alive, the ones of earlier opens too.
void ButtonsThread(std::string path) {
    long offset = 0;
    std::string pending;
    for (;;) {
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            if (std::fseek(file, offset, SEEK_SET) == 0) {
                char chunk[256];
                std::size_t count;
                while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
                    pending.append(chunk, count);
                    offset += static_cast<long>(count);
                }
            }
            std::fclose(file);
        }
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find_first_of("0123456789") == std::string::npos) continue;
            const bool stale = line.rfind("stale", 0) == 0;
            auto mask = static_cast<DWORD>(
                std::strtoul(line.c_str() + line.find_first_of("0123456789"), nullptr, 0));
            std::vector<const TOpenContext*> targets;
            {
                std::lock_guard lock(StateLock);
                if (stale && !Opens.empty())
                    targets.assign(Opens.begin(), Opens.end() - 1);
                else if (!stale && !Opens.empty())
                    targets.push_back(Opens.back());
            }
            Log((stale ? "stale buttons " : "buttons ") + std::to_string(mask));
            for (const TOpenContext* open : targets)
                Report(open, mask);
        }
        Sleep(20);
    }
}

} // namespace

LGLCD_STUB_API DWORD WINAPI lgLcdInit() {
    Log("init");
    return Failing("init") ? StubFailure : ERROR_SUCCESS;
}

LGLCD_STUB_API DWORD WINAPI lgLcdConnectA(TConnectContextA* context) {
    Log(std::string("connect name=") + (context->AppFriendlyName ? context->AppFriendlyName : "") +
        " persistent=" + std::to_string(context->IsPersistent) +
        " autostart=" + std::to_string(context->IsAutostartable) +
        " configure=" + (context->ConfigCallback ? "set" : "null") +
        " connection=" + std::to_string(context->Connection));
    if (Failing("connect")) return StubFailure;
    if (Keyboard() == TKeyboard::Stopped) return SoftwareStopped;
    if (!Failing("connect-handle")) {
        std::lock_guard lock(StateLock);
        context->Connection = ++LastConnection;
    }
    return ERROR_SUCCESS;
}

LGLCD_STUB_API DWORD WINAPI lgLcdEnumerate(int connection, int index, TDeviceDesc* description) {
    Log("enumerate connection=" + std::to_string(connection) + " index=" + std::to_string(index));
    if (Failing("enumerate")) return ERROR_NO_MORE_ITEMS;
    switch (Keyboard()) {
    case TKeyboard::Unplugged:
        return ERROR_NO_MORE_ITEMS;
    case TKeyboard::Stopped:
        return SoftwareStopped;
    case TKeyboard::Present:
        break;
    }
    *description = {160, 43, 1, 4};
    return ERROR_SUCCESS;
}

LGLCD_STUB_API DWORD WINAPI lgLcdOpen(TOpenContext* context) {
    Log("open connection=" + std::to_string(context->Connection) +
        " index=" + std::to_string(context->Index) +
        " callback=" + (context->SoftButtonsCallback ? "set" : "null") +
        " device=" + std::to_string(context->Device));
    if (Failing("open")) return StubFailure;
    if (Keyboard() != TKeyboard::Present) return StubFailure;
    if (Failing("open-handle")) return ERROR_SUCCESS;
    {
        std::lock_guard lock(StateLock);
        context->Device = LiveDevice = ++LastDevice;
        if (context->SoftButtonsCallback) Opens.push_back(context);
    }
    std::string buttons = Env("LGLCD_STUB_BUTTONS");
    static std::atomic<bool> started{false};
    if (!buttons.empty() && context->SoftButtonsCallback && !started.exchange(true))
        std::thread(ButtonsThread, buttons).detach();
    return ERROR_SUCCESS;
}

LGLCD_STUB_API DWORD WINAPI lgLcdUpdateBitmap(int device, const TBitmap160x43x1* bitmap,
                                              DWORD priority) {
    char line[80];
    const TKeyboard keyboard = Keyboard();
    bool live;
    {
        std::lock_guard lock(StateLock);
        live = device == LiveDevice;
    }
    if (!live) {
        const DWORD result =
            keyboard == TKeyboard::Stopped ? SoftwareStopped : ERROR_DEVICE_NOT_CONNECTED;
        std::snprintf(line, sizeof line, "update device=%d failed=%lu", device,
                      static_cast<unsigned long>(result));
        Log(line);
        return result;
    }
    std::string path = Env("LGLCD_STUB_FRAMES");
    if (!path.empty()) {
        std::lock_guard lock(FileLock);
        if (FILE* file = std::fopen(path.c_str(), "ab")) {
            std::fwrite(bitmap, sizeof *bitmap, 1, file);
            std::fclose(file);
        }
    }
    std::snprintf(line, sizeof line, "update device=%d priority=0x%08lx", device,
                  static_cast<unsigned long>(priority));
    Log(line);
    return ERROR_SUCCESS;
}
