#include "app/loop/orchestration_loop.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "account/onboarding.h"
#include "app/loop/debug_log.h"
#include "app/events.h"
#include "app/overlay/overlay_window.h"
#include "app/loop/turn_request.h"
#include "core/log.h"

// GCC 12 destroys some temporaries inside a co_await expression twice: every argument below is
// named before it is awaited.

namespace app {
namespace {

spdlog::logger& log() { return core::log::logger(core::log::target::app); }
spdlog::logger& llm_log() { return core::log::logger("tavro_lib::llm"); }

// Both channels and the session timer feed one inbox, so the loop only ever waits on one receive
// and no item can be lost to a wait that lost a race.
struct TypedRequest {
  std::string text;
};
struct DeadlineReached {};
struct ChannelClosed {};
using LoopInput = std::variant<audio::AudioEvent, TypedRequest, DeadlineReached, ChannelClosed>;
using Inbox = core::BoundedChannel<LoopInput>;

constexpr std::size_t kInboxCapacity = 16;

boost::asio::awaitable<void> forward_audio(std::shared_ptr<audio::AudioEventChannel> from, std::shared_ptr<Inbox> to) {
  while (auto event = co_await from->receive()) {
    LoopInput input(std::move(*event));
    if (!co_await to->send(std::move(input))) co_return;
  }
  LoopInput closed(ChannelClosed{});
  co_await to->send(std::move(closed));
}

boost::asio::awaitable<void> forward_commands(std::shared_ptr<CommandChannel> from, std::shared_ptr<Inbox> to) {
  while (auto text = co_await from->receive()) {
    LoopInput input(TypedRequest{std::move(*text)});
    if (!co_await to->send(std::move(input))) co_return;
  }
  LoopInput closed(ChannelClosed{});
  co_await to->send(std::move(closed));
}

// Fires once; a deadline that moved meanwhile makes this tick stale, and the loop ignores it.
boost::asio::awaitable<void> deadline_tick(std::shared_ptr<LoopClock> clock, std::shared_ptr<Inbox> to,
                                           LoopClock::TimePoint at) {
  co_await clock->wait_until(at);
  LoopInput reached(DeadlineReached{});
  co_await to->send(std::move(reached));
}

void clean_up_stale_tasks(Application& application) {
  std::lock_guard lock(application.lock);
  task_queue::TaskQueue& queue = application.app.tasks;
  std::vector<std::string> stale;
  for (const auto& task : queue.tasks()) {
    if (task.status == task_queue::TaskStatus::Running) stale.push_back(task.id);
  }
  for (const auto& id : stale) {
    log().info("Cleaning up stale running task: {}", id);
    (void)queue.fail(id, std::string(task_queue::kInterruptedStatusText));
  }
  if (!stale.empty()) task_queue::persist_all_tasks(queue, application.app.storage.get());
}

std::string_view log_form(audio::RecordingStopReason reason) {
  return reason == audio::RecordingStopReason::DurationLimit ? "DurationLimit" : "Shortcut";
}

class Loop {
 public:
  Loop(Application& application, OrchestrationInputs inputs)
      : application_(application),
        inputs_(std::move(inputs)),
        disambiguator_(inputs_.disambiguator ? *inputs_.disambiguator : disambiguator::shared()),
        inbox_(std::make_shared<Inbox>(application.runtime.executor(), kInboxCapacity)) {}

  boost::asio::awaitable<void> run() {
    log().info("Orchestration loop started");
    clean_up_stale_tasks(application_);
    application_.runtime.spawn(forward_audio(inputs_.audio_events, inbox_));
    application_.runtime.spawn(forward_commands(inputs_.commands, inbox_));
    int open_channels = 2;
    while (open_channels > 0) {
      auto input = co_await inbox_->receive();
      if (!input) break;
      if (std::holds_alternative<ChannelClosed>(*input)) {
        --open_channels;
        continue;
      }
      LoopInput item = std::move(*input);
      co_await handle_guarded(std::move(item));
    }
    log().info("All channels closed, orchestration loop exiting");
    inbox_->close();
  }

 private:
  // A failure while handling one item is logged and the loop goes on with the next: ending here
  // would leave the pipeline thread blocked for good on a full event channel. The state is
  // asked back to Idle so the bubble does not stay on a step that will never finish (the
  // coercion rule still shows a recording or a running task).
  boost::asio::awaitable<void> handle_guarded(LoopInput input) {
    const std::string_view kind = kind_of(input);
    std::optional<std::string> failure;
    try {
      co_await handle(std::move(input));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure) co_return;
    log().error("Orchestration loop: handling {} failed: {}", kind, *failure);
    try {
      set_state(application_, TavroState::Idle);
    } catch (const std::exception& e) {
      log().error("Orchestration loop: returning to Idle failed: {}", e.what());
    }
  }

  static std::string_view kind_of(const LoopInput& input) {
    if (std::holds_alternative<TypedRequest>(input)) return "typed request";
    if (std::holds_alternative<DeadlineReached>(input)) return "session deadline";
    if (const auto* event = std::get_if<audio::AudioEvent>(&input)) {
      static constexpr std::string_view kEvents[] = {"RecordingStarted", "RecordingStopped", "Transcription",
                                                     "TurnFinished", "Error"};
      static_assert(std::size(kEvents) == std::variant_size_v<audio::AudioEvent>);
      return kEvents[event->index()];
    }
    return "channel end";
  }

