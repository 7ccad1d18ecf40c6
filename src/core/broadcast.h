#pragma once
// A bounded broadcast channel: every receiver sees every item sent after it subscribed. The
// sender never waits; a receiver that falls more than `capacity` items behind loses the oldest
// ones and is told how many it missed before it gets the next item.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

namespace core {

struct Lagged {
  uint64_t missed = 0;
};
struct Closed {};
struct TimedOut {};

template <typename T>
using BroadcastItem = std::variant<T, Lagged, Closed, TimedOut>;

namespace detail {
template <typename T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  uint64_t head_seq = 0;  // sequence number of items.front()
  uint64_t next_seq = 0;  // sequence number the next send gets
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
};
}  // namespace detail

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->closed = true;
      state_->ready.notify_all();
    }
  }

  // Returns how many receivers the item was offered to; with none it is dropped.
  std::size_t send(T item) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->receivers == 0) return 0;
    state_->items.push_back(std::move(item));
    ++state_->next_seq;
    if (state_->items.size() > state_->capacity) {
      state_->items.pop_front();
      ++state_->head_seq;
    }
    state_->ready.notify_all();
    return state_->receivers;
  }

  [[nodiscard]] BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->ready.notify_all();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The next item, Lagged when items were lost, Closed once every sender is gone and the
  // backlog is drained, TimedOut when nothing came within `timeout`.
  BroadcastItem<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    bool woke = state_->ready.wait_for(lock, timeout, [&] { return next_ < state_->next_seq || state_->closed; });
    if (!woke) return TimedOut{};
    return take_locked();
  }

  BroadcastItem<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (next_ >= state_->next_seq && !state_->closed) return TimedOut{};
    return take_locked();
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    next_ = state_->next_seq;
  }

  BroadcastItem<T> take_locked() {
    if (next_ < state_->head_seq) {
      uint64_t missed = state_->head_seq - next_;
      next_ = state_->head_seq;
      return Lagged{missed};
    }
    if (next_ >= state_->next_seq) return Closed{};
    T item = state_->items[static_cast<std::size_t>(next_ - state_->head_seq)];
    ++next_;
    return item;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  uint64_t next_ = 0;
};

}  // namespace core
