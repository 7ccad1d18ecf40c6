#include "core/notifier.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace core {

namespace asio = boost::asio;

void Notifier::wake_async_locked(const std::shared_ptr<Wake>& wake) { (void)wake->try_send(boost::system::error_code{}); }

void Notifier::notify_one() {
  std::lock_guard lock(mutex_);
  if (!async_waiters_.empty()) {
    wake_async_locked(async_waiters_.front());
    async_waiters_.pop_front();
    return;
  }
  if (blocking_waiters_ > pending_one_) {
    ++pending_one_;
    cv_.notify_all();
    return;
  }
  permit_ = true;
}

void Notifier::notify_waiters() {
  std::lock_guard lock(mutex_);
  for (auto& wake : async_waiters_) wake_async_locked(wake);
  async_waiters_.clear();
  ++generation_;
  cv_.notify_all();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return true;
  }
  const uint64_t start = generation_;
  ++blocking_waiters_;
  bool woke = cv_.wait_for(lock, timeout, [&] { return generation_ != start || pending_one_ > 0; });
  --blocking_waiters_;
  if (woke && generation_ == start) --pending_one_;
  return woke;
}

asio::awaitable<bool> Notifier::async_wait_for(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(executor, 1);
  {
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return true;
    }
    async_waiters_.push_back(wake);
  }
  asio::steady_timer timer(executor, timeout);
  auto outcome = co_await (wake->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return true;
  std::lock_guard lock(mutex_);
  async_waiters_.remove(wake);
  // A wake that landed between the time-out and taking the lock still counts.
  co_return wake->try_receive([](boost::system::error_code) {});
}

}  // namespace core
