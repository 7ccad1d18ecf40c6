#pragma once
// Pauses the work that watches the screen while the machine sleeps and for a while after it
// wakes (displays come back in stages): the shared pause flag is set before sleep and cleared
// after the resume delay. Background capture, the capture session and the knowledge loop skip
// their ticks while it is set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/result.h"
#include "platform/sleep_signals.h"

namespace context::sleep_wake {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::milliseconds kResumeDelay{5000};

struct ListenerOptions {
  platform::SleepSignalOptions bus{};  // the system bus unless a test names another
  std::chrono::milliseconds resume_delay = kResumeDelay;
};

// What the sleep and wake signals act on: the flag, the delay and the pending resumes.
class Pauser {
 public:
  Pauser(PauseFlag paused, std::chrono::milliseconds resume_delay);
  ~Pauser();  // pending resumes are dropped (their threads stopped and joined)
  Pauser(const Pauser&) = delete;
  Pauser& operator=(const Pauser&) = delete;

  // Sets the flag at once.
  void on_sleep();
  // Clears the flag after the resume delay, on a short-lived thread of its own, unless the
  // machine went to sleep again meanwhile: that sleep's own wake clears it later.
  void on_wake();

  struct Resumes;

 private:
  PauseFlag paused_;
  std::chrono::milliseconds resume_delay_;
  std::atomic<std::uint64_t> sleeps_{0};
  std::unique_ptr<Resumes> resumes_;  // last: its threads use the members above
};

// The running listener. Dropping it stops the listener's loop, joins its thread and drops any
// pending resume.
class SleepWakeHandle {
 public:
  SleepWakeHandle(std::unique_ptr<Pauser> pauser, std::unique_ptr<platform::SleepSignalWatch> watch);
  SleepWakeHandle(SleepWakeHandle&&) noexcept;
  SleepWakeHandle& operator=(SleepWakeHandle&&) noexcept;
  ~SleepWakeHandle();

 private:
  std::unique_ptr<Pauser> pauser_;
  std::unique_ptr<platform::SleepSignalWatch> watch_;  // destroyed first: no signal reaches a gone pauser
};

// Starts listening on the thread "tavro-sleep-wake". Fails (with the reason) when the thread
// cannot start or the bus cannot be reached; the app then runs without pausing.
[[nodiscard]] core::Result<SleepWakeHandle> start_sleep_wake_listener(PauseFlag paused, ListenerOptions options = {});

}  // namespace context::sleep_wake
