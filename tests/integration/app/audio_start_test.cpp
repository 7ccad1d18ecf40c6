// Starting audio capture when the start keeps failing: the launch asks once, each later attempt
// needs a start request of the user's, attempts are at least a second apart, and a model download
// that failed is not fetched again until the user asks.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/onboarding.h"
#include "app/audio_pipeline.h"
#include "audio/model_downloader.h"
#include "platform/fake/shell_fake.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a failed start is watched for attempts nobody asked for.
constexpr auto kWatch = 5s;
// Every wait below ends long before this unless something is broken.
constexpr auto kBound = 20s;

// Thread-safe list of instants, with a wait for the n-th.
class Instants {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      at_.push_back(Clock::now());
    }
    changed_.notify_all();
  }
  std::vector<Clock::time_point> all() const {
    std::lock_guard lock(mutex_);
    return at_;
  }
  std::size_t count() const { return all().size(); }
  bool wait_for(std::size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return at_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Clock::time_point> at_;
};

bool wait_for_status(std::string_view state) {
  const auto give_up = Clock::now() + kBound;
  while (onboarding::audio_status().state != state) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void reset_onboarding() {
  onboarding::AUDIO_RUNTIME_FAILED = false;
  onboarding::START_REQUESTED = false;
  onboarding::set_audio_status("waiting");
}

// The real start steps, with onboarding finished, against a model server that has no model and a
// microphone probe that answers as told. Members go bottom-up: the start thread first.
struct StartRig {
  explicit StartRig(bool microphone) {
    reset_onboarding();
    home.write(".config/tavro/onboarding_complete", "1");
    models.http.Get(R"(/models/([^/]+))", [this](const httplib::Request&, httplib::Response& response) {
      downloads.add();
      response.status = 404;
    });
    models.start();
    downloader.emplace(models.base_url() + "/models/ggml-large-v3-turbo.bin");
    steps = app::audio_start_steps(application, &*downloader);
    steps.microphone_granted = [this, microphone] {
      attempts.add();
      return microphone;
    };
    steps.run = [](app::OrchestrationInputs) { ADD_FAILURE() << "a start succeeded without a model"; };
  }
  ~StartRig() {
    starter.request_stop();
    if (starter.joinable()) starter.join();
    reset_onboarding();
  }

  void run() {
    starter = std::jthread([this](std::stop_token stop) { app::run_audio_starts(steps, stop); });
  }

  tavro_test::ScopedEnv no_model_override{"TAVRO_WHISPER_MODEL", std::nullopt};
  tavro_test::TempHome home;
  Instants attempts;
  Instants downloads;
  tavro_test::LoopbackServer models;
  std::optional<audio::stt::ModelDownloader> downloader;
  platform::FakeShell shell;
  app::Application application{shell};
  app::AudioStartSteps steps;
  std::jthread starter;
};

}  // namespace

TEST(AudioStart, AFailedStartWaitsForTheUsersNextRequestAndAttemptsAreASecondApart) {
  struct Case {
    const char* name;
    bool microphone;
    std::string error_start;
  };
  const Case cases[] = {
      {"no microphone", false, "Enable Microphone access, then retry Start capture in Settings."},
      {"the model cannot be downloaded", true, "Capture could not start: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig(c.microphone);
    rig.run();
    ASSERT_TRUE(rig.attempts.wait_for(1)) << "onboarding was complete at launch: the start is asked for by itself";
    ASSERT_TRUE(wait_for_status("error"));
    const std::size_t downloads = rig.downloads.count();
    EXPECT_EQ(downloads > 0, c.microphone);

    std::this_thread::sleep_for(kWatch);
    EXPECT_EQ(rig.attempts.count(), 1u) << "retried with nobody asking";
    EXPECT_EQ(rig.downloads.count(), downloads) << "a failed download was fetched again with nobody asking";
    const auto status = onboarding::audio_status();
    EXPECT_EQ(status.state, "error");
    EXPECT_TRUE(status.error && status.error->starts_with(c.error_start)) << status.error.value_or("(none)");

    // The user's Start capture tries again, download included; asked again at once, the next
    // attempt waits out the second since the last.
    onboarding::request_start();
    ASSERT_TRUE(rig.attempts.wait_for(2));
    ASSERT_TRUE(wait_for_status("error"));
    EXPECT_EQ(rig.downloads.count() > downloads, c.microphone);
    onboarding::request_start();
    ASSERT_TRUE(rig.attempts.wait_for(3));
    const auto at = rig.attempts.all();
    EXPECT_GE(at[2] - at[1], app::kMinStartInterval);
  }
}
