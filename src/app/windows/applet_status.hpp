// What the main window and the tray icon's tip say about Tavolir's state: one
// line per subject, in a fixed order. The window shows every line in full;
// the tip, which Windows cuts at 127 characters, shows each line's short form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavolir {

enum class TStatusSubject {
    Options,   // the command line: what was not understood
    Telemetry, // the listener: what it hears on its port, or why it cannot listen
    Export,    // the simulator's export script: where it is installed, what the action did
    Lcd,       // the keyboard LCD: missing, and where the display is instead
    Web,       // the browser view: where it is, or why it is off
};

class TAppletStatus {
  public:
    static constexpr std::size_t TipLimit = 127; // characters, without the terminator

    // Full is the window's line, Short the tip's (empty: not in the tip); a
    // problem is something the user should read at start. Empty Full clears
    // the subject.
    void Set(TStatusSubject subject, std::string full, std::string shortForm = {},
             bool problem = false);
    const std::string& Full(TStatusSubject subject) const;

    // Every line, CR LF between them.
    std::string WindowText() const;
    // "Tavolir", then the short forms, one a line, at most TipLimit
    // characters: lines that do not fit are left out whole, later ones first.
    std::string TrayTip() const;
    // A problem is said: the window then stays shown at start.
    bool NeedsAttention() const;

  private:
    struct TLine {
        std::string Full, Short;
        bool Problem = false;
    };
    std::array<TLine, 5> FLines;
};

// The words of the telemetry listener's states.
std::string WaitingWords(std::uint16_t port);
std::string PortInUseWords(std::uint16_t port);
std::string PortInUseTip(std::uint16_t port);
// Any other reason the port cannot be opened (a Windows socket error code).
std::string CannotListenWords(std::uint16_t port, int errorCode);

} // namespace tavolir
