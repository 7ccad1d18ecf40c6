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
  // A one-slot concurrent channel is thread-safe to signal from any thread, unlike a timer.
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  void wake_async_locked(const std::shared_ptr<Wake>& wake);

  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;  // bumped by every wake, so blocking waiters can tell theirs came
  std::size_t blocking_waiters_ = 0;
  uint64_t pending_one_ = 0;  // notify_one calls owed to blocking waiters
  bool permit_ = false;
  std::list<std::shared_ptr<Wake>> async_waiters_;
};

}  // namespace core
