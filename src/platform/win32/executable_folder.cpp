/*
 * Asks Windows for the program's full path and cuts it after the last separator, with one template
 * for the wide and the ANSI call.
 */
#include "platform/win32/executable_folder.hpp"

#include <windows.h>

namespace tavolir {

namespace {

template <class TChar, class TGetName> std::basic_string<TChar> Folder(TGetName getName) {
    TChar path[MAX_PATH];
    const DWORD length = getName(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, which counts as a failure.
    if (length == 0 || length >= MAX_PATH) return {};
    std::basic_string<TChar> file(path, length);
    const TChar separators[] = {TChar('\\'), TChar('/'), TChar(0)};
    const auto slash = file.find_last_of(separators);
    return slash == file.npos ? std::basic_string<TChar>() : file.substr(0, slash + 1);
}

} // namespace

std::wstring ExecutableFolderW() {
    return Folder<wchar_t>(GetModuleFileNameW);
}

std::string ExecutableFolder() {
    return Folder<char>(GetModuleFileNameA);
}

} // namespace tavolir
