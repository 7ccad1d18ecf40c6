// The assistant state rule and the Ctrl+G handler, against an in-memory shell.
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "app/shortcut_handler.h"
#include "platform/fake/shell_fake.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using app::AudioState;
using app::TavroState;
using platform::KeyState;
using namespace std::chrono_literals;

TEST(CoerceState, BusyTurnAndRunningTaskCoverOnlyTheRightStates) {
  struct Case {
    TavroState requested;
    app::CoercionInputs inputs;
    TavroState expected;
  };
  const app::CoercionInputs none{};
  const app::CoercionInputs recording{AudioState::Listening, false, false};
  const app::CoercionInputs starting{AudioState::Idle, true, false};
  const app::CoercionInputs task{AudioState::Idle, false, true};
  const app::CoercionInputs processing{AudioState::Processing, false, false};
  const Case cases[] = {
      {TavroState::Idle, none, TavroState::Idle},
      {TavroState::Idle, recording, TavroState::Listening},
      {TavroState::Working, recording, TavroState::Listening},
      {TavroState::Speaking, starting, TavroState::Listening},
      {TavroState::Error, recording, TavroState::Error},  // errors always show
      {TavroState::Paused, recording, TavroState::Paused},
      {TavroState::Idle, task, TavroState::Working},
      {TavroState::Speaking, task, TavroState::Speaking},
      {TavroState::Idle, processing, TavroState::Idle},  // finishing a transcription is not busy
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::coerce_state(c.requested, c.inputs), c.expected)
        << app::log_name(c.requested) << " audio=" << static_cast<int>(c.inputs.audio);
  }
}

TEST(ShortcutGate, DebouncesPressesAndIgnoresAutoRepeat) {
  app::ShortcutGate gate;
  auto t0 = app::ShortcutGate::Clock::now();
  EXPECT_TRUE(gate.accept(KeyState::Pressed, t0));
  EXPECT_FALSE(gate.accept(KeyState::Pressed, t0 + 30ms));  // held: auto-repeat
  EXPECT_FALSE(gate.accept(KeyState::Pressed, t0 + 900ms));  // still held, long after
  EXPECT_FALSE(gate.accept(KeyState::Released, t0 + 950ms));
  EXPECT_TRUE(gate.accept(KeyState::Pressed, t0 + 1000ms));

  app::ShortcutGate quick;
  EXPECT_TRUE(quick.accept(KeyState::Pressed, t0));
  quick.accept(KeyState::Released, t0 + 100ms);
  EXPECT_FALSE(quick.accept(KeyState::Pressed, t0 + 400ms));  // too soon after the last accepted one
  quick.accept(KeyState::Released, t0 + 450ms);
  EXPECT_TRUE(quick.accept(KeyState::Pressed, t0 + 600ms));
}

namespace {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.create_window({"overlay", "Tavro", "index.html", 400, 260, 1500, 20}));
    application.events.add_listener([this](std::string_view e, const core::Json& p) { shell.emit(e, p); });
    app::UI_OPEN = false;
  }
  void press() {
    app::handle_shortcut(application, KeyState::Pressed);
    app::handle_shortcut(application, KeyState::Released);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell.events()) names.push_back(e.name);
    return names;
  }

  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
};

}  // namespace

TEST_F(AppFixture, SettingTheSameStateTwiceEmitsOnce) {
  app::set_state(application, TavroState::Working);
  app::set_state(application, TavroState::Working);
  app::set_state(application, TavroState::Idle);
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, "working");
  EXPECT_EQ(events[1].payload, "idle");
}

TEST_F(AppFixture, StopSpeakingOnlyEndsSpeaking) {
  int silenced = 0;
  application.services.silence_all_speech = [&] { ++silenced; };
  app::set_state(application, TavroState::Working);
  app::stop_speaking(application);
  EXPECT_EQ(app::get_state(application), TavroState::Working);

  application.app.state = TavroState::Speaking;
  app::stop_speaking(application);
  EXPECT_EQ(app::get_state(application), TavroState::Idle);
  EXPECT_EQ(shell.events().back().payload, "idle");
  EXPECT_EQ(silenced, 2);
}

TEST_F(AppFixture, CtrlGWithoutAReadySetupOpensTheSetupWindow) {
  // Onboarding done, but no audio setup: a turn must not pretend to start.
  home.write(".config/tavro/onboarding_complete", "");
  shell.show_window("overlay", false);
  press();
  EXPECT_THAT(event_names(), testing::ElementsAre(std::string(app::events::kOpenSettings)));
  EXPECT_EQ(shell.events().back().payload, true);
  auto window = shell.window("overlay");
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(window->options.width, 420);
  EXPECT_EQ(window->options.height, 720);  // 1080 - 40, clamped to 720
  EXPECT_TRUE(app::UI_OPEN.load());
  EXPECT_EQ(app::get_state(application), TavroState::Idle);
}

TEST_F(AppFixture, CtrlGBeforeOnboardingOpensOnboardingEvenWithAReadySetup) {
  onboarding::set_audio_status("ready");
  application.setup.check_permissions = [] {
    return core::Json{{"accessibility", true}, {"microphone", true}, {"screen_recording", true}};
  };
  application.setup.model_ready = [] { return true; };
  press();
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().name, app::events::kOpenSettings);
  EXPECT_EQ(shell.events().back().payload, false);
}

