#pragma once
// Wakes waiters on demand. notify_one leaves a permit when nobody waits, so a wake that races
// ahead of the wait is not lost; notify_waiters wakes only those already waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

class Notifier {
 public:
  void notify_one();
  void notify_waiters();

  // Blocking wait; true when notified, false on time-out.
  bool wait_for(std::chrono::milliseconds timeout);

  // Coroutine wait; true when notified, false on time-out.
  boost::asio::awaitable<bool> async_wait_for(std::chrono::milliseconds timeout);

 private:
  // A one-slot concurrent channel is thread-safe to signal from any thread, unlike a timer. The
  // flag tells a notify_one wake (owed to somebody) from a notify_waiters one.
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

  // Shared with every pending async wait, whose frame may be destroyed unresumed when its
  // io_context is torn down, after this Notifier is gone.
  struct State {
    void notify_one_locked();

    std::mutex mutex;
    std::condition_variable cv;
    uint64_t generation = 0;  // bumped by every wake, so blocking waiters can tell theirs came
    std::size_t blocking_waiters = 0;
    uint64_t pending_one = 0;  // notify_one calls owed to blocking waiters
    bool permit = false;
    std::list<std::shared_ptr<Wake>> async_waiters;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace core
