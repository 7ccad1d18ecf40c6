#pragma once
// Waiting in tests: for a condition that other threads make true, and for a coroutine run on a
// runtime.
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"

namespace tavro_test {

// True once `done()` holds; false when it did not within `limit`. Polls every 10 ms.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `work` on the runtime and waits for its result.
template <typename T>
T await_on(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  std::promise<T> done;
  runtime.spawn([](boost::asio::awaitable<T> work, std::promise<T>& done) -> boost::asio::awaitable<void> {
    done.set_value(co_await std::move(work));
  }(std::move(work), done));
  return done.get_future().get();
}

// An awaitable that is ready at once with `value`: stand-ins for asynchronous sources.
template <typename T>
boost::asio::awaitable<T> ready(T value) {
  co_return value;
}

}  // namespace tavro_test
