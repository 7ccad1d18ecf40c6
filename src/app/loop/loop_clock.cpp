#include "app/loop/loop_clock.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app {
namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  boost::asio::awaitable<void> wait_until(TimePoint at) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

}  // namespace

std::shared_ptr<LoopClock> steady_loop_clock() { return std::make_shared<SteadyLoopClock>(); }

}  // namespace app
