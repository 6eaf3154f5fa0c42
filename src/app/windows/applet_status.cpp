/*
 * Keeps one line of status per subject and renders the set twice, in full for the window and
 * shortened for the tray tip. Set changes a line; the rendering methods walk the array in enum
 * order, so that order also decides which lines the tip gives up first. The free functions build
 * the sentences for the telemetry port's states.
 */
#include "app/windows/applet_status.hpp"

#include <vector>

namespace tavolir {

namespace {

// The enum value is the array index, so FLines needs as many entries as there are subjects.
std::size_t Index(TStatusSubject subject) {
    return static_cast<std::size_t>(subject);
}

} // namespace

void TAppletStatus::Set(TStatusSubject subject, std::string full, std::string shortForm,
                        bool problem) {
    TLine& line = FLines[Index(subject)];
    line.Full = std::move(full);
    // Tests the stored line, since full has been moved from. A cleared subject keeps neither a
    // short form nor a problem flag.
    line.Short = line.Full.empty() ? std::string() : std::move(shortForm);
    line.Problem = problem && !line.Full.empty();
}

const std::string& TAppletStatus::Full(TStatusSubject subject) const {
    return FLines[Index(subject)].Full;
}

std::string TAppletStatus::WindowText() const {
    std::string text;
    for (const TLine& line : FLines) {
        if (line.Full.empty()) continue;
        if (!text.empty()) text += "\r\n";
        text += line.Full;
    }
    return text;
}

std::string TAppletStatus::TrayTip() const {
    std::vector<const std::string*> lines;
    for (const TLine& line : FLines)
        if (!line.Short.empty()) lines.push_back(&line.Short);
    // Problems come first in the order of the subjects, so what is left out
    // is the least needed; the window says it all anyway.
    while (true) {
        // Built anew for each try. Short forms of 60 and 70 bytes make 7 + 61 + 71 = 139, over
        // 127, so the last goes and 68 remain. The bare name fits, so pop_back never meets an
        // empty list.
        std::string tip = "Tavolir";
        for (const std::string* line : lines)
            tip += "\n" + *line;
        if (tip.size() <= TipLimit) return tip;
        lines.pop_back();
    }
}

bool TAppletStatus::NeedsAttention() const {
    for (const TLine& line : FLines)
        if (line.Problem) return true;
    return false;
}

std::string WaitingWords(std::uint16_t port) {
    return "waiting for the simulator on port " + std::to_string(port);
}

std::string PortInUseWords(std::uint16_t port) {
    return "port " + std::to_string(port) +
           " is in use by another program: Tavolir receives no telemetry until it is free; close "
           "the other program or start Tavolir with --port N";
}

std::string PortInUseTip(std::uint16_t port) {
    return "port " + std::to_string(port) + " in use: no telemetry";
}

std::string CannotListenWords(std::uint16_t port, int errorCode) {
    return "cannot listen on port " + std::to_string(port) + " (Windows socket error " +
           std::to_string(errorCode) +
           "): Tavolir receives no telemetry and tries again every few seconds; start Tavolir "
           "with --port N for another port";
}

} // namespace tavolir
