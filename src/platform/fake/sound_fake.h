#pragma once
// A sound player for tests: remembers which event sounds were asked for, in order, and lets a
// test wait until a given number has been played from other threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace platform {

class FakeSoundPlayer final : public SoundPlayer {
 public:
  core::Status play_event(std::string_view event_id, std::chrono::milliseconds limit) override;

  // Every event id played so far, in order.
  [[nodiscard]] std::vector<std::string> played();
  // Waits until at least `count` sounds were played; false on time-out.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout);

  // When set, every play fails with this message (after being recorded).
  std::optional<std::string> failure;

 private:
  std::mutex mutex_;
  std::condition_variable played_cv_;
  std::vector<std::string> played_;
};

}  // namespace platform
