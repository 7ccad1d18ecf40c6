#pragma once
// One finished request, spoken or typed: filtered, stored as a transcript, routed, and then
// saved as a note or turned into a task.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"
#include "app/loop/loop_clock.h"
#include "audio/timed_word.h"
#include "turn/routing/disambiguator.h"

namespace app {

struct TurnRequest {
  std::string text;
  std::optional<std::vector<audio::TimedWord>> words;  // absent for typed requests
  std::optional<std::filesystem::path> replay_dir;
};

// What handling a request needs besides the application.
struct RequestTools {
  const disambiguator::Disambiguator& disambiguator;
  LoopClock& clock;
};

// Returns once the note is saved and "Noted." spoken, the refusal spoken, or the task's pipeline
// started (it is not waited for).
boost::asio::awaitable<void> handle_request(Application& application, RequestTools tools, TurnRequest request);

}  // namespace app
