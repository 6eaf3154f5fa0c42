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
    // A timer that is restarted for every sample would set the kernel's timer
    // each time. Instead the period's deadline is kept here and the wait already
    // under way is left alone while it ends no later than the new deadline and
    // not before the next restart is likely to come (twice the time since the
    // last one): a restart then costs no system call. Only a wait about to end
    // is moved on to the deadline, so a timer restarted often neither sets the
    // kernel's timer for each restart nor wakes the thread before it is due; a
    // wait that ends early anyway only waits on to the deadline. Ticks come at
    // the same times.
    void Arm(std::uint32_t ms) override {
        const auto now = Clock::now();
        const auto sinceLast = now - FArmedAt;
        FArmedAt = now;
        FPeriod = std::chrono::milliseconds(ms);
        FDeadline = now + FPeriod;
        FArmed = true;
        if (FWaiting && FTimer.expiry() <= FDeadline && FTimer.expiry() - now >= 2 * sinceLast)
            return;
        ++*FGeneration;
        FTimer.expires_at(FDeadline);
        Wait();
    }
    // The wait under way, if any, ends unanswered.
    void Disarm() override { FArmed = false; }

  private:
    using Clock = std::chrono::steady_clock;

    void Wait() {
        // A generation number, shared with the handler so that it outlives the
        // timer, tells a stale completion (after a re-arm for a sooner deadline
        // or the timer's destruction) from the current wait's.
        std::uint64_t generation = *FGeneration;
        FWaiting = true;
        FTimer.async_wait(
            [this, generation, current = FGeneration](const boost::system::error_code& error) {
                if (error || generation != *current) return;
                FWaiting = false;
                if (!FArmed) return;
                const auto now = Clock::now();
                if (now < FDeadline) { // restarted since this wait began
                    FTimer.expires_at(FDeadline);
                    Wait();
                    return;
                }
                FDeadline += FPeriod;
                if (FDeadline < now) FDeadline = now + FPeriod;
                FTimer.expires_at(FDeadline);
                Wait();
                Fire();
            });
    }

    boost::asio::steady_timer FTimer;
    std::chrono::milliseconds FPeriod{1000};
    Clock::time_point FDeadline{};
    Clock::time_point FArmedAt{};
    bool FArmed = false;
    bool FWaiting = false;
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
