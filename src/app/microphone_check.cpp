/*
 * Shares one probe among callers that ask at the same time. The mutex guards the shared state but
 * is released while the probe runs. A count of ended probes lets each waiter wake for the probe it
 * joined.
 */
#include "app/microphone_check.h"

#include "core/log.h"

namespace app {

MicrophoneCheck::MicrophoneCheck(platform::MicrophoneProbe probe, std::chrono::milliseconds reuse_for)
    : probe_(std::move(probe)), reuse_for_(reuse_for) {}

bool MicrophoneCheck::fresh() {
  std::unique_lock lock(mutex_);
  const auto asked = Clock::now();
  if (probing_) {
    const std::uint64_t joined = probes_ended_;
    // Waits for the count to move rather than for probing_ to clear, so a probe started just
    // afterwards cannot keep this caller waiting.
    ended_.wait(lock, [&] { return probes_ended_ != joined; });
    return *last_;
  }
  if (last_ && asked - last_started_ < reuse_for_) return *last_;

  probing_ = true;
  last_started_ = asked;
  lock.unlock();
  bool present = false;
  try {
    present = probe_();
  } catch (const std::exception& e) {
    core::log::logger(core::log::target::audio).warn("Microphone check failed: {}", e.what());
  } catch (...) {
    core::log::logger(core::log::target::audio).warn("Microphone check failed");
  }
  lock.lock();
  last_ = present;
  probing_ = false;
  ++probes_ended_;
  ended_.notify_all();
  return present;
}

std::optional<bool> MicrophoneCheck::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace app
