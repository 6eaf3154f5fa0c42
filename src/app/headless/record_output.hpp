// --lcd record:PATH: every uploaded frame appended to a file as the library
// receives it (6,880 bytes, one per pixel, 0 unlit and 128 lit).
#pragma once

#include "app/headless/lcd_output.hpp"

#include <cstdio>
#include <string>

namespace tavolir {

class TRecordOutput : public ILcdOutput {
  public:
    // Opens PATH for appending; throws std::runtime_error naming it.
    explicit TRecordOutput(const std::string& path);
    ~TRecordOutput() override;
    TRecordOutput(const TRecordOutput&) = delete;
    TRecordOutput& operator=(const TRecordOutput&) = delete;

    void Frame(const TLcdFrame& frame) override;

  private:
    std::FILE* FFile;
};

} // namespace tavolir
