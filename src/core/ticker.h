#pragma once
// A fixed-period tick for coroutine loops: the first tick is immediate, and ticks missed while
// the loop was busy are skipped, not made up, so a slow step never causes a burst.
#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  Ticker(boost::asio::any_io_executor executor, Clock::duration period)
      : timer_(std::move(executor)), period_(period), next_(Clock::now()) {}

  boost::asio::awaitable<void> tick() {
    const auto now = Clock::now();
    if (next_ < now) next_ += ((now - next_) / period_) * period_;
    timer_.expires_at(next_);
    co_await timer_.async_wait(boost::asio::use_awaitable);
    next_ += period_;
  }

 private:
  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace core
