// --keys-from PATH: key names, one per line (see ParseKeyName), played one
// after the other. A regular file is read as it is replayed and ends at its
// end; a FIFO waits for further writers until the program ends.
#pragma once

#include "app/headless/key_source.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tavolir {

// Whatever is written to PATH is taken in at a person's pace and said in
// bounded, printable form: a line longer than any key name is cut (the rest
// dropped, said once), an unknown name is shown cut and escaped, and after it
// only the count of further ones, at most every ten seconds. Anyone who can
// write the FIFO can then neither grow the program's memory, nor fill its
// standard error, nor send the terminal escapes.
class TKeyLines : public IKeySource {
  public:
    using TReport = std::function<void(const std::string&)>;
    // Opens PATH; throws std::runtime_error naming it. Reports go to standard
    // error unless Report is given.
    TKeyLines(const std::string& path, THeadlessContext& context, TReport Report = nullptr);
    ~TKeyLines() override;
    TKeyLines(const TKeyLines&) = delete;
    TKeyLines& operator=(const TKeyLines&) = delete;

    void Start() override;

    // The longest line kept; more is dropped.
    static constexpr std::size_t MaxLine = 64;

  private:
    // Plays the next whole line, or reads on when there is none.
    void PlayNext();
    void ReadMore();
    void Received(std::size_t count);
    void Failed(int error);
    // A line that is no key name: said (or counted), then a short pause.
    void Unknown(const std::string& line);
    void UnknownCountDue();
    void SayUnknownCount();
    void PauseThen(void (TKeyLines::*next)());

    std::string FPath;
    THeadlessContext& FContext;
    TReport FReport;
    int FFd = -1;
    // Our own write end of a FIFO: writers may come and go without the read
    // end ever seeing the end of the data.
    int FWriter = -1;
    // Terminals, FIFOs and devices; a regular file is read directly, as
    // its reads never wait.
    std::optional<boost::asio::posix::stream_descriptor> FStream;
    bool FEnded = false;
    std::string FPending;
    // Bytes of the line still open at the end of FPending; at MaxLine the
    // rest of that line is dropped.
    std::size_t FOpenLine = 0;
    bool FOverlongSaid = false;
    // After an unknown name is shown, further ones are only counted until the
    // timer is due.
    boost::asio::steady_timer FUnknownTimer;
    bool FUnknownShown = false;
    std::size_t FUnknownUnshown = 0;
    // Spaces out what is no key.
    boost::asio::steady_timer FPause;
    char FBuffer[512];
};

} // namespace tavolir
