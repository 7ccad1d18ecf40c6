/*
 * Chooses the espeak-ng voice once per process. A detached thread runs the lister, parses its
 * listing into voice names and picks the first preferred name present, falling back to the
 * default. The shared State holds the result under a mutex and announces it two ways: a condition
 * variable for blocking callers of wait, and a notifier for coroutines in voice. start uses the
 * started flag so only the first call launches the listing, and both voice and wait call it, so
 * either may trigger the work.
 */
#include "turn/speech/voice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "core/log.h"
#include "core/notifier.h"
#include "platform/process.h"
#include "platform/system_tools.h"
#include "turn/speech/log.h"

namespace tts {

namespace {

// Splits on runs of spaces, tabs and carriage returns without producing empty fields; " 5  en-us
// --/M" gives "5", "en-us" and "--/M".
std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t start = line.find_first_not_of(" \t\r", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    pos = end;
  }
  return out;
}

// The voice names a listing offers, in listing order.
std::vector<std::string_view> usable_voices(std::string_view listing) {
  std::vector<std::string_view> names;
  // Only the first non-blank line is tested as a header, and it is dropped only when its first
  // field is "Pty"; otherwise it is parsed like any voice line.
  bool header = true;
  while (!listing.empty()) {
    std::size_t newline = listing.find('\n');
    std::string_view line = listing.substr(0, newline);
    // With no newline left the whole remainder is consumed, so a last line without a trailing
    // newline is still read.
    listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
    auto fields = columns(line);
    if (fields.empty()) continue;
    if (header) {
      header = false;
      if (fields[0] == "Pty") continue;
    }
    if (fields.size() < 2) continue;
    // A line with fewer than five fields has no file column and is kept.
    if (fields.size() >= 5 && fields[4].starts_with("mb/")) continue;
    names.push_back(fields[1]);
  }
  return names;
}

// Any failure to build or run the command yields an empty string, which choose_voice turns into
// the default voice.
std::string list_installed_voices() {
  auto command = platform::command_for(platform::Tool::ListVoices, {});
  if (!command) return {};
  command->stdout_mode = platform::Output::Capture;
  command->timeout = std::chrono::seconds(10);
  auto result = platform::run(*command);
  if (!result) return {};
  return std::move(result->stdout_text);
}

}  // namespace

VoiceChoice choose_voice(std::string_view voices_listing) {
  const auto installed = usable_voices(voices_listing);
  // The order of kPreferredVoices decides, not the listing's: a listing with en-gb before en-us
  // still picks en-us.
  for (std::string_view preferred : kPreferredVoices) {
    if (std::ranges::find(installed, preferred) != installed.end()) return {std::string(preferred), false};
  }
  return {std::string(kDefaultVoice), true};
}

struct VoiceLookup::State {
  void choose(std::string_view listing) {
    VoiceChoice choice = choose_voice(listing);
    auto& log = core::log::logger(kLogTarget);
    if (choice.is_default) {
      log.info("TTS voice selected: {} (default)", choice.name);
    } else {
      log.info("TTS voice selected: {}", choice.name);
    }
    {
      // The voice is stored under the mutex before either wake, so a woken waiter that rechecks
      // under the lock finds it.
      std::lock_guard lock(mutex);
      voice = std::move(choice.name);
    }
    // Both wakes are needed: blocking callers sleep on the condition variable, coroutines on the
    // notifier.
    chosen.notify_all();
    ready.notify_waiters();
  }

  Lister list_voices;
  std::mutex mutex;
  std::condition_variable chosen;
  bool started = false;
  std::optional<std::string> voice;  // set once, never changed after
  core::Notifier ready;              // wakes the coroutines waiting for the choice
};

VoiceLookup::VoiceLookup(Lister list_voices) : state_(std::make_shared<State>()) {
  state_->list_voices = std::move(list_voices);
}

void VoiceLookup::start() {
  {
    std::lock_guard lock(state_->mutex);
    // exchange under the lock returns the previous value, so among concurrent callers exactly one
    // sees false and launches the listing.
    if (std::exchange(state_->started, true)) return;
  }
  try {
    // The lambda holds its own copy of the State pointer, keeping State alive for the detached
    // thread even if the lookup is destroyed first.
    std::thread([state = state_] {
      pthread_setname_np(pthread_self(), "tts-voices");
      state->choose(state->list_voices());
    }).detach();
  } catch (const std::system_error& e) {
    // Listing here instead could hold a runtime thread for seconds; the default voice is the
    // first preferred one anyway.
    core::log::logger(kLogTarget).warn("Cannot list the installed voices: {}", e.what());
    // With no thread the choice is made at once from an empty listing, which gives the default
    // voice.
    state_->choose({});
  }
}

boost::asio::awaitable<std::string> VoiceLookup::voice() {
  start();
  // Holding the pointer in the coroutine frame keeps State alive across the suspensions below.
  const std::shared_ptr<State> state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->voice) co_return *state->voice;
    }
    // A choice made between the check above and this wait wakes nobody; the bound makes that
    // cost one short round.
    co_await state->ready.async_wait_for(std::chrono::milliseconds(50));
  }
}

const std::string& VoiceLookup::wait() {
  start();
  std::unique_lock lock(state_->mutex);
  // The returned reference stays valid because the voice is set once and never changed afterwards.
  state_->chosen.wait(lock, [&] { return state_->voice.has_value(); });
  return *state_->voice;
}

VoiceLookup& voice_lookup() {
  // A function-local static is initialised once even under concurrent first calls and lives to
  // program end, so references from best_voice stay valid.
  static VoiceLookup lookup(list_installed_voices);
  return lookup;
}

const std::string& best_voice() { return voice_lookup().wait(); }

}  // namespace tts
