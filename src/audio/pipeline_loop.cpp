#include "audio/pipeline_loop.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "audio/live_transcriber.h"
#include "audio/pause_cutter.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// While a turn runs frames come every 32 ms; the wait keeps shutdown and a failed microphone
// noticed within 10 ms even if they stop.
constexpr auto kListeningPollWait = 10ms;
// Between turns the thread sleeps until a flag wakes it. The timeout only bounds how late a
// closed frame channel, or a microphone failure raised without a wake-up, is noticed.
constexpr auto kIdleWait = 250ms;
constexpr uint64_t kHeartbeatFrames = 500;

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

// The turn's audio on its own timeline: sample n was heard n / 16000 s after sample 0.
struct Turn {
  std::vector<int16_t> samples;
  std::optional<Clock::time_point> started_at;

  void reset() {
    samples.clear();
    started_at.reset();
  }

  // Places a frame where its capture instant says it belongs: a gap before it becomes silence,
  // and a frame overlapping audio already placed adds only its new tail.
  void place(const AudioFrame& frame) {
    if (frame.captured_at < *started_at) return;
    const double seconds = std::chrono::duration<double>(frame.captured_at - *started_at).count();
    const auto target = std::min<std::size_t>(static_cast<std::size_t>(std::round(seconds * 16000.0)), kMaxTurnSamples);
    if (samples.size() < target) {
      log().warn("Recording audio gap: {}ms; preserving elapsed time with silence",
                 (target - samples.size()) * 1000 / 16000);
      samples.resize(target, 0);
    }
    const std::size_t skip = std::min(samples.size() - target, frame.samples.size());
    const std::size_t room = kMaxTurnSamples - std::min(samples.size(), kMaxTurnSamples);
    const std::size_t take = std::min(frame.samples.size() - skip, room);
    samples.insert(samples.end(), frame.samples.begin() + static_cast<std::ptrdiff_t>(skip),
                   frame.samples.begin() + static_cast<std::ptrdiff_t>(skip + take));
  }
};

class Loop {
 public:
  explicit Loop(PipelineLoopDeps deps) : d_(std::move(deps)) { frames_.emplace(d_.subscribe()); }

  void run() {
    d_.signals->state = AudioState::Idle;
    set_listening(false);
    log().info("Pipeline loop started (frame_length={}, vad_threshold=150)", d_.frame_length);
    while (true) {
      if (d_.signals->shutdown.load()) {
        log().info("Pipeline loop shutting down");
        break;
      }
      if (d_.microphone_failed != nullptr && d_.microphone_failed->load()) {
        d_.signals->state = AudioState::Idle;
        send_event(*d_.events, AudioError{"The microphone stopped. Reconnect your input device and restart Tavro Lite from Settings."});
        break;
      }
      if (local_ == AudioState::Idle) {
        if (!take_idle_frames()) break;
        if (local_ == AudioState::Idle) d_.signals->wakeup.wait_for(kIdleWait);
        continue;
      }
      auto item = frames_->receive_for(kListeningPollWait);
      if (std::holds_alternative<core::Closed>(item)) {
        log().info("Audio stream closed");
        break;
      }
      if (auto* lagged = std::get_if<core::Lagged>(&item)) {
        // The lost frames show up as a gap on the timeline.
        log().warn("Pipeline lagged by {} frames", lagged->missed);
        continue;
      }
      if (auto* frame = std::get_if<AudioFrame>(&item)) handle(*frame);
    }
    log().info("Pipeline loop terminated");
  }

 private:
  // Between turns queued frames are only counted and dropped, and a press is taken even when
  // no frame is queued: the microphone hands over long buffers then, and the user should not
  // wait for the next one. False when the frame channel closed.
  bool take_idle_frames() {
    while (local_ == AudioState::Idle) {
      auto item = frames_->try_receive();
      if (std::holds_alternative<core::Closed>(item)) {
        log().info("Audio stream closed");
        return false;
      }
      if (auto* lagged = std::get_if<core::Lagged>(&item)) {
        log().warn("Pipeline lagged by {} frames", lagged->missed);
        continue;
      }
      auto* frame = std::get_if<AudioFrame>(&item);
      if (frame == nullptr) break;  // nothing queued
      handle(*frame);
    }
    if (local_ == AudioState::Idle) try_activate();
    return true;
  }

  void handle(const AudioFrame& frame) {
    if (++frame_count_ % kHeartbeatFrames == 0) {
      log().debug("Pipeline alive: state={}, frame_count={}", debug_name(local_), frame_count_);
    }
    switch (local_) {
      case AudioState::Idle: on_idle(); break;
      case AudioState::Listening: on_listening(frame); break;
      default: local_ = AudioState::Idle; break;
    }
  }

  void on_idle() { try_activate(); }

  void try_activate() {
    // An end request from an earlier turn must not end the next one.
    d_.signals->deactivate = false;
    bool expected = true;
    if (!d_.signals->activate.compare_exchange_strong(expected, false)) return;
    log().info(">>> Cmd+G activation — switching to Listening <<<");
    set_listening(true);
    turn_.reset();
    // Frames queued before the press belong to nobody's turn; the one in hand is dropped too.
    resubscribe();
    const std::size_t piece_samples = d_.piece_samples ? d_.piece_samples() : 0;
    live_.emplace(d_.recognize, piece_samples);
    if (piece_samples > 0) cutter_.emplace(piece_samples);
    local_ = AudioState::Listening;
    d_.signals->state = AudioState::Listening;
    if (d_.turn_started) d_.turn_started();
  }

