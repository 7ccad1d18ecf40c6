#pragma once
// The single consumer of everything that ends or changes a turn: the audio pipeline's events,
// typed requests, and the two-minute session timer. It drives the assistant state, filters what
// was heard, and turns each request into a note or a task.
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"
#include "app/loop/loop_clock.h"
#include "audio/pipeline_events.h"
#include "turn/routing/disambiguator.h"

namespace app {

// With no turn for this long after one started, the assistant is dismissed to Idle.
inline constexpr std::chrono::seconds kSessionTimeout{120};
// How long an audio error shows before the assistant returns to Idle.
inline constexpr std::chrono::seconds kErrorDisplay{3};

struct OrchestrationInputs {
  std::shared_ptr<audio::AudioEventChannel> audio_events;
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<LoopClock> clock = steady_loop_clock();
  // Asked when routing is in doubt; null means the process-wide client of the hosted service.
  const disambiguator::Disambiguator* disambiguator = nullptr;
  // Lives as long as the loop (the running audio pipeline).
  std::shared_ptr<void> keep_alive;
  // True while the speech model is still loading, so a turn that ends before it is loaded says
  // so instead of "Transcribing…". Optional.
  std::function<bool()> speech_model_loading;
};

// Runs until both channels are closed. Marks tasks still Running from before as interrupted
// first. One input at a time: a request is handled up to its started pipeline (or its spoken
// reply) before the next input is taken.
boost::asio::awaitable<void> orchestration_loop(Application& application, OrchestrationInputs inputs);

// Starts the loop on the application's runtime and returns at once.
void start_orchestration_loop(Application& application, OrchestrationInputs inputs);

}  // namespace app
