// The turn's event sounds must never hold up the caller (the Ctrl+G handler plays them).
#include "turn/speech/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/sound_fake.h"
#include "support/log_capture.h"
#include "turn/speech/log.h"

namespace {

using namespace std::chrono_literals;

// Keeps every sound "playing" until the test lets it end.
class HeldSoundPlayer final : public platform::SoundPlayer {
 public:
  core::Status play_event(std::string_view event_id, std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    started_.emplace_back(event_id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return {};
  }
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return started_.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  bool released_ = false;
};

TEST(PlaySound, ReturnsWhileTheSoundStillPlaysAndUsesTheThemeEvents) {
  auto player = std::make_shared<HeldSoundPlayer>();
  tts::play_sound(player, "Tink");
  tts::play_sound(player, "Pop");
  tts::play_sound(player, "bell");
  // Both calls came back although no sound has finished; each plays on its own thread.
  ASSERT_TRUE(player->wait_started(3));
  player->release();
  auto started = player->started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"audio-volume-change", "bell", "dialog-information"}));
}

TEST(PlaySound, AFailingSoundIsIgnored) {
  tavro_test::LogCapture log(tts::kLogTarget);
  auto player = std::make_shared<platform::FakeSoundPlayer>();
  player->failure = "no sound server";
  tts::play_sound(player, "Tink");
  tts::play_sound(nullptr, "Tink");
  ASSERT_TRUE(player->wait_for_count(1, 60s));
  EXPECT_EQ(player->played(), std::vector<std::string>{"audio-volume-change"});
  // The sound's thread logs the failure after playing returns; the test process must not end
  // (and take the loggers with it) while that thread is still writing.
  const std::string line = "debug Sound audio-volume-change not played: no sound server";
  for (int i = 0; i < 600 && !log.contains(line); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains(line));
  std::this_thread::sleep_for(50ms);
}

}  // namespace
