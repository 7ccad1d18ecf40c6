// First-run setup through the command table: requirement order, the capture start request, the
// completion marker, and the microphone probe kept off the threads that must not wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "account/onboarding.h"
#include "app/commands/commands.h"
#include "app/commands/onboarding_commands.h"
#include "app/microphone_check.h"
#include "app/system_services.h"
#include "platform/fake/shell_fake.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// Holds a fake probe until the test opens it. An unopened wait gives up after a while, so a probe
// run on the wrong thread fails the test instead of hanging it.
class Gate {
 public:
  // Sets the flag under the lock and wakes every waiter, so a waiter cannot miss the change
  // between its check and its sleep.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // Returns once the gate is open or after 5 s, whichever comes first, and does not report
    // which.
    cv_.wait_for(lock, 5s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A command's answer, which blocking and async commands give from another thread.
struct PendingReply {
  platform::InvokeResponder responder() {
    // The responder holds its own shared_ptr to the promise, so the promise stays alive while
    // another thread still holds the responder. Calling it twice would make std::promise throw.
    return [answered = answered](platform::InvokeReply r) { answered->set_value(std::move(r)); };
  }
  // Non-blocking check of whether an answer has been given yet.
  bool arrived() const { return reply.wait_for(0s) == std::future_status::ready; }
  platform::InvokeReply wait() {
    // Waits up to 10 s and turns a missing answer into a "no reply" error. get() may be called
    // only once for each PendingReply.
    if (reply.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no reply"));
    return reply.get();
  }
  // answered is declared before reply, so the promise exists when get_future is called on it.
  std::shared_ptr<std::promise<platform::InvokeReply>> answered = std::make_shared<std::promise<platform::InvokeReply>>();
  std::future<platform::InvokeReply> reply = answered->get_future();
};

// Screen capture reads as granted only in an X11 session.
struct X11Session {
  // Sets DISPLAY and an x11 session type and unsets WAYLAND_DISPLAY, each restored when the object
  // goes.
  tavro_test::ScopedEnv display{"DISPLAY", ":0"};
  tavro_test::ScopedEnv session_type{"XDG_SESSION_TYPE", "x11"};
  tavro_test::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
};

struct SetupRig {
  // Resets the onboarding globals as the unit tests do. It then replaces the permission and model
  // hooks with lambdas that read atomics the test flips between calls.
  SetupRig() {
    onboarding::AUDIO_RUNTIME_FAILED = false;
    onboarding::START_REQUESTED = false;
    onboarding::set_audio_status("waiting");
    application.setup.check_permissions = [this] {
      // Only the microphone answer varies. Accessibility and screen recording always read as
      // granted here.
      return core::Json{{"accessibility", true}, {"microphone", microphone.load()}, {"screen_recording", true}};
    };
    application.setup.model_ready = [this] { return model_ready.load(); };
  }
  platform::InvokeReply call(const std::string& name, const core::Json& args = core::Json::object()) {
    PendingReply reply;
    table.invoke(application, name, args, reply.responder());
    // Waits for the answer even when the command gives it from another thread.
    return reply.wait();
  }
  // Atomic because the hooks may run on threads other than the test's.
  std::atomic<bool> microphone = true;
  std::atomic<bool> model_ready = true;
  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
  app::CommandTable table = app::build_command_table();
};

const char* kModelMissing = "Wait for the speech model to finish downloading, or retry the download.";

}  // namespace

TEST(OnboardingCommands, StartCaptureNeedsEveryRequirementAndAsksOnce) {
  SetupRig s;
  s.model_ready = false;
  // The whole reply is compared: it is an error holding the model message and no value.
  EXPECT_EQ(s.call("start_capture_setup"), platform::InvokeReply(std::unexpected(kModelMissing)));
  // Microphone and model are now both missing, and the microphone message, which comes earlier, is
  // the one given.
  s.microphone = false;  // the earlier requirement is the one named
  EXPECT_EQ(s.call("start_capture_setup").error(), "Connect a microphone and choose it as the input device in your system settings.");
  // Failed start requests leave the flag lowered.
  EXPECT_FALSE(onboarding::START_REQUESTED.load());

  s.microphone = s.model_ready = true;
  ASSERT_TRUE(s.call("start_capture_setup"));
  ASSERT_TRUE(s.call("start_capture_setup"));
  // Two successful calls raise the flag only once. The exchange lowers it, and the next load shows
  // it was not raised twice.
  EXPECT_TRUE(onboarding::START_REQUESTED.exchange(false));
  EXPECT_FALSE(onboarding::START_REQUESTED.load()) << "the second request must not raise it again";

  onboarding::AUDIO_RUNTIME_FAILED = true;
  // With a runtime failure, start_capture_setup names a different remedy than the
  // missing-microphone one.
  EXPECT_EQ(s.call("start_capture_setup").error(), "Reconnect your microphone and restart Tavro Lite to restore capture.");
}

TEST(OnboardingCommands, CompletionWaitsForRunningAudioThenWritesTheMarker) {
  SetupRig s;
  ASSERT_TRUE(s.call("start_capture_setup"));
  // After the start request the audio state is starting, not ready, so completion is refused and
  // no marker is written.
  EXPECT_EQ(s.call("complete_onboarding").error(),
            "The microphone and speech engine are not ready yet. Start capture or retry setup.");
  EXPECT_EQ(s.call("is_onboarding_complete").value(), false);

  onboarding::set_audio_status("ready");
  ASSERT_TRUE(s.call("complete_onboarding"));
  EXPECT_EQ(s.call("is_onboarding_complete").value(), true);
}

TEST(OnboardingCommands, StatusHasItsKeysInOrderAndPermissionsAreChecked) {
  SetupRig s;
  s.application.setup.download_status = [] { return core::Json{{"state", "idle"}}; };
  auto status = s.call("get_onboarding_status");
  ASSERT_TRUE(status);
  std::vector<std::string> keys;
  for (auto it = status->begin(); it != status->end(); ++it) keys.push_back(it.key());
  // The keys must come in this order, which is alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_setup", "email", "has_api_key", "onboarding_complete", "permissions",
                                            "signed_in", "whisper_download", "whisper_model_ready"}));
  EXPECT_EQ((*status)["audio_setup"].dump(), R"({"state":"waiting","error":null})");
  EXPECT_EQ((*status)["signed_in"], false);
  EXPECT_TRUE((*status)["email"].is_null());

  // An unknown permission, a known one, and a missing argument, in that order.
  EXPECT_EQ(s.call("request_permission", {{"permission", "camera"}}).error(), "Unknown permission: camera");
  EXPECT_TRUE(s.call("request_permission", {{"permission", "microphone"}}));
  EXPECT_FALSE(s.call("request_permission", core::Json::object()));
}

