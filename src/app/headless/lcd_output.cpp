/*
 * Picks the LCD output that a --lcd text names and builds it, leaving any address after the name
 * to that output's own parser. Exact names and prefixes are tried in turn, and what matches none
 * ends in the error that lists the choices.
 */
#include "app/headless/lcd_output.hpp"

#include "app/headless/g15daemon_output.hpp"
#include "app/headless/record_output.hpp"
#include "app/headless/terminal_output.hpp"
#include "app/headless/web_output.hpp"

#include <stdexcept>

namespace tavolir {

std::unique_ptr<ILcdOutput> MakeLcdOutput(std::string_view text, THeadlessContext& context) {
    if (text == "none") return nullptr;
    if (text == "terminal") return std::make_unique<TTerminalOutput>(context);
    if (text == "terminal:blocks")
        return std::make_unique<TTerminalOutput>(context, TTerminalView::Blocks);
    if (text == "terminal:braille")
        return std::make_unique<TTerminalOutput>(context, TTerminalView::Braille);
    // The colon stays in the text passed on: "web:8080" hands over ":8080", plain "web" an empty
    // text.
    if (text == "web" || text.starts_with("web:"))
        return std::make_unique<TWebOutput>(ParseWebAddress(text.substr(3)), context);
    // "record:" is 7 characters, so a longer text has a path; without one, the next check explains
    // what is needed.
    if (text.starts_with("record:") && text.size() > 7)
        return std::make_unique<TRecordOutput>(std::string(text.substr(7)));
    if (text == "record" || text == "record:")
        throw std::invalid_argument(
            "--lcd record:PATH needs the path to record to, as in --lcd record:frames.bin");
    if (text == "g15daemon" || text.starts_with("g15daemon:"))
        return std::make_unique<TG15DaemonOutput>(ParseG15DaemonAddress(text.substr(9)), context);
    throw std::invalid_argument("unknown LCD output '" + std::string(text) + "' (" +
                                LcdOutputNames + ")");
}

} // namespace tavolir
