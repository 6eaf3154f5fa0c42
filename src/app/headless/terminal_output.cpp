/*
 * Draws the LCD and a status text under it on standard output, using escape sequences to paint
 * over the previous screen. A new frame, a new status and a terminal resize all end in Draw, which
 * builds the whole screen as one string from the last frame, the status and the page's key legend.
 * The terminal width is asked for again at each drawing, and text is wrapped to it.
 */
#include "app/headless/terminal_output.hpp"

#include "app/headless/terminal_lcd.hpp"
#include "engine/tavolir.hpp"

#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavolir {

namespace {

constexpr std::string_view Separator = "  |  ";

// Gives 0 when the size cannot be read, which the callers take as a width unknown.
int TerminalColumns() {
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace

std::string TerminalLegend(std::int32_t page) {
    // Each within 79 columns, so that a terminal of 80 shows it whole.
    switch (page) {
    case 2:
        return "airfield page: A back, C failures, n/p airfield, space last, s first";
    case 3:
        return "failure page: A back, B airfields";
    default:
        return "A units, B airfields, C failures, D time, n/p target, space fuel, s AF/BE";
    }
}

// Breaks the status at separators only, putting as many parts on a line as fit. "abc  |  def" has
// 11 characters: 12 columns keep it on one line, 11 columns give two lines without the separator.
// A single part wider than the line is cut.
std::string FitStatus(const std::string& status, int columns) {
    if (columns <= 0) return status + "\n";
    const auto width = static_cast<std::size_t>(columns - 1); // never touch the last column
    std::string out;
    std::string line;
    std::size_t start = 0;
    while (start <= status.size()) {
        std::size_t end = status.find(Separator, start);
        std::string part = status.substr(start, end == std::string::npos ? end : end - start);
        // One past the end stops the loop after the last part; an empty status still runs once and
        // yields a blank line.
        start = end == std::string::npos ? status.size() + 1 : end + Separator.size();
        if (!line.empty() && line.size() + Separator.size() + part.size() <= width) {
            line += std::string(Separator) + part;
            continue;
        }
        if (!line.empty()) out += line + "\n";
        line = part.substr(0, width);
    }
    return out + line + "\n";
}

std::string TerminalScreen(const TLcdFrame& frame, const std::string& status, int columns,
                           std::optional<TTerminalView> forced) {
    const bool braille = ChooseTerminalView(columns, forced) == TTerminalView::Braille;
    const int needed = braille ? BrailleColumns : HalfBlockColumns;
    // An unknown width counts as wide enough. When the picture does not fit, a notice takes its
    // place, as wrapped rows would garble it.
    const bool fits = columns <= 0 || columns >= needed;
    std::string lines;
    if (!fits)
        lines = FitStatus(
            std::string(braille ? "The LCD" : "The LCD in half blocks") + " needs " +
                std::to_string(needed) + " columns (the terminal has " + std::to_string(columns) +
                ")" +
                (braille ? "" : "  |  terminal:braille needs " + std::to_string(BrailleColumns)),
            columns);
    lines += FitStatus(status, columns);
    // The replacement is four characters long, so the step of 4 lands behind its newline instead
    // of finding it again forever.
    for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += 4)
        lines.replace(at, 1, "\x1b[K\n"); // clear what a longer line left
    std::string lcd;
    if (fits) lcd = braille ? FrameToBraille(frame) : FrameToHalfBlocks(frame);
    return "\x1b[H" + lcd + lines + "\x1b[J";
}

TTerminalOutput::TTerminalOutput(THeadlessContext& context, std::optional<TTerminalView> forced)
    : FForced(forced), FResized(context.Io) {}

TTerminalOutput::~TTerminalOutput() {
    // Without Start the cursor was never hidden, so nothing is printed.
    if (!FStarted) return;
    std::fputs("\x1b[?25h\n", stdout);
    std::fflush(stdout);
}

void TTerminalOutput::Start() {
    std::fputs("\x1b[2J\x1b[?25l", stdout);
    FStarted = true;
    boost::system::error_code ignored;
    FResized.add(SIGWINCH, ignored);
    WaitForResize();
}

void TTerminalOutput::WaitForResize() {
    // A wait serves one signal, so the handler arms the next; it leaves at once on an error, such
    // as a cancelled wait.
    FResized.async_wait([this](const boost::system::error_code& ec, int) {
        if (ec) return;
        // A narrower terminal wraps what was drawn: start from a clean screen.
        std::fputs("\x1b[2J", stdout);
        Draw();
        WaitForResize();
    });
}

void TTerminalOutput::Started(const std::string& status) {
    FStatus = status;
    Draw();
}

void TTerminalOutput::Frame(const TLcdFrame& frame) {
    FLast = frame;
    if (FEngine) FPage = FEngine->CurrentPage;
    Draw();
}

void TTerminalOutput::Draw() {
    // A status that comes before the first frame is just kept, and shows with that frame.
    if (!FLast) return;
    const std::string status = FStatus.empty()
                                   ? TerminalLegend(FPage)
                                   : FStatus + std::string(Separator) + TerminalLegend(FPage);
    const std::string screen = TerminalScreen(*FLast, status, TerminalColumns(), FForced);
    std::fwrite(screen.data(), 1, screen.size(), stdout);
    std::fflush(stdout);
}

} // namespace tavolir
