#pragma once
// The speech engine: which voice speaks, how long one utterance may last, and the speech
// processes it started, so that stopping speech reaches exactly those and nobody else's.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/process.h"

namespace tts {

// No reply is anywhere near this long; an utterance still running past it is stuck.
inline constexpr std::chrono::milliseconds kUtteranceCap{30'000};

class TtsEngine {
 public:
  struct Settings {
    std::string voice;  // empty: the best installed voice (best_voice(), chosen once per process)
    std::chrono::milliseconds utterance_cap = kUtteranceCap;
  };
  [[nodiscard]] static Settings default_settings() { return {}; }

  explicit TtsEngine(Settings settings = default_settings()) : settings_(std::move(settings)) {}
  TtsEngine(const TtsEngine&) = delete;
  TtsEngine& operator=(const TtsEngine&) = delete;

  // The configured voice, else the best installed one; the first call waits (suspended, its
  // thread free) while the installed voices are listed, once per process.
  [[nodiscard]] boost::asio::awaitable<std::string> voice() const;
  [[nodiscard]] std::chrono::milliseconds utterance_cap() const { return settings_.utterance_cap; }

  // Every utterance process is started here (see TrackedChildren::spawn).
  [[nodiscard]] platform::TrackedChildren& processes() { return processes_; }

  // Logs "TTS: interrupted" and asks every speech process we started to end (SIGTERM, which
  // ends espeak-ng within milliseconds). Never waits for them. Thread-safe.
  void stop();

 private:
  const Settings settings_;
  platform::TrackedChildren processes_;
};

}  // namespace tts
