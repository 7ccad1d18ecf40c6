#include "turn/speech/voice.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/process.h"
#include "platform/system_tools.h"
#include "turn/speech/log.h"

namespace tts {

namespace {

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
  bool header = true;
  while (!listing.empty()) {
    std::size_t newline = listing.find('\n');
    std::string_view line = listing.substr(0, newline);
    listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
    auto fields = columns(line);
    if (fields.empty()) continue;
    if (header) {
      header = false;
      if (fields[0] == "Pty") continue;
    }
    if (fields.size() < 2) continue;
    if (fields.size() >= 5 && fields[4].starts_with("mb/")) continue;
    names.push_back(fields[1]);
  }
  return names;
}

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
  for (std::string_view preferred : kPreferredVoices) {
    if (std::ranges::find(installed, preferred) != installed.end()) return {std::string(preferred), false};
  }
  return {std::string(kDefaultVoice), true};
}

const std::string& best_voice() {
  static std::once_flag once;
  static std::string voice;
  std::call_once(once, [] {
    VoiceChoice choice = choose_voice(list_installed_voices());
    auto& log = core::log::logger(kLogTarget);
    if (choice.is_default) {
      log.info("TTS voice selected: {} (default)", choice.name);
    } else {
      log.info("TTS voice selected: {}", choice.name);
    }
    voice = std::move(choice.name);
  });
  return voice;
}

}  // namespace tts
