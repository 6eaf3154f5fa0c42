// Where tavolir-sim's samples come from: the demo flight or a file of recorded samples.
#pragma once

#include "demo_flight.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace tavolir {

class TSampleSource {
  public:
    virtual ~TSampleSource() = default;
    // The next sample's text; nothing when the source has ended.
    virtual std::optional<std::string> Next() = 0;
};

// The demo flight; its clock is the number of samples taken divided by the rate.
class TDemoSource : public TSampleSource {
  public:
    explicit TDemoSource(double rate) : FRate(rate) {}
    std::optional<std::string> Next() override { return FFlight.Sample(FIndex++, FRate); }

  private:
    TDemoFlight FFlight;
    double FRate;
    std::uint64_t FIndex = 0;
};

// A file of samples, one per line: every line that is not blank is sent as it
// stands (a line ending "\r\n" loses the "\r"). Read as it goes, so a long
// recording costs no memory.
class TReplaySource : public TSampleSource {
  public:
    // Throws std::runtime_error naming the file when it cannot be read or holds
    // no line to send (read up to its first such line, so a pipe waits for it).
    TReplaySource(const std::string& path, bool loop);
    std::optional<std::string> Next() override;

  private:
    std::string FPath;
    std::ifstream FFile;
    bool FLoop;
    bool FSentThisPass = false;
    // The first line, read when opening.
    std::optional<std::string> FFirst;
};

} // namespace tavolir
