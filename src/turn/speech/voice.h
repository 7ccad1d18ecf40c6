#pragma once
// Which installed espeak-ng voice the assistant speaks with: English voices that sound most
// natural first, decided once per process and reused by every utterance.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tts {

// Names as `espeak-ng -v` takes them (the Language column of `espeak-ng --voices`).
inline constexpr std::array<std::string_view, 6> kPreferredVoices = {
    "en-us", "en-gb-x-rp", "en-gb", "en-gb-scotland", "en-us-nyc", "en-029"};
// Used when no preferred voice is listed; espeak-ng then reports the problem itself.
inline constexpr std::string_view kDefaultVoice = "en-us";

struct VoiceChoice {
  std::string name;
  bool is_default = false;  // nothing preferred was listed
};

// Picks from the output of `espeak-ng --voices`: a header line, then one voice per line with
// whitespace-separated columns (priority, language, age/gender, name, file, other languages).
// MBROLA voices ("mb/..." files) are passed over: they fail without the separate MBROLA data.
[[nodiscard]] VoiceChoice choose_voice(std::string_view voices_listing);

// Lists the installed voices once, on a thread of its own, and gives the choice to everyone who
// asks: the listing may take up to 10 s, which must not hold one of the runtime's two threads.
// Logs "TTS voice selected: {name}" when the choice is made. Thread-safe.
class VoiceLookup {
 public:
  // The text `espeak-ng --voices` prints; empty when it could not run.
  using Lister = std::function<std::string()>;

  explicit VoiceLookup(Lister list_voices);

  // Starts the listing unless it has started; returns at once.
  void start();
  // The chosen voice, starting the listing if needed. Suspends the coroutine while the listing
  // runs; the thread it ran on stays free.
  [[nodiscard]] boost::asio::awaitable<std::string> voice();
  // The same for a thread that may block (never a runtime thread).
  [[nodiscard]] const std::string& wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide lookup over `espeak-ng --voices` (a failure to run counts as an empty list).
[[nodiscard]] VoiceLookup& voice_lookup();

// voice_lookup().wait(): blocks on first use while espeak-ng runs.
[[nodiscard]] const std::string& best_voice();

}  // namespace tts
