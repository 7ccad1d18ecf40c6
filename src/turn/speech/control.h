#pragma once
// What every utterance, task speaking worker and silencer shares: one per application, handed
// around as a shared pointer, safe to use from any thread without the application lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/notifier.h"
#include "turn/speech/engine.h"
#include "turn/speech/speech_lock.h"

namespace tts {

// A stop or cancel mark shared between whoever raises it and the worker that heeds it.
using Flag = std::shared_ptr<std::atomic<bool>>;

class TaskWorkerCleanup;

// The stop flags of the running task speaking workers, so one silence reaches all of them.
class TaskWorkerRegistry {
 public:
  // Lists a worker's stop flag until the returned guard is destroyed.
  [[nodiscard]] TaskWorkerCleanup add(Flag stop);
  // Raises every listed flag; returns how many were listed.
  std::size_t raise_all();
  [[nodiscard]] std::size_t size() const;

 private:
  friend class TaskWorkerCleanup;
  struct State {
    mutable std::mutex mutex;  // a leaf lock: nothing else is taken while it is held
    std::vector<Flag> flags;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Owned by a running task worker: when it goes (the worker ended, failed or was cancelled) it
// removes its own flag from the registry, matched by identity, keeping the others in order.
class TaskWorkerCleanup {
 public:
  TaskWorkerCleanup(TaskWorkerCleanup&& other) noexcept = default;
  TaskWorkerCleanup& operator=(TaskWorkerCleanup&&) = delete;
  TaskWorkerCleanup(const TaskWorkerCleanup&) = delete;
  ~TaskWorkerCleanup();

 private:
  friend class TaskWorkerRegistry;
  TaskWorkerCleanup(std::shared_ptr<TaskWorkerRegistry::State> state, Flag flag)
      : state_(std::move(state)), flag_(std::move(flag)) {}
  std::shared_ptr<TaskWorkerRegistry::State> state_;
  Flag flag_;
};

struct SpeechControl {
  explicit SpeechControl(TtsEngine::Settings settings = TtsEngine::default_settings()) : engine(std::move(settings)) {}
  SpeechControl(const SpeechControl&) = delete;
  SpeechControl& operator=(const SpeechControl&) = delete;

  TtsEngine engine;
  // Wakes every waiting utterance.
  core::Notifier notifier;
  // Bumped by every silence: an utterance started before the bump must not go on speaking.
  std::atomic<std::uint64_t> generation{0};
  // Held by a task speaking worker while it speaks one text; speak() does not take it.
  SpeechLock speech_lock;
  TaskWorkerRegistry workers;
};

// Stops all speech at once: raises every task worker's stop flag, bumps the generation, asks
// every speech process we started to end and wakes every waiting utterance; logs
// "Silenced {n} tts task(s)" when there were workers. Never waits for anything; any thread.
void silence_all_tts(SpeechControl& speech);

}  // namespace tts
