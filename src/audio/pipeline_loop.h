#pragma once
// The `audio-pipeline` thread: decides which microphone frames belong to a turn, keeps the turn
// on a wall-clock-true 16 kHz timeline, transcribes it when the turn ends and reports every step
// as an AudioEvent.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/mic_frame.h"
#include "audio/pipeline_events.h"
#include "audio/stt_transcript.h"
#include "core/broadcast.h"
#include "core/result.h"

namespace audio {

inline constexpr std::size_t kPipelineFrameLength = 512;
// Five minutes at 16 kHz.
inline constexpr std::size_t kMaxTurnSamples = 4'800'000;

struct PipelineLoopDeps {
  // A fresh subscription to the microphone's frames; it sees only frames sent from then on.
  std::function<core::BroadcastReceiver<AudioFrame>()> subscribe;
  std::function<core::Result<stt::Transcript>(std::span<const float> samples)> recognize;
  std::shared_ptr<AudioEventChannel> events;
  std::shared_ptr<PipelineSignals> signals;
  // Raised by the microphone when its stream failed while running.
  const std::atomic<bool>* microphone_failed = nullptr;
  // Saves a finished turn's audio for replay; the folder, or nothing when replay is off.
  std::function<std::optional<std::filesystem::path>(std::span<const int16_t> samples)> save_replay;
  std::size_t frame_length = kPipelineFrameLength;
  // Tells the microphone whether a turn is being recorded, so that between turns it can hand
  // over audio in long buffers (MicHandle::set_listening). Optional.
  std::function<void(bool listening)> set_listening;
  // Called when a turn starts listening, so a speech model that was unloaded while idle can load
  // while the user speaks. Optional.
  std::function<void()> turn_started;
  // The longest piece of a turn transcribed on its own while the user still speaks (engines
  // differ in what a piece costs), read at the start of each turn; 0 or unset: the whole turn is
  // transcribed at once when it ends.
  std::function<std::size_t()> piece_samples;
};

// Runs until the shutdown flag is set, the frame channel closes or the microphone fails.
void pipeline_loop(PipelineLoopDeps deps);

// Sends RecordingStopped and, when the replay recorder kept the audio, writes its
// recording.json beside it. Returns the replay folder.
std::optional<std::filesystem::path> recording_stopped(
    AudioEventChannel& events, std::span<const int16_t> buffer,
    std::optional<std::chrono::steady_clock::time_point> started_at, bool limit_hit,
    const std::function<std::optional<std::filesystem::path>(std::span<const int16_t>)>& save_replay);

// Sends from the pipeline thread, waiting for room; a receiver that is gone is logged only.
void send_event(AudioEventChannel& events, AudioEvent event);

}  // namespace audio
