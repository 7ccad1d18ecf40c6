#pragma once
// Bounding an awaited job that cannot be cancelled (a blocking-pool job, a child process): the
// caller stops waiting at the deadline and moves on, while the job finishes on its own and its
// result is dropped.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/notifier.h"

namespace core {

namespace detail {

template <typename T>
struct TimeoutSlot {
  std::mutex mutex;
  std::optional<T> value;
  Notifier done;
};

template <typename T>
boost::asio::awaitable<void> fill_slot(boost::asio::awaitable<T> job, std::shared_ptr<TimeoutSlot<T>> slot) {
  T value = co_await std::move(job);
  {
    std::lock_guard lock(slot->mutex);
    slot->value.emplace(std::move(value));
  }
  slot->done.notify_one();
}

}  // namespace detail

// The job's result, or nothing when it did not finish within `limit`.
template <typename T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> job, std::chrono::milliseconds limit) {
  auto slot = std::make_shared<detail::TimeoutSlot<T>>();
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, detail::fill_slot(std::move(job), slot), boost::asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->value) co_return std::move(slot->value);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) co_return std::nullopt;
    co_await slot->done.async_wait_for(left);
  }
}

}  // namespace core
