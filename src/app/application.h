#pragma once
// The central application object and what every handler, loop and emitter shares with it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "app/overlay/overlay_input.h"
#include "app/loop/pending_selection.h"
#include "app/shortcut_gate.h"
#include "account/onboarding.h"
#include "context/background/background.h"
#include "context/capture/capture_session.h"
#include "context/background/sleep_wake.h"
#include "app/state.h"
#include "context/accessibility/accessibility.h"
#include "core/bounded_channel.h"
#include "core/json.h"
#include "core/runtime.h"
#include "storage/database.h"
#include "turn/tasks/task_queue.h"
#include "turn/speech/control.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace audio::stt {
class SpeechModelHolder;
}

namespace app {

// True while the setup interface (onboarding or settings) is showing.
using onboarding::UI_OPEN;

// Guarded by Application::lock. Members arrive with the parts of the app that own them.
struct TavroApp {
  TavroState state = TavroState::Idle;
  // Counts the stored changes of `state`, so their events can go out in the order they happened.
  uint64_t state_changes = 0;
  bool activation_pending = false;
  // Set when a turn starts, cleared when the two-minute session timer dismisses the assistant.
  bool llm_session = false;
  task_queue::TaskQueue tasks;
  // Absent when the database could not be opened: the app then keeps tasks in memory only.
  std::shared_ptr<storage::Storage> storage;
  // Shared with the cursor monitor thread; see overlay_input.h for its lock.
  std::shared_ptr<SharedOverlayInput> overlay = std::make_shared<SharedOverlayInput>();
  // What the user works in, kept current by its observer thread once started.
  context::accessibility::ContextLayer context_layer;
  // Records what happens on screen during a turn; made with the application (it needs the
  // runtime) and never absent afterwards.
  std::unique_ptr<context::capture_session::CaptureSession> capture_session;
  // The screens of the half-minute before a turn; made with the application, started at launch.
  std::unique_ptr<context::background::BackgroundCapture> background;
  // Absent until the listener started (or when it could not); dropping it stops the listener.
  std::optional<context::sleep_wake::SleepWakeHandle> sleep_wake;
  // The speech model of the running audio pipeline, for the settings that change it; absent
  // until the pipeline started.
  std::shared_ptr<audio::stt::SpeechModelHolder> speech_model;
};

// Sends every event to the page and to every other listener (the control socket's clients).
class EventBus {
 public:
  using Listener = std::function<void(std::string_view event, const core::Json& payload)>;
  void add_listener(Listener listener);
  void emit(std::string_view event, const core::Json& payload = nullptr);

 private:
  std::mutex mutex_;
  std::vector<Listener> listeners_;
};

// One stored change of the assistant state: its place in the order of changes, and the value.
struct StateChange {
  uint64_t number = 0;
  TavroState state = TavroState::Idle;
};

// "tavro-state-changed" is sent after the application lock is released, so two threads that
// change the state one after the other could deliver their events the other way round. A change
// already overtaken by a later delivered one is dropped instead: the page always ends on the
// stored state.
class StateEvents {
 public:
  void deliver(EventBus& bus, const StateChange& change);

