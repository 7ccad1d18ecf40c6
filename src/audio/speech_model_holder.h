#pragma once
// The speech model in use, loaded when wanted and let go after the idle time the user chose: the
// large Whisper model keeps almost 2 GB resident, which a machine with little memory wants back
// between turns. A turn asks for the model as it starts, so a load of several seconds overlaps
// the user's speech instead of following it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "audio/speech_engine.h"
#include "audio/stt_transcript.h"
#include "core/result.h"

namespace audio::stt {

// What the user reads when the model could not be loaded, at pipeline start or at a turn.
inline constexpr std::string_view kEngineInitFailed = "STT engine init failed: {}";

// Makes the engine the settings choose at the time of the call; runs on the holder's loading
// thread.
using EngineLoader = std::function<core::Result<std::shared_ptr<const SpeechEngine>>()>;

struct SpeechModelHolderOptions {
  EngineLoader load;
  // How long the model stays loaded after its last use; nothing keeps it for good.
  std::optional<std::chrono::milliseconds> keep_loaded;
  // True while a turn is in progress, pauses between its pieces included: the model is never let
  // go then. Optional.
  std::function<bool()> in_turn;
  // Told when a transcription starts waiting for the model to load (true) and when the load it
  // waited for brought the model (false). Optional; called without the holder's lock.
  std::function<void(bool waiting)> load_wait;
};

class SpeechModelHolder {
 public:
  explicit SpeechModelHolder(SpeechModelHolderOptions options);
  // Waits for a running load to end.
  ~SpeechModelHolder();
  SpeechModelHolder(const SpeechModelHolder&) = delete;
  SpeechModelHolder& operator=(const SpeechModelHolder&) = delete;

  // Loads the model unless it is loaded, and waits for it. Errors read as kEngineInitFailed.
  [[nodiscard]] core::Status load();

  // Starts loading in the background unless the model is loaded or loading; returns at once.
  // Counts as a use.
  void prepare();

  // Transcribes with the loaded engine. A running load is waited for; an unloaded model is
  // loaded first. A failed load (this one's, or the one prepare() started) gives its error as
  // kEngineInitFailed. Empty input gives "" and no words without loading anything.
  [[nodiscard]] core::Result<Transcript> transcribe_timed(std::span<const float> samples);

  // Lets the model go now, so the next use loads whatever the settings choose then. A
  // transcription in progress finishes with the engine it has; a running load is discarded when
  // it ends.
  void unload();

  // Takes a new idle time, counted from the last use.
  void set_keep_loaded(std::optional<std::chrono::milliseconds> keep_loaded);

  [[nodiscard]] bool loading() const;
  // The loaded engine's kind; nothing while unloaded.
  [[nodiscard]] std::optional<SpeechEngineKind> loaded() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace audio::stt