  boost::asio::awaitable<void> handle(LoopInput input) {
    if (std::holds_alternative<DeadlineReached>(input)) {
      on_deadline();
    } else if (auto* typed = std::get_if<TypedRequest>(&input)) {
      TurnRequest turn{.text = std::move(typed->text), .words = {}, .replay_dir = {}};
      co_await request(std::move(turn));
    } else {
      audio::AudioEvent event = std::get<audio::AudioEvent>(std::move(input));
      co_await on_audio(std::move(event));
    }
  }

  void arm_deadline() {
    deadline_ = inputs_.clock->now() + kSessionTimeout;
    application_.runtime.spawn(deadline_tick(inputs_.clock, inbox_, *deadline_));
  }

  void on_deadline() {
    if (!deadline_ || inputs_.clock->now() < *deadline_) return;
    const TavroState state = get_state(application_);
    if (state == TavroState::Listening || state == TavroState::Working) {
      log().info("Session timeout suppressed — user is {}", log_name(state));
      arm_deadline();
      return;
    }
    deadline_.reset();
    bool session = false;
    {
      std::lock_guard lock(application_.lock);
      session = std::exchange(application_.app.llm_session, false);
    }
    if (!session) return;
    log().info("Session timeout (2 min) — auto-dismissing");
    llm_log().info("LLM session ended");
    set_state(application_, TavroState::Idle);
  }

  boost::asio::awaitable<void> on_audio(audio::AudioEvent event) {
    if (auto* started = std::get_if<audio::RecordingStarted>(&event)) {
      on_recording_started(*started);
    } else if (auto* stopped = std::get_if<audio::RecordingStopped>(&event)) {
      on_recording_stopped(*stopped);
    } else if (auto* heard = std::get_if<audio::Transcription>(&event)) {
      TurnRequest turn{.text = std::move(heard->text),
                       .words = std::move(heard->words),
                       .replay_dir = std::move(heard->replay_dir)};
      co_await request(std::move(turn));
    } else if (auto* finished = std::get_if<audio::TurnFinished>(&event)) {
      on_turn_finished(finished->transcribed);
    } else {
      const std::string message = std::get<audio::AudioError>(event).message;
      co_await on_error(message);
    }
  }

  void on_recording_started(const audio::RecordingStarted& started) {
    log().info("=== Activated — listening for voice input ===");
    debug_log("WakeWordDetected");
    bool session_started = false;
    {
      std::lock_guard lock(application_.lock);
      session_started = !std::exchange(application_.app.llm_session, true);
    }
    if (session_started) llm_log().info("LLM session started");
    arm_deadline();
    {
      std::lock_guard lock(application_.lock);
      application_.app.capture_session->start_at(application_.app.background->snapshot_frames(),
                                                 application_.capture_paused, started.at);
    }
    {
      std::lock_guard lock(application_.lock);
      application_.app.activation_pending = false;
    }
    set_state(application_, TavroState::Listening);
  }

  void on_recording_stopped(const audio::RecordingStopped& stopped) {
    {
      std::lock_guard lock(application_.lock);
      application_.app.capture_session->finish_recording();
      application_.app.activation_pending = false;
    }
    log().info("Recording stopped: reason={}, duration_ms={}", log_form(stopped.reason), stopped.audio_duration_ms);
    set_state(application_, TavroState::Working);
    const bool limit = stopped.reason == audio::RecordingStopReason::DurationLimit;
    const bool loading = inputs_.speech_model_loading && inputs_.speech_model_loading();
    const std::string_view progress = limit ? events::kLimitReached : loading ? events::kLoadingSpeechModel : events::kTranscribing;
    application_.events.emit(events::kThinking, std::string(progress));
  }

  void on_turn_finished(bool heard) {
    log().debug("End-of-turn (heard={}) — returning to Idle", heard);
    {
      std::lock_guard lock(application_.lock);
      application_.app.activation_pending = false;
      if (!heard) discard_capture();
    }
    if (!heard) application_.events.emit(events::kNotHeard, nullptr);
    set_state(application_, TavroState::Idle);
  }

  boost::asio::awaitable<void> on_error(const std::string& message) {
    log().error("Audio error: {}", message);
    if (onboarding::AUDIO_RUNTIME_FAILED.load()) {
      {
        std::lock_guard lock(application_.lock);
        application_.app.activation_pending = false;
        discard_capture();
      }
      open_setup_window(application_);
    }
    set_state(application_, TavroState::Error);
    const LoopClock::TimePoint shown_until = inputs_.clock->now() + kErrorDisplay;
    co_await inputs_.clock->wait_until(shown_until);
    set_state(application_, TavroState::Idle);
  }

  // Under the application lock.
  void discard_capture() {
    auto& session = *application_.app.capture_session;
    if (session.is_active()) (void)session.stop();
  }

  boost::asio::awaitable<void> request(TurnRequest turn) {
    const RequestTools tools{disambiguator_, *inputs_.clock};
    co_await handle_request(application_, tools, std::move(turn));
  }

  Application& application_;
  OrchestrationInputs inputs_;
  const disambiguator::Disambiguator& disambiguator_;
  std::shared_ptr<Inbox> inbox_;
  std::optional<LoopClock::TimePoint> deadline_;
};

}  // namespace

boost::asio::awaitable<void> orchestration_loop(Application& application, OrchestrationInputs inputs) {
  Loop loop(application, std::move(inputs));
  co_await loop.run();
}

void start_orchestration_loop(Application& application, OrchestrationInputs inputs) {
  application.runtime.spawn(orchestration_loop(application, std::move(inputs)));
}

}  // namespace app
