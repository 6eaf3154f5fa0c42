#include "platform/win32/command_output.hpp"

#include "platform/win32/wide_text.hpp"

#include <windows.h>

namespace tavolir {

bool WriteCommandOutput(const std::string& text) {
    // Redirected by the caller: the bytes as they are, with CR LF for Windows' tools.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
        GetFileType(out) != FILE_TYPE_CHAR)
        return WriteFile(out, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr) != 0;
    // A window program has no console of its own: the one of the command prompt
    // it was started from.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    const std::wstring wide = WideFromUtf8("\r\n" + crlf);
    const bool ok = WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                  nullptr) != 0;
    CloseHandle(console);
    return ok;
}

} // namespace tavolir
