// What a command-line run of the applet (--install-export) says, for scripts:
// to its standard output when that goes somewhere (a file, a pipe), else to
// the console it was started from.
#pragma once

#include <string>

namespace tavolir {

// UTF-8 text with "\n" line ends. False when there is nowhere to write (started
// from Explorer): the caller shows it another way.
bool WriteCommandOutput(const std::string& text);

} // namespace tavolir