  void set_listening(bool listening) {
    if (d_.set_listening) d_.set_listening(listening);
  }

  void on_listening(const AudioFrame& frame) {
    if (!turn_.started_at) {
      turn_.started_at = frame.captured_at;
      send_event(*d_.events, RecordingStarted{frame.captured_at});
    }
    turn_.place(frame);
    bool expected = true;
    if (d_.signals->deactivate.compare_exchange_strong(expected, false)) {
      end_turn(RecordingStopReason::Shortcut);
    } else if (turn_.samples.size() >= kMaxTurnSamples) {
      d_.signals->state = AudioState::Processing;
      log().warn("Listen buffer exceeded 5 min, forcing end-of-turn");
      end_turn(RecordingStopReason::DurationLimit);
    } else if (cutter_) {
      while (auto cut = cutter_->next_cut(turn_.samples)) live_->queue_piece(turn_.samples, *cut);
    }
  }

  void end_turn(RecordingStopReason reason) {
    const bool forced = reason == RecordingStopReason::Shortcut;
    set_listening(false);  // the stream reopens while the turn is transcribed
    if (forced) {
      log().info(">>> Cmd+G deactivation — forcing end-of-turn (buffer={:.1f}s) <<<", turn_.samples.size() / 16000.0);
    }
    auto replay_dir = recording_stopped(*d_.events, turn_.samples, turn_.started_at, !forced, d_.save_replay);
    bool transcribed = false;
    if (!turn_.samples.empty()) transcribed = transcribe(forced, std::move(replay_dir));
    send_event(*d_.events, TurnFinished{transcribed});
    resubscribe();
    local_ = AudioState::Idle;
    d_.signals->state = AudioState::Idle;
    turn_.reset();
    cutter_.reset();
    live_.reset();
  }

  // True when a Transcription was sent. The time logged is the user's wait: what the turn's
  // pieces left to hear when it ended.
  bool transcribe(bool forced, std::optional<std::filesystem::path> replay_dir) {
    const double audio_seconds = turn_.samples.size() / 16000.0;
    const auto began = Clock::now();
    auto result = live_->finish(turn_.samples);
    if (!result) {
      if (forced) {
        log().error("Transcription failed (forced stop): {}", result.error());
        send_event(*d_.events, AudioError{"Transcription error: " + result.error()});
      }
      return false;
    }
    log().info("⏱ transcription={}ms for {:.1f}s audio",
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count(), audio_seconds);
    std::string text = trimmed(result->text);
    if (text.empty()) {
      if (forced) log().info("Transcription was empty (forced stop)");
      return false;
    }
    // Quoted as JSON: a recognised newline must not start a forged log line.
    if (forced) log().info("Transcription (forced): {} ({} words)", core::to_compact(core::Json(text)), result->words.size());
    Transcription event{std::move(text), std::move(replay_dir), std::nullopt};
    if (!result->words.empty()) event.words = std::move(result->words);
    send_event(*d_.events, std::move(event));
    return true;
  }

  static std::string trimmed(std::string_view text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
  }

  void resubscribe() {
    frames_.reset();
    frames_.emplace(d_.subscribe());
  }

  PipelineLoopDeps d_;
  std::optional<core::BroadcastReceiver<AudioFrame>> frames_;
  AudioState local_ = AudioState::Idle;
  Turn turn_;
  std::optional<PauseCutter> cutter_;
  std::optional<LiveTranscriber> live_;
  uint64_t frame_count_ = 0;
};

}  // namespace

void send_event(AudioEventChannel& events, AudioEvent event) {
  if (!events.send_blocking(std::move(event))) log().warn("Audio event receiver dropped");
}

std::optional<std::filesystem::path> recording_stopped(
    AudioEventChannel& events, std::span<const int16_t> buffer, std::optional<Clock::time_point> started_at,
    bool limit_hit, const std::function<std::optional<std::filesystem::path>(std::span<const int16_t>)>& save_replay) {
  const auto reason = limit_hit ? RecordingStopReason::DurationLimit : RecordingStopReason::Shortcut;
  const uint64_t duration_ms = static_cast<uint64_t>(buffer.size()) * 125 / 2000;
  send_event(events, RecordingStopped{duration_ms, reason});
  if (!save_replay) return std::nullopt;
  auto folder = save_replay(buffer);
  if (!folder) return std::nullopt;
  const auto elapsed = started_at ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started_at)
                                  : std::chrono::milliseconds(0);
  core::Json recording;
  recording["audio_duration_ms"] = duration_ms;
  recording["elapsed_ms"] = elapsed.count();
  recording["stop_reason"] = json_name(reason);
  recording["stopped_at"] = core::rfc3339_utc(std::chrono::system_clock::now());
  std::ofstream out(*folder / "recording.json", std::ios::trunc);
  out << core::to_compact(recording);
  if (!out) log().warn("Could not write recording.json in {}", folder->string());
  return folder;
}

void pipeline_loop(PipelineLoopDeps deps) { Loop(std::move(deps)).run(); }

}  // namespace audio
