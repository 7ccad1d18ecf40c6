#include "audio/speech_model_holder.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"

namespace audio::stt {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

core::Result<std::shared_ptr<const SpeechEngine>> run_loader(const EngineLoader& load) {
  // A throwing loader would leave its waiters waiting for good.
  try {
    return load();
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
}

}  // namespace

struct SpeechModelHolder::State {
  explicit State(SpeechModelHolderOptions options) : options(std::move(options)) {
    keep_loaded = this->options.keep_loaded;
    timer = std::jthread([this](std::stop_token stop) { unload_when_idle(stop); });
  }

  // Under `mutex`. The previous loading thread has published its outcome by the time `loading`
  // is false, so joining it only waits for its return.
  void start_load() {
    loading = true;
    failure.reset();
    if (loader.joinable()) loader.join();
    try {
      loader = std::jthread([this, generation = generation] { finish_load(generation, run_loader(options.load)); });
    } catch (const std::system_error& e) {
      loading = false;
      failure = fmt::format("Failed to spawn the model loading thread: {}", e.what());
    }
  }

  // On the loading thread. A load overtaken by unload() is dropped: it may be the engine the user
  // just switched away from.
  void finish_load(uint64_t started_in, core::Result<std::shared_ptr<const SpeechEngine>> made) {
    {
      std::lock_guard lock(mutex);
      if (started_in == generation) {
        if (made) {
          engine = *made;
          last_use = Clock::now();
          log().info("Speech model loaded ({})", engine_name(engine->kind()));
        } else {
          failure = made.error();
          log().error("Speech model failed to load: {}", made.error());
        }
      }
      loading = false;
      ++changes;
    }
    changed.notify_all();
  }

  // Under `lock`: the loaded engine, loading it first when needed. `announce` tells load_wait
  // about a wait; the start-up load has nobody to tell.
  core::Result<std::shared_ptr<const SpeechEngine>> ensure_loaded(std::unique_lock<std::mutex>& lock, bool announce) {
    bool waited = false;
    while (!engine) {
      if (!loading) {
        if (failure) return core::fail(fmt::format(fmt::runtime(kEngineInitFailed), *std::exchange(failure, std::nullopt)));
        start_load();
        continue;
      }
      if (!waited && announce && options.load_wait) {
        waited = true;
        lock.unlock();
        options.load_wait(true);
        lock.lock();
        continue;
      }
      waited = true;
      changed.wait(lock, [this] { return !loading; });
    }
    auto current = engine;
    if (waited && announce && options.load_wait) {
      lock.unlock();
      options.load_wait(false);
      lock.lock();
    }
    return current;
  }

  void unload_when_idle(const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      const uint64_t seen = changes;
      const auto changed_since = [this, seen] { return changes != seen; };
      if (!engine || !keep_loaded) {
        changed.wait(lock, stop, changed_since);
        continue;
      }
      const auto due = last_use + *keep_loaded;
      if (Clock::now() < due) {
        // Uses move `last_use` without waking this thread: it looks again at the old deadline.
        changed.wait_until(lock, stop, due, changed_since);
        continue;
      }
      if (users > 0 || (options.in_turn && options.in_turn())) {
        last_use = Clock::now();
        continue;
      }
      auto idle = std::move(engine);
      engine.reset();
      ++changes;
      const auto unused = std::chrono::duration_cast<std::chrono::seconds>(*keep_loaded);
      lock.unlock();
      const auto kind = idle->kind();
      idle.reset();
      log().info("Speech model unloaded after {} s unused ({})", unused.count(), engine_name(kind));
      lock.lock();
    }
  }

  SpeechModelHolderOptions options;

  mutable std::mutex mutex;
  // Loads ending, unloads and new idle times: the waiting transcriptions and the timer watch it.
  std::condition_variable_any changed;
  std::shared_ptr<const SpeechEngine> engine;
  bool loading = false;
  // Raised by unload(): a load started before it is discarded.
  uint64_t generation = 0;
  // Raised by every change the timer must look at.
  uint64_t changes = 0;
  // The last load's error, for the next transcription.
  std::optional<std::string> failure;
  std::optional<std::chrono::milliseconds> keep_loaded;
  Clock::time_point last_use = Clock::now();
  int users = 0;

  // Engines take one caller at a time.
  std::mutex transcribing;

  std::jthread loader;
  // Last: stopped and joined before anything it reads goes away.
  std::jthread timer;
};

SpeechModelHolder::SpeechModelHolder(SpeechModelHolderOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

SpeechModelHolder::~SpeechModelHolder() = default;

core::Status SpeechModelHolder::load() {
  std::unique_lock lock(state_->mutex);
  auto engine = state_->ensure_loaded(lock, false);
  if (!engine) return core::fail(engine.error());
  return {};
}

void SpeechModelHolder::prepare() {
  std::lock_guard lock(state_->mutex);
  state_->last_use = Clock::now();
  if (state_->engine || state_->loading) return;
  log().info("Loading the speech model while the user speaks");
  state_->start_load();
}

core::Result<Transcript> SpeechModelHolder::transcribe_timed(std::span<const float> samples) {
  if (samples.empty()) return Transcript{};
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  ++s.users;
  auto engine = s.ensure_loaded(lock, true);
  lock.unlock();

  std::optional<core::Result<Transcript>> result;
  if (!engine) {
    result = core::fail(engine.error());
  } else {
    std::lock_guard one_caller(s.transcribing);
    result = (*engine)->transcribe_timed(samples);
  }

  lock.lock();
  --s.users;
  s.last_use = Clock::now();
  return std::move(*result);
}

void SpeechModelHolder::unload() {
  std::shared_ptr<const SpeechEngine> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped = std::move(state_->engine);
    state_->engine.reset();
    ++state_->generation;
    ++state_->changes;
    state_->failure.reset();
  }
  state_->changed.notify_all();
  if (dropped) log().info("Speech model unloaded; the next turn loads the chosen engine");
}

void SpeechModelHolder::set_keep_loaded(std::optional<std::chrono::milliseconds> keep_loaded) {
  {
    std::lock_guard lock(state_->mutex);
    state_->keep_loaded = keep_loaded;
    ++state_->changes;
  }
  state_->changed.notify_all();
}

bool SpeechModelHolder::loading() const {
  std::lock_guard lock(state_->mutex);
  return state_->loading;
}

std::optional<SpeechEngineKind> SpeechModelHolder::loaded() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->engine) return std::nullopt;
  return state_->engine->kind();
}

}  // namespace audio::stt
