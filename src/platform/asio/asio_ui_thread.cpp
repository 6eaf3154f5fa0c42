#include "platform/asio/asio_ui_thread.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace tavolir {

namespace {

class TAsioTimer : public TTimer {
  public:
    explicit TAsioTimer(boost::asio::io_context& io) : FTimer(io) {}
    ~TAsioTimer() override { ++*FGeneration; }

  protected:
    void Arm(std::uint32_t ms) override {
        FPeriod = std::chrono::milliseconds(ms);
        ++*FGeneration;
        FTimer.expires_after(FPeriod);
        Wait();
    }
    void Disarm() override {
        ++*FGeneration;
        FTimer.cancel();
    }

  private:
    void Wait() {
        // A generation number, shared with the handler so that it outlives the
        // timer, tells a stale completion (after a restart, a cancel or the
        // timer's destruction) from the current period's.
        std::uint64_t generation = *FGeneration;
        FTimer.async_wait(
            [this, generation, current = FGeneration](const boost::system::error_code& error) {
                if (error || generation != *current) return;
                FTimer.expires_at(FTimer.expiry() + FPeriod);
                auto now = std::chrono::steady_clock::now();
                if (FTimer.expiry() < now) FTimer.expires_at(now + FPeriod);
                Wait();
                Fire();
            });
    }

    boost::asio::steady_timer FTimer;
    std::chrono::milliseconds FPeriod{1000};
    std::shared_ptr<std::uint64_t> FGeneration = std::make_shared<std::uint64_t>(0);
};

} // namespace

std::unique_ptr<TTimer> TAsioUiThread::CreateTimer() {
    return std::make_unique<TAsioTimer>(FIo);
}

void TAsioUiThread::Post(std::function<void()> work) {
    boost::asio::post(FIo, std::move(work));
}

} // namespace tavolir
