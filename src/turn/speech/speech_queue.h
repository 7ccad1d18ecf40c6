#pragma once
// The task speech queue: a task pipeline sends the sentences of its reply, one task speaking
// worker speaks them in order. Either end may leave first:
//  - the pipeline calls finish() when it has sent everything: the worker still speaks what is
//    queued, then ends;
//  - the worker calls close_receiving() when it stops: what is queued is dropped, and every
//    send from then on (including one waiting for room) fails at once, so a pipeline can never
//    hang on a worker that is gone.
// Safe to use from any thread; one receiver at a time.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/notifier.h"

namespace tts {

class TaskSpeechQueue {
 public:
  static constexpr std::size_t kCapacity = 16;

  explicit TaskSpeechQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Waits for room; false when the worker has left or finish() was called.
  boost::asio::awaitable<bool> send(std::string text);
  // No more texts will come.
  void finish();

  // The next text; nothing once finished and drained, or after close_receiving().
  boost::asio::awaitable<std::optional<std::string>> receive();
  // The worker leaves: drops the queued texts and refuses every later send. Returns how many
  // texts were dropped.
  std::size_t close_receiving();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<std::string> texts_;
  bool finished_ = false;
  bool receiver_gone_ = false;
  // notify_one leaves a permit when nobody waits yet, so no wake is lost between a check under
  // the mutex and the wait that follows it.
  core::Notifier has_text_;
  core::Notifier has_room_;
};

}  // namespace tts
