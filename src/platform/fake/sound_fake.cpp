/*
 * Records each requested event id under a lock and wakes waiters before any scripted failure is
 * returned, so failed plays also count for wait_for_count.
 */
#include "platform/fake/sound_fake.h"

namespace platform {

// The limit argument is not used.
core::Status FakeSoundPlayer::play_event(std::string_view event_id, std::chrono::milliseconds) {
  std::optional<std::string> fail_with;
  {
    std::lock_guard lock(mutex_);
    played_.emplace_back(event_id);
    fail_with = failure;
  }
  played_cv_.notify_all();
  if (fail_with) return core::fail(*fail_with);
  return {};
}

std::vector<std::string> FakeSoundPlayer::played() {
  std::lock_guard lock(mutex_);
  return played_;
}

bool FakeSoundPlayer::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return played_cv_.wait_for(lock, timeout, [&] { return played_.size() >= count; });
}

}  // namespace platform
