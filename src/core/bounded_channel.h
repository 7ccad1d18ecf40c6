#pragma once
// A bounded multi-producer channel: senders wait (or fail fast with try_send) when it is full,
// the receiver awaits items. Closing refuses new items and ends waiting receives; with Boost
// 1.81 it also drops items still queued and leaves blocked senders waiting, so close a channel
// only once nobody sends any more.
#include <future>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

template <typename T>
class BoundedChannel {
 public:
  BoundedChannel(boost::asio::any_io_executor executor, std::size_t capacity) : channel_(executor, capacity) {}

  // False when the channel is full or closed.
  [[nodiscard]] bool try_send(T value) { return channel_.try_send(boost::system::error_code{}, std::move(value)); }

  // Waits for room; false when the channel was closed.
  boost::asio::awaitable<bool> send(T value) {
    auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(value),
                                             boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }

  // For dedicated threads outside the runtime; false when the channel was closed. The wait's
  // completion runs on the system executor, so a stopped runtime cannot strand the sender.
  bool send_blocking(T value) {
    // A refused try_send leaves `value` untouched: the channel moves from it only on success.
    if (channel_.try_send(boost::system::error_code{}, std::move(value))) return true;
    std::promise<bool> done;
    auto sent = done.get_future();
    channel_.async_send(boost::system::error_code{}, std::move(value),
                        boost::asio::bind_executor(boost::asio::system_executor(),
                                                   [&done](boost::system::error_code ec) { done.set_value(!ec); }));
    return sent.get();
  }

  // The next item, or nothing once the channel is closed and drained.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto [ec, value] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

  // An item if one is ready now.
  std::optional<T> try_receive() {
    std::optional<T> out;
    channel_.try_receive([&](boost::system::error_code ec, T value) {
      if (!ec) out = std::move(value);
    });
    return out;
  }

  void close() { channel_.close(); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel_;
};

}  // namespace core
