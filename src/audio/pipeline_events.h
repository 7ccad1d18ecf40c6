#pragma once
// What the audio pipeline tells the orchestration loop, in order within a turn: RecordingStarted,
// RecordingStopped, at most one Transcription, TurnFinished; an AudioError whenever something
// broke.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/timed_word.h"
#include "core/bounded_channel.h"

namespace audio {

// Shared between the pipeline thread (Idle, Listening, and Processing at the length limit) and
// the Ctrl+G handler (Processing when it ends a turn).
enum class AudioState : uint8_t { Idle = 0, Listening = 1, Processing = 2 };
[[nodiscard]] std::string_view debug_name(AudioState state);

enum class RecordingStopReason { Shortcut, DurationLimit };
// "shortcut" / "duration_limit", as recording.json has them.
[[nodiscard]] std::string_view json_name(RecordingStopReason reason);

struct RecordingStarted {
  std::chrono::steady_clock::time_point at;  // the turn's first frame
};
struct RecordingStopped {
  uint64_t audio_duration_ms = 0;
  RecordingStopReason reason = RecordingStopReason::Shortcut;
};
struct Transcription {
  std::string text;  // trimmed, never empty
  std::optional<std::filesystem::path> replay_dir;
  std::optional<std::vector<TimedWord>> words;  // absent when recognition gave no words
};
struct TurnFinished {
  bool transcribed = false;  // a Transcription was sent in this turn
};
struct AudioError {
  std::string message;
};

using AudioEvent = std::variant<RecordingStarted, RecordingStopped, Transcription, TurnFinished, AudioError>;
using AudioEventChannel = core::BoundedChannel<AudioEvent>;

inline constexpr std::size_t kAudioEventCapacity = 64;

// Lets the pipeline thread sleep between turns instead of polling: whoever raises one of its
// flags wakes it. A notification that comes while nobody waits is kept for the next wait, so a
// flag raised between the thread's check and its wait is not slept through.
class PipelineWakeup {
 public:
  void notify();
  // True when woken, false when the timeout passed first.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
};

// An atomic bool that wakes the pipeline thread when raised; reads and the consuming
// compare-and-swap behave as on std::atomic<bool>.
class PipelineFlag {
 public:
  explicit PipelineFlag(PipelineWakeup& wakeup) : wakeup_(wakeup) {}
  PipelineFlag(const PipelineFlag&) = delete;
  PipelineFlag& operator=(const PipelineFlag&) = delete;

  bool operator=(bool value) {
    store(value);
    return value;
  }
  void store(bool value) {
    value_.store(value);
    if (value) wakeup_.notify();
  }
  [[nodiscard]] bool load() const { return value_.load(); }
  bool compare_exchange_strong(bool& expected, bool desired) {
    const bool swapped = value_.compare_exchange_strong(expected, desired);
    if (swapped && desired) wakeup_.notify();
    return swapped;
  }

 private:
  std::atomic<bool> value_{false};
  PipelineWakeup& wakeup_;
};

// The flags the rest of the app raises to steer the pipeline thread; raising one never waits
// for the thread, it only wakes it.
struct PipelineSignals {
  PipelineWakeup wakeup;  // declared first: the flags below refer to it
  PipelineFlag shutdown{wakeup};
  PipelineFlag activate{wakeup};
  PipelineFlag deactivate{wakeup};
  std::atomic<AudioState> state{AudioState::Idle};

  // Asks for a new turn.
  void request_activate();
  // Ends the current turn: the state says Processing before the thread notices.
  void request_deactivate();
  // For conditions the pipeline reads from elsewhere (a failed microphone): look now.
  void wake() { wakeup.notify(); }
};

}  // namespace audio
