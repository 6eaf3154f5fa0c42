// A frame sink that hands each frame to a function, for tests.
#pragma once

#include "lcd/device/frame.hpp"

#include <functional>
#include <utility>

namespace tavolir::test {

class TFrameSinkFunction : public IFrameSink {
  public:
    explicit TFrameSinkFunction(std::function<void(const TLcdFrame&)> onFrame)
        : FOnFrame(std::move(onFrame)) {}
    void Frame(const TLcdFrame& frame) override { FOnFrame(frame); }

  private:
    std::function<void(const TLcdFrame&)> FOnFrame;
};

} // namespace tavolir::test
