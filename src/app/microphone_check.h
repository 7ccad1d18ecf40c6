#pragma once
// The microphone probe costs a few hundred milliseconds (PortAudio starts up and enumerates every
// device), while the setup page asks every second and a half and several callers may ask at
// once. One probe therefore answers everyone who asks while it runs and for a short while after,
// and its answer can be read without waiting by callers that must not wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/permissions.h"

namespace app {

class MicrophoneCheck {
 public:
  using Clock = std::chrono::steady_clock;
  // A microphone plugged in shows within about this long plus one probe.
  static constexpr std::chrono::milliseconds kReuseFor{2000};

  explicit MicrophoneCheck(platform::MicrophoneProbe probe, std::chrono::milliseconds reuse_for = kReuseFor);
  MicrophoneCheck(const MicrophoneCheck&) = delete;
  MicrophoneCheck& operator=(const MicrophoneCheck&) = delete;

  // An answer no older than `reuse_for` (counted from the start of its probe), or the answer of
  // the probe running now; runs the probe when there is neither. Blocks while probing: never call
  // it on the main thread or a runtime thread. A probe that throws counts as no microphone.
  [[nodiscard]] bool fresh();

  // The last probe's answer without waiting; nothing before the first probe has ended.
  [[nodiscard]] std::optional<bool> last() const;

 private:
  const platform::MicrophoneProbe probe_;
  const std::chrono::milliseconds reuse_for_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool probing_ = false;
  std::uint64_t probes_ended_ = 0;  // lets a waiter tell that the probe it joined has ended
  std::optional<bool> last_;
  Clock::time_point last_started_;
};

}  // namespace app
