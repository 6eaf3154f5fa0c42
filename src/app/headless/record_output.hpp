// --lcd record:PATH: every uploaded frame appended to a file as the library
// receives it (6,880 bytes, one per pixel, 0 unlit and 128 lit).
#pragma once

#include "app/headless/lcd_output.hpp"

#include <functional>
#include <set>
#include <string>
#include <sys/types.h>

namespace tavolir {

// A frame goes to the file whole or not at all: one write per frame, and a
// write cut short (a full disk) is cut back off the file. The first error of
// each kind is reported once; recording goes on with the next frame that can be
// written. A FIFO whose reader has gone ends the recording, with a message.
class TRecordOutput : public ILcdOutput {
  public:
    using TReport = std::function<void(const std::string&)>;
    // Opens PATH for appending; throws std::runtime_error naming it. Reports
    // go to standard error unless Report is given.
    explicit TRecordOutput(const std::string& path, TReport Report = nullptr);
    ~TRecordOutput() override;
    TRecordOutput(const TRecordOutput&) = delete;
    TRecordOutput& operator=(const TRecordOutput&) = delete;

    void Frame(const TLcdFrame& frame) override;
    // False once the recording has ended (the FIFO's reader went away).
    bool Recording() const { return FFile >= 0; }

  private:
    void Report(int error, const std::string& what);

    std::string FPath;
    TReport FReport;
    int FFile = -1;
    // Where the last whole frame ends in a regular file, so that a short write
    // can be taken back; -1 for anything else (FIFO, device).
    off_t FWholeEnd = -1;
    std::set<int> FReported;
};

} // namespace tavolir
