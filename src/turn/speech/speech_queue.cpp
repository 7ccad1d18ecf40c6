#include "turn/speech/speech_queue.h"

#include <chrono>

namespace tts {

namespace {
// Waits end by a wake; the time-out only bounds a single round of the loop.
constexpr std::chrono::hours kWaitRound{1};
}  // namespace

boost::asio::awaitable<bool> TaskSpeechQueue::send(std::string text) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (receiver_gone_ || finished_) {
        lock.unlock();
        // Several senders may be waiting for room: pass the wake on to the next one.
        has_room_.notify_one();
        co_return false;
      }
      if (texts_.size() < capacity_) {
        texts_.push_back(std::move(text));
        lock.unlock();
        has_text_.notify_one();
        co_return true;
      }
    }
    co_await has_room_.async_wait_for(kWaitRound);
  }
}

void TaskSpeechQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  has_text_.notify_one();
  has_room_.notify_one();
}

boost::asio::awaitable<std::optional<std::string>> TaskSpeechQueue::receive() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (receiver_gone_) co_return std::nullopt;
      if (!texts_.empty()) {
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        lock.unlock();
        has_room_.notify_one();
        co_return text;
      }
      if (finished_) co_return std::nullopt;
    }
    co_await has_text_.async_wait_for(kWaitRound);
  }
}

std::size_t TaskSpeechQueue::close_receiving() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped = texts_.size();
    texts_.clear();
  }
  has_room_.notify_waiters();
  has_room_.notify_one();
  return dropped;
}

}  // namespace tts
