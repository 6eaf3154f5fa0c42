// The user-interface thread on Linux: one Boost.Asio io_context run on the main
// thread; timers are steady_timers on it and Post is asio::post.
#pragma once

#include "ground/timer.hpp"

#include <boost/asio/io_context.hpp>

namespace tavolir {

class TAsioUiThread : public IUiThread {
  public:
    explicit TAsioUiThread(boost::asio::io_context& io) : FIo(io) {}
    std::unique_ptr<TTimer> CreateTimer() override;
    void Post(std::function<void()> work) override;
    boost::asio::io_context& Io() { return FIo; }

  private:
    boost::asio::io_context& FIo;
};

} // namespace tavolir
