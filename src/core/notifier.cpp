#include "core/notifier.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace core {

namespace asio = boost::asio;

void Notifier::notify_one() {
  std::lock_guard lock(state_->mutex);
  state_->notify_one_locked();
}

void Notifier::State::notify_one_locked() {
  if (!async_waiters.empty()) {
    (void)async_waiters.front()->try_send(boost::system::error_code{}, true);
    async_waiters.pop_front();
    return;
  }
  if (blocking_waiters > pending_one) {
    ++pending_one;
    cv.notify_all();
    return;
  }
  permit = true;
}

void Notifier::notify_waiters() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (auto& wake : s.async_waiters) (void)wake->try_send(boost::system::error_code{}, false);
  s.async_waiters.clear();
  ++s.generation;
  s.cv.notify_all();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.permit) {
    s.permit = false;
    return true;
  }
  const uint64_t start = s.generation;
  ++s.blocking_waiters;
  bool woke = s.cv.wait_for(lock, timeout, [&] { return s.generation != start || s.pending_one > 0; });
  --s.blocking_waiters;
  if (woke && s.generation == start) --s.pending_one;
  return woke;
}

asio::awaitable<bool> Notifier::async_wait_for(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(executor, 1);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->permit) {
      state_->permit = false;
      co_return true;
    }
    state_->async_waiters.push_back(wake);
  }
  // However the wait ends (woken, timed out, cancelled, thrown out of or destroyed unresumed),
  // a wake left listed would take the next notify_one to nobody, and a notify_one that landed
  // here but was not taken belongs to the next waiter.
  struct Unregister {
    std::shared_ptr<State> state;
    std::shared_ptr<Wake> wake;
    ~Unregister() {
      std::lock_guard lock(state->mutex);
      state->async_waiters.remove(wake);
      bool owed = false;
      (void)wake->try_receive([&](boost::system::error_code, bool one) { owed = one; });
      if (owed) state->notify_one_locked();
    }
  } unregister{state_, wake};

  asio::steady_timer timer(executor, timeout);
  auto outcome = co_await (wake->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return !std::get<0>(std::get<0>(outcome));
  if (std::get<0>(std::get<1>(outcome))) co_return false;  // cancelled: nobody sees the result
  // Timed out; a wake that landed before we could unregister still counts.
  std::lock_guard lock(state_->mutex);
  state_->async_waiters.remove(wake);
  co_return wake->try_receive([](boost::system::error_code, bool) {});
}

}  // namespace core
