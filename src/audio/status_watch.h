#pragma once
// A latest-value channel: one sender, any number of receivers. A receiver sees the newest value
// and can wait for the next change; values sent faster than it wakes are coalesced. When the
// sender goes, the channel closes and waiting receivers wake. Waits come in a blocking and a
// coroutine form, so a dedicated thread and a command handler can follow the same value.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace audio {

template <typename T>
class StatusWatch {
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    std::condition_variable changed;
    T value;
    uint64_t version = 0;
    bool closed = false;
    std::list<std::shared_ptr<Wake>> async_waiters;

    void wake_all_locked() {
      for (auto& wake : async_waiters) (void)wake->try_send(boost::system::error_code{});
      async_waiters.clear();
      changed.notify_all();
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->wake_all_locked();
    }

    void send(T value) {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      state_->wake_all_locked();
    }

    [[nodiscard]] T current() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    [[nodiscard]] T current() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }

    // The newest value, which then counts as seen.
    [[nodiscard]] T take() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }

    // Waits until a value newer than the last one taken arrives (true) or the channel closed
    // without one (false).
    bool wait_changed() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->version != seen_ || state_->closed; });
      return state_->version != seen_;
    }

    boost::asio::awaitable<bool> async_changed() {
      auto executor = co_await boost::asio::this_coro::executor;
      for (;;) {
        auto wake = std::make_shared<Wake>(executor, 1);
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) co_return true;
          if (state_->closed) co_return false;
          state_->async_waiters.push_back(wake);
        }
        // However the wait ends, the wake must not stay listed.
        struct Unlist {
          std::shared_ptr<State> state;
          std::shared_ptr<Wake> wake;
          ~Unlist() {
            std::lock_guard lock(state->mutex);
            state->async_waiters.remove(wake);
          }
        } unlist{state_, wake};
        (void)co_await wake->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      }
    }

   private:
    std::shared_ptr<State> state_;
    uint64_t seen_ = 0;
  };

  [[nodiscard]] static std::pair<Sender, Receiver> create(T initial) {
    auto state = std::make_shared<State>(std::move(initial));
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace audio
