// The folder of the running program, ending in a separator (empty when the
// system cannot tell it): where the applet's font, link and LCD library
// copies are looked for first.
#pragma once

#include <string>

namespace tavolir {

std::wstring ExecutableFolderW();
// In the ANSI code page, for the interfaces that take narrow paths.
std::string ExecutableFolder();

} // namespace tavolir