TEST(OnboardingCommands, CommandsThatProbeTheMicrophoneNeverHoldTheCallersThread) {
  X11Session x11;
  SetupRig s;
  Gate probe_may_end;
  const auto caller = std::this_thread::get_id();
  std::atomic<int> probes = 0;
  std::atomic<int> probes_on_caller = 0;
  // Installs a microphone probe that counts its runs, counts those on the test's thread, and then
  // blocks on the gate. The second function answers the accessibility read.
  app::connect_permissions(
      s.application,
      [&] {
        ++probes;
        if (std::this_thread::get_id() == caller) ++probes_on_caller;
        probe_may_end.wait();
        return true;
      },
      [] { return true; });

  const std::vector<std::pair<std::string, core::Json>> calls = {{"check_permissions", core::Json::object()},
                                                                 {"get_onboarding_status", core::Json::object()},
                                                                 {"start_capture_setup", core::Json::object()},
                                                                 {"complete_onboarding", core::Json::object()},
                                                                 {"request_permission", {{"permission", "microphone"}}}};
  std::vector<PendingReply> replies(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Five commands are invoked back to back while the probe is held.
    s.table.invoke(s.application, calls[i].first, calls[i].second, replies[i].responder());
  }
  // Every call above has returned while the probe is still held: none waited for it here.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_FALSE(replies[i].arrived()) << calls[i].first;
  // Opening the gate lets the single probe finish, and every held command then answers.
  probe_may_end.open();

  const core::Json granted = {{"accessibility", true}, {"microphone", true}, {"screen_recording", true}};
  EXPECT_EQ(replies[0].wait(), platform::InvokeReply(granted));
  auto status = replies[1].wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["permissions"], granted);
  EXPECT_EQ(replies[2].wait(), platform::InvokeReply(nullptr));
  // complete_onboarding still fails even though start_capture_setup succeeded, because the audio
  // state is starting, not ready.
  EXPECT_EQ(replies[3].wait().error(), "The microphone and speech engine are not ready yet. Start capture or retry setup.");
  EXPECT_EQ(replies[4].wait(), platform::InvokeReply(nullptr));
  EXPECT_EQ(probes_on_caller.load(), 0);
  // Five commands that asked while the probe ran were served by one probe.
  EXPECT_EQ(probes.load(), 1) << "callers that asked together shared one probe";
}

