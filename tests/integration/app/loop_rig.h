#pragma once
// The orchestration loop on a real runtime with a real database file, real espeak-ng speaking
// into a private sound server and a loopback stand-in for the hosted disambiguator. Time is moved
// by hand, audio events and typed requests are scripted, and the storyboard pipeline is replaced
// by a recorder (it does not exist yet).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "account/onboarding.h"
#include "app/application.h"
#include "app/loop/loop_clock.h"
#include "app/loop/orchestration_loop.h"
#include "core/bounded_channel.h"
#include "core/json.h"
#include "platform/fake/shell_fake.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/pulse_session.h"
#include "support/temp_home.h"
#include "turn/routing/disambiguator.h"

namespace loop_test {

using namespace std::chrono_literals;

// Every wait below ends long before this unless something is broken.
inline constexpr auto kBound = 20s;

class ManualClock final : public app::LoopClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  boost::asio::awaitable<void> wait_until(TimePoint at) override {
    auto wake = std::make_shared<core::BoundedChannel<bool>>(co_await boost::asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      if (at <= now_) co_return;
      waiters_.push_back({at, wake});
    }
    (void)co_await wake->receive();
  }

  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    std::erase_if(waiters_, [&](const Waiter& waiter) {
      if (waiter.at > now_) return false;
      (void)waiter.wake->try_send(true);
      return true;
    });
  }

  // How many waits have not come due yet.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    TimePoint at;
    std::shared_ptr<core::BoundedChannel<bool>> wake;
  };
  mutable std::mutex mutex_;
  TimePoint now_ = TimePoint{} + 1000h;
  std::vector<Waiter> waiters_;
};

struct Emitted {
  std::string name;
  core::Json payload;
};

// Everything the loop told the page, the analytics call sites and the pipeline, in order.
class Record {
 public:
  void add_event(std::string_view name, const core::Json& payload) { push([&] { events_.push_back({std::string(name), payload}); }); }
  void add_tracked(std::string_view name, const core::Json& properties) {
    push([&] { tracked_.push_back({std::string(name), properties}); });
  }
  void add_start(const app::TaskStart& start) { push([&] { starts_.push_back(start); }); }

  std::vector<Emitted> events() const { return read(events_); }
  std::vector<Emitted> tracked() const { return read(tracked_); }
  std::vector<app::TaskStart> starts() const { return read(starts_); }

  std::vector<Emitted> events_named(std::string_view name) const {
    std::vector<Emitted> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // The state changes and progress lines, as the bubble shows them.
  std::vector<std::string> bubble() const {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.name == "tavro-state-changed" || e.name == "tavro-thinking") out.push_back(e.payload.get<std::string>());
    }
    return out;
  }

  // True once `done` holds; false when it did not within kBound. Polls, because some conditions
  // (log lines, the state) change without an event being recorded.
  bool wait(const std::function<bool()>& done) const {
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 10ms);
    }
    return true;
  }

 private:
  void push(const std::function<void()>& add) {
    {
      std::lock_guard lock(mutex_);
      add();
    }
    changed_.notify_all();
  }
  template <typename T>
  std::vector<T> read(const std::vector<T>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> events_;
  std::vector<Emitted> tracked_;
  std::vector<app::TaskStart> starts_;
};

// The hosted model's answer to the disambiguator, settable per case.
class FakeAiService {
 public:
  FakeAiService() {
    server_.http.Post("/v1/messages", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_;
      res.status = status_;
      core::Json body = {{"id", "msg_1"},
                         {"content", core::Json::array({{{"type", "text"}, {"text", reply_}}})},
                         {"stop_reason", "end_turn"}};
      res.set_content(status_ == 200 ? core::to_compact(body) : R"({"error":"overloaded"})", "application/json");
    });
    server_.start();
  }
  void answer(int status, std::string reply) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(reply);
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  tavro_test::LoopbackServer server_;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string reply_ = "AGENT";
  int requests_ = 0;
};

// One application with its loop. Members are destroyed bottom-up: the application (and with it
// the runtime) goes before anything its threads may still touch.
struct RigOptions {
  // The pipeline stand-in marks each task Running, as the real pipeline does when it starts.
  bool pipeline_marks_running = false;
  bool with_storage = true;
};

class LoopRig {
 public:
  explicit LoopRig(RigOptions chosen = {}) : options(chosen) {
    onboarding::AUDIO_RUNTIME_FAILED = false;
    application.events.add_listener([this](std::string_view name, const core::Json& payload) { record.add_event(name, payload); });
    application.services.track = [this](std::string_view name, const core::Json& props) { record.add_tracked(name, props); };
    application.services.spawn_task_pipeline = [this](app::Application& a, const app::TaskStart& start) {
      if (options.pipeline_marks_running) {
        std::lock_guard lock(a.lock);
        if (auto* task = a.app.tasks.find(start.task_id)) task->status = task_queue::TaskStatus::Running;
      }
      record.add_start(start);
    };
    if (options.with_storage) {
      auto opened = storage::Storage::open();
      EXPECT_TRUE(opened) << opened.error();
      if (opened) application.app.storage = *opened;
    }
  }
  ~LoopRig() {
    audio->close();
    application.commands->close();
    onboarding::AUDIO_RUNTIME_FAILED = false;
    app::UI_OPEN = false;
  }

  void start() {
    app::OrchestrationInputs inputs;
    inputs.audio_events = audio;
    inputs.commands = application.commands;
    inputs.clock = clock;
    inputs.disambiguator = &disambiguator;
    inputs.speech_model_loading = speech_model_loading;
    app::start_orchestration_loop(application, std::move(inputs));
  }

  void hear(audio::AudioEvent event) { ASSERT_TRUE(audio->try_send(std::move(event))); }
  void type(std::string text) { ASSERT_TRUE(application.commands->try_send(std::move(text))); }

  // A whole spoken turn as the pipeline reports it.
  void speak_turn(std::string text, std::vector<audio::TimedWord> words) {
    hear(audio::RecordingStarted{std::chrono::steady_clock::now()});
    hear(audio::RecordingStopped{1800, audio::RecordingStopReason::Shortcut});
    hear(audio::Transcription{std::move(text), std::nullopt, std::move(words)});
    hear(audio::TurnFinished{true});
  }

  std::vector<task_queue::Task> tasks() {
    std::lock_guard lock(application.lock);
    return application.app.tasks.tasks();
  }
  app::TavroState state() { return app::get_state(application); }
  storage::Storage& db() { return *application.app.storage; }

  RigOptions options;
  // What the loop is told about the speech model; unset: nothing.
  std::function<bool()> speech_model_loading;
  tavro_test::LogCapture log{"tavro_lib"};
  tavro_test::TempHome home;
  FakeAiService ai;
  disambiguator::Disambiguator disambiguator{ai.base_url()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Record record;
  platform::FakeShell shell;
  app::Application application{shell};
  std::shared_ptr<audio::AudioEventChannel> audio =
      std::make_shared<audio::AudioEventChannel>(application.runtime.executor(), audio::kAudioEventCapacity);
};

// espeak-ng speaks into a private sound server, never into the machine's.
using LoopTest = tavro_test::WithSoundServer;

}  // namespace loop_test
