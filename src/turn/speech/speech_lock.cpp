#include "turn/speech/speech_lock.h"

#include <chrono>

namespace tts {

namespace {
// Waits end by a wake; the time-out only bounds a single round of the loop.
constexpr std::chrono::hours kWaitRound{1};
}  // namespace

std::optional<SpeechLock::Guard> SpeechLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(this);
}

boost::asio::awaitable<SpeechLock::Guard> SpeechLock::lock() {
  for (;;) {
    if (auto guard = try_lock()) co_return std::move(*guard);
    co_await released_.async_wait_for(kWaitRound);
  }
}

void SpeechLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

}  // namespace tts