TEST_F(AppFixture, CtrlGWhileTranscribingOnlyReportsProgress) {
  application.audio->state = AudioState::Processing;
  press();
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, app::events::kThinking);
  EXPECT_EQ(events[0].payload, "Finishing transcription…");
}

TEST_F(AppFixture, CtrlGWhileListeningStopsTheTurn) {
  std::vector<std::string> sounds;
  application.services.play_sound = [&](std::string_view s) { sounds.emplace_back(s); };
  application.audio->state = AudioState::Listening;
  application.app.activation_pending = true;
  application.app.state = TavroState::Listening;
  press();
  EXPECT_EQ(application.audio->state.load(), AudioState::Processing);
  EXPECT_TRUE(application.audio->deactivate.load());
  EXPECT_FALSE(application.app.activation_pending);
  EXPECT_EQ(app::get_state(application), TavroState::Working);
  EXPECT_THAT(sounds, testing::ElementsAre("Pop"));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, "working");
  EXPECT_EQ(events[1].payload, "Transcribing…");
}

TEST_F(AppFixture, TwoPressesCloserThanTheDebounceActOnce) {
  application.audio->state = AudioState::Processing;
  press();
  press();  // within 500 ms of the first
  EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(AppFixture, CtrlGWithSetupDoneStartsListeningAndForgetsTheLastTurnsSelection) {
  home.write(".config/tavro/onboarding_complete", "");
  onboarding::set_audio_status("ready");
  application.setup.check_permissions = [] {
    return core::Json{{"accessibility", true}, {"microphone", true}, {"screen_recording", true}};
  };
  application.setup.model_ready = [] { return true; };
  std::vector<std::string> sounds;
  application.services.play_sound = [&](std::string_view s) { sounds.emplace_back(s); };
  application.pending_selection.set("selected before the previous turn");
  press();
  EXPECT_THAT(sounds, testing::ElementsAre("Tink"));
  EXPECT_TRUE(application.audio->activate.load());
  EXPECT_TRUE(application.app.activation_pending);
  EXPECT_EQ(app::get_state(application), TavroState::Listening);
  EXPECT_EQ(shell.events().back().payload, "listening");
  EXPECT_FALSE(application.pending_selection.take());
  onboarding::set_audio_status("waiting");
}

TEST_F(AppFixture, EveryWayTheStateChangesLogsIt) {
  home.write(".config/tavro/onboarding_complete", "");
  onboarding::set_audio_status("ready");
  application.setup.check_permissions = [] {
    return core::Json{{"accessibility", true}, {"microphone", true}, {"screen_recording", true}};
  };
  application.setup.model_ready = [] { return true; };
  application.services.silence_all_speech = [] {};
  tavro_test::LogCapture log("tavro_lib");

  press();  // Ctrl+G starts a turn
  application.audio->activate = false;
  application.app.activation_pending = false;
  app::set_state(application, TavroState::Speaking);
  app::stop_speaking(application);

  std::vector<std::string> changes;
  for (const auto& line : log.lines()) {
    if (line.find("State → ") != std::string::npos) changes.push_back(line);
  }
  EXPECT_THAT(changes, testing::ElementsAre("info State → Listening", "info State → Speaking", "info State → Idle"));
  onboarding::set_audio_status("waiting");
}

// Events leave after the application lock is released; two threads changing the state at the same
// moment must still leave the page on the state that was stored last.
TEST_F(AppFixture, TheLastStateEventDeliveredIsTheStoredStateUnderTwoThreads) {
  application.services.silence_all_speech = [] {};
  std::mutex mutex;
  std::string delivered;
  application.events.add_listener([&](std::string_view name, const core::Json& payload) {
    if (name != app::events::kStateChanged) return;
    // A listener takes a moment (the page's serialising), long enough for the other thread's
    // event to overtake this one if nothing keeps them in order.
    std::this_thread::sleep_for(20us);
    std::lock_guard lock(mutex);
    delivered = payload.get<std::string>();
  });
  const std::function<void()> working = [&] { app::set_state(application, TavroState::Working); };
  const std::function<void()> idle = [&] { app::set_state(application, TavroState::Idle); };
  const std::function<void()> stop = [&] { app::stop_speaking(application); };
  struct Case {
    const char* name;
    const std::function<void()>& first;
    const std::function<void()>& second;
  };
  const Case cases[] = {{"set_state against set_state", working, idle}, {"set_state against stop_speaking", working, stop}};
  // The log line of every change would only slow the race down.
  core::log::init_with_filter("tavro_lib=warn");
  for (const auto& c : cases) {
    int mismatches = 0;
    for (int round = 0; round < 1000; ++round) {
      app::set_state(application, TavroState::Speaking);
      std::latch go(2);
      {
        std::jthread one([&] {
          go.arrive_and_wait();
          c.first();
        });
        std::jthread two([&] {
          go.arrive_and_wait();
          c.second();
        });
      }
      std::lock_guard lock(mutex);
      if (delivered != app::json_name(app::get_state(application))) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << c.name << ": rounds whose last event was not the stored state";
  }
  core::log::init_with_filter(core::log::kDefaultFilter);
}
