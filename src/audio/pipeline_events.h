#pragma once
// What the audio pipeline tells the orchestration loop, in order within a turn: RecordingStarted,
// RecordingStopped, at most one Transcription, TurnFinished; an AudioError whenever something
// broke.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The flags the rest of the app raises to steer the pipeline thread; plain atomics, so raising
// one never waits for the thread.
struct PipelineSignals {
  std::atomic<bool> shutdown{false};
  std::atomic<bool> activate{false};
  std::atomic<bool> deactivate{false};
  std::atomic<AudioState> state{AudioState::Idle};

  // Asks for a new turn.
  void request_activate();
  // Ends the current turn: the state says Processing before the thread notices.
  void request_deactivate();
};

}  // namespace audio
