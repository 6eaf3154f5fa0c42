/*
 * Turns settings into a small text file and back, with parsing and formatting left to
 * ParseSettings and FormatSettings. The constructor fixes both paths once, and Load and Save work
 * from them. Load reports no reason for falling back to defaults, while Save leaves its reason in
 * FLastError and clears it on success.
 */
#include "app/windows/settings_file.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlobj.h>

#include <cstdlib>

namespace tavolir {

namespace {

// A settings file is a few hundred bytes; anything much larger is not ours.
constexpr DWORD MaxSettingsBytes = 64 * 1024;

std::string AppDataFolder() {
    char path[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return path;
    const char* appData = std::getenv("APPDATA");
    return appData ? appData : "";
}

std::string SystemMessage(DWORD code) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    // System texts end in a line break, which would split the message: "Access is denied.\r\n"
    // becomes "Access is denied."
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

} // namespace

// FPath is built from FFolder, so FFolder must stay declared first in the class.
TSettingsFile::TSettingsFile(std::string folder)
    : FFolder(folder.empty() ? AppDataFolder() + "\\Tavolir" : std::move(folder)),
      FPath(FFolder + "\\settings.ini") {}

TAppletSettings TSettingsFile::Load() const {
    HANDLE file = CreateFileA(FPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text(MaxSettingsBytes, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(file, text.data(), MaxSettingsBytes, &read, nullptr);
    CloseHandle(file);
    if (!ok) return {};
    // Cuts the buffer to the bytes read, so the parser sees no zero padding; an empty file gives
    // an empty text.
    text.resize(read);
    return ParseSettings(text);
}

bool TSettingsFile::Save(const TAppletSettings& settings) {
    const std::string text = FormatSettings(settings);
    // A folder that really cannot be made shows up as a failure to open the temporary file.
    CreateDirectoryA(FFolder.c_str(), nullptr); // may exist already
    const std::string temporary = FPath + ".new";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FLastError = "cannot write " + temporary + ": " + SystemMessage(GetLastError());
        return false;
    }
    DWORD written = 0;
    // A short write counts as failure, and the flush puts the data on disk before the old file is
    // replaced.
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(file);
    // Taken before CloseHandle, which may change the thread's last error. The handle must be
    // closed before the move, as it was opened without sharing.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (ok) {
        ok = MoveFileExA(temporary.c_str(), FPath.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileA(temporary.c_str());
        FLastError = "cannot write " + FPath + ": " + SystemMessage(error);
        return false;
    }
    FLastError.clear();
    return true;
}

} // namespace tavolir