 private:
  // Held across the emit, which is what keeps deliveries in order. Taken with no other lock
  // held; listeners only queue the event (for the page's main thread or the socket's clients).
  std::mutex mutex_;
  uint64_t delivered_ = 0;
};

struct Application;

// What the storyboard pipeline gets for a task the orchestration loop created.
struct TaskStart {
  std::string task_id;
  std::string instruction;
  task_queue::CancelFlag cancel;
  std::string thread_id;
};

// Marks the task running, takes its stored context and starts its storyboard pipeline on the
// runtime; returns at once. Every path of the pipeline ends with the assistant Idle.
void spawn_task_pipeline(Application& application, const TaskStart& start);

// Steps of a turn that belong to parts of the app that are wired in later. Until a part fills
// its step, the step reports "not available" rather than pretending it worked.
struct TurnServices {
  std::function<void(std::string_view sound)> play_sound = [](std::string_view) {};
  std::function<void()> silence_all_speech = [] {};
  // The frontmost application's name from the accessibility context; nothing until it exists.
  std::function<std::optional<std::string>()> frontmost_app = [] { return std::optional<std::string>(); };
  // The text selected when a turn starts (blocking; the shortcut thread). Nothing until the
  // real selection is wired in at start-up, so tests never read the display's selection.
  std::function<std::optional<std::string>()> capture_selection = [] { return std::optional<std::string>(); };
  // Usage analytics: event name and properties. Sends nothing until analytics is wired in.
  std::function<void(std::string_view event, const core::Json& properties)> track = [](std::string_view,
                                                                                       const core::Json&) {};
  // Starts the task's pipeline and returns at once.
  std::function<void(Application&, const TaskStart&)> spawn_task_pipeline = app::spawn_task_pipeline;
};

// What first-run setup asks of the system. The real probes are plugged in at start-up; until
// then every requirement reads as missing.
struct SetupServices {
  // {"accessibility","microphone","screen_recording"}: booleans. The real probe may take a few
  // hundred milliseconds: never on the main thread or a runtime thread.
  std::function<core::Json()> check_permissions = [] {
    return core::Json{{"accessibility", false}, {"microphone", false}, {"screen_recording", false}};
  };
  // The same map from the last probe, without probing, for callers that must not wait (the
  // Ctrl+G handler runs on the main thread). Unset: check_permissions answers at once, as the
  // stand-in above and the fakes of tests do.
  std::function<core::Json()> last_permissions;
  // Nothing, or a sentence telling the user what to do.
  std::function<std::optional<std::string>(std::string_view permission)> request_permission =
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // The way back for a grant Tavro made itself (desktop accessibility): nothing, or a sentence.
  std::function<std::optional<std::string>(std::string_view permission)> revoke_permission =
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  std::function<bool()> model_ready = [] { return false; };
  std::function<core::Json()> download_status = [] { return core::Json(nullptr); };
};

using CommandChannel = core::BoundedChannel<std::string>;
inline constexpr std::size_t kCommandCapacity = 64;

struct Application {
  explicit Application(platform::Shell& shell) : shell(shell) {
    services.silence_all_speech = [speech = speech] { tts::silence_all_tts(*speech); };
    commands = std::make_shared<CommandChannel>(runtime.executor(), kCommandCapacity);
    app.capture_session = std::make_unique<context::capture_session::CaptureSession>(runtime);
    context::background::BackgroundSources screen_memory;
    screen_memory.onboarding_complete = onboarding::is_onboarding_complete;
    app.background = std::make_unique<context::background::BackgroundCapture>(runtime, std::move(screen_memory));
  }

  std::mutex lock;  // the application lock: short sections only, never across a wait
  TavroApp app;

  platform::Shell& shell;
  EventBus events;
  StateEvents state_events;
  ShortcutGate shortcut_gate;
  TurnServices services;
  // The audio pipeline's turn signals and state: atomics, read and raised without the lock.
  std::shared_ptr<audio::PipelineSignals> audio = std::make_shared<audio::PipelineSignals>();
  SetupServices setup;
  // Set while the machine sleeps: work that watches the screen or the cursor waits.
  std::shared_ptr<std::atomic<bool>> capture_paused = std::make_shared<std::atomic<bool>>(false);
  // Decides, many times a second, whether the overlay takes the mouse (see overlay_mouse.h).
  std::jthread cursor_monitor;
  // Everything that speaks shares this; silencing it ends exactly the speech processes we started.
  std::shared_ptr<tts::SpeechControl> speech = std::make_shared<tts::SpeechControl>();
  // The selection captured at Ctrl+G, for the request that ends the turn.
  PendingSelection pending_selection;
  // Last but one, so its threads are joined before anything they may touch goes away.
  core::Runtime runtime;
  // Typed requests (send_command) on their way to the orchestration loop, which treats each as
  // a finished transcript.
  std::shared_ptr<CommandChannel> commands;
};

// Applies the coercion rule, stores and announces the state when it changed.
void set_state(Application& application, TavroState requested);

// Under the application lock: stores `state` as it is (no coercion rule) and logs the change.
[[nodiscard]] StateChange store_state(TavroApp& app, TavroState state);
// After the lock is released: sends the change to the page unless a later one went out first.
void announce_state(Application& application, const StateChange& change);

[[nodiscard]] TavroState get_state(Application& application);

// Silences speech and, if the assistant was speaking, returns it to Idle.
void stop_speaking(Application& application);

// Opens the database and brings back the tasks of the previous run (unfinished ones as
// interrupted). Without a database the app carries on with tasks in memory only.
void open_storage(TavroApp& app);

// Sends the whole task list, in queue order, to the page.
void emit_tasks(Application& application);

// Sets a task's progress line and tells the page (both events go out even for an unknown id).
void update_status_fn(Application& application, std::string_view task_id, std::string_view status_text);

}  // namespace app