TEST(OnboardingCommands, TheCtrlGCheckReadsTheLastProbeAndNeverProbes) {
  X11Session x11;
  SetupRig s;
  std::atomic<bool> microphone = false;
  std::atomic<bool> accessibility = false;
  std::atomic<int> probes = 0;
  std::atomic<int> switch_reads = 0;
  app::connect_permissions(
      s.application,
      [&] {
        ++probes;
        return microphone.load();
      },
      [&] {
        ++switch_reads;
        return accessibility.load();
      });
  // check_setup_requirements reads only the last probe result. Before any probe the microphone
  // counts as missing, and it still does after microphone flips to true, because nothing has
  // probed.
  EXPECT_EQ(app::check_setup_requirements(s.application), "Connect a microphone and choose it as the input device in your system settings.")
      << "before any probe the microphone reads as missing";
  microphone = true;
  EXPECT_EQ(app::check_setup_requirements(s.application), "Connect a microphone and choose it as the input device in your system settings.");
  EXPECT_EQ(probes.load(), 0);

  // check_permissions runs the probe. The microphone now reads as present, so the next unmet
  // requirement is accessibility, which the switch read returned as false.
  ASSERT_TRUE(s.call("check_permissions"));
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(app::check_setup_requirements(s.application),
            "Enable Accessibility for Tavro Lite so it can read window and document context.");
  accessibility = true;  // switched on elsewhere: the check still reads the last answer
  EXPECT_NE(app::check_setup_requirements(s.application), std::nullopt);
  // A second check_permissions reads the accessibility switch again (switch_reads becomes 2) but
  // reuses the microphone answer (probes stays 1). Only after this does the check pass.
  ASSERT_TRUE(s.call("check_permissions"));
  EXPECT_EQ(app::check_setup_requirements(s.application), std::nullopt);
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(switch_reads.load(), 2);
}

TEST(OnboardingCommands, RevokeTakesAKnownPermissionAndPassesTheAnswerOn) {
  SetupRig s;
  std::vector<std::string> revoked;
  // Records each permission that reaches the hook. The final list shows that the unknown one and
  // the missing argument never reach it.
  s.application.setup.revoke_permission = [&](std::string_view permission) -> std::optional<std::string> {
    revoked.emplace_back(permission);
    if (permission == "accessibility") return std::nullopt;
    return "Tavro Lite can switch off only desktop accessibility; change the others in your system settings.";
  };
  EXPECT_EQ(s.call("revoke_permission", {{"permission", "accessibility"}}), platform::InvokeReply(nullptr));
  EXPECT_EQ(s.call("revoke_permission", {{"permission", "microphone"}}).error(),
            "Tavro Lite can switch off only desktop accessibility; change the others in your system settings.");
  EXPECT_EQ(s.call("revoke_permission", {{"permission", "camera"}}).error(), "Unknown permission: camera");
  EXPECT_FALSE(s.call("revoke_permission", core::Json::object()));
  EXPECT_EQ(revoked, (std::vector<std::string>{"accessibility", "microphone"}));
}

TEST(MicrophoneCheck, AnswersAreSharedForAWhileAndProbesNeverOverlap) {
  std::atomic<bool> present = false;
  std::atomic<int> probes = 0;
  std::atomic<int> running = 0;
  std::atomic<int> most_running = 0;
  // Counts probes and tracks how many run at once, keeping the highest count in most_running. The
  // 1 ms sleep widens the window in which overlapping runs would show.
  auto probe = [&] {
    ++probes;
    const int now = ++running;
    int most = most_running.load();
    // compare_exchange_weak reloads most on failure, so the loop retries until most_running is at
    // least now.
    while (now > most && !most_running.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(1ms);
    --running;
    return present.load();
  };

  // A one-hour lifetime: the first fresh() probes and gets false. The second returns that stored
  // false without probing, even though the microphone is now present.
  app::MicrophoneCheck patient(probe, std::chrono::hours(1));
  EXPECT_EQ(patient.last(), std::nullopt);
  EXPECT_FALSE(patient.fresh());
  present = true;
  EXPECT_FALSE(patient.fresh()) << "a recent answer stands";
  EXPECT_EQ(probes.load(), 1);

  // A zero lifetime makes every fresh() probe, so the change shows at once.
  app::MicrophoneCheck eager(probe, 0ms);
  EXPECT_TRUE(eager.fresh());
  present = false;
  EXPECT_FALSE(eager.fresh()) << "an unplugged microphone shows at the next probe";
  EXPECT_EQ(eager.last(), false);

  probes = 0;
  // 4 threads times 25 calls is 100 calls. No two probes may overlap, and fewer than 100 probes
  // show that callers arriving during a probe shared its answer.
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  {
    // jthread joins on destruction, so every call has finished once this block closes.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kThreads; ++i) {
      callers.emplace_back([&] {
        for (int j = 0; j < kCalls; ++j) (void)eager.fresh();
      });
    }
  }
  EXPECT_EQ(most_running.load(), 1);
  EXPECT_LT(probes.load(), kThreads * kCalls) << "callers that came while a probe ran did not share it";

  // A probe that throws makes fresh() return false. The second call also returns rather than
  // waiting on the failed one.
  app::MicrophoneCheck failing([]() -> bool { throw std::runtime_error("the sound server went away"); }, 0ms);
  EXPECT_FALSE(failing.fresh());
  EXPECT_FALSE(failing.fresh()) << "a failed probe must not leave the next caller waiting";
}
