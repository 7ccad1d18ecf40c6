#include "turn/speech/control.h"

#include <algorithm>

#include "core/log.h"
#include "turn/speech/log.h"

namespace tts {

TaskWorkerCleanup TaskWorkerRegistry::add(Flag stop) {
  {
    std::lock_guard lock(state_->mutex);
    state_->flags.push_back(stop);
  }
  return TaskWorkerCleanup(state_, std::move(stop));
}

std::size_t TaskWorkerRegistry::raise_all() {
  std::lock_guard lock(state_->mutex);
  for (const auto& flag : state_->flags) flag->store(true);
  return state_->flags.size();
}

std::size_t TaskWorkerRegistry::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->flags.size();
}

TaskWorkerCleanup::~TaskWorkerCleanup() {
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->flags, [&](const Flag& f) { return f == flag_; });
}

void silence_all_tts(SpeechControl& speech) {
  // The order closes every window against a worker or an utterance that is just starting:
  //  - flags before the generation: a worker reads the generation before it checks its flags,
  //    so if it missed the flag, the utterance it starts carries the old generation;
  //  - the generation before the signals: an utterance process started after the signals went
  //    out sees the new generation when it checks right after starting, and one started before
  //    is signalled (TrackedChildren::spawn makes "before" and "after" the only cases);
  //  - the wake last, for the utterances already waiting.
  const std::size_t stopped = speech.workers.raise_all();
  speech.generation.fetch_add(1);
  speech.engine.stop();
  speech.notifier.notify_waiters();
  if (stopped > 0) core::log::logger(kLogTarget).info("Silenced {} tts task(s)", stopped);
}

}  // namespace tts
