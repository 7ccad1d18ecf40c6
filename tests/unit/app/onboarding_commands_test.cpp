// First-run setup through the command table: requirement order, the capture start request and
// the completion marker.
#include <gtest/gtest.h>

#include "account/onboarding.h"
#include "app/commands/commands.h"
#include "platform/fake/shell_fake.h"
#include "support/temp_home.h"

namespace {

struct SetupRig {
  SetupRig() {
    onboarding::AUDIO_RUNTIME_FAILED = false;
    onboarding::START_REQUESTED = false;
    onboarding::set_audio_status("waiting");
    application.setup.check_permissions = [this] {
      return core::Json{{"accessibility", true}, {"microphone", microphone}, {"screen_recording", true}};
    };
    application.setup.model_ready = [this] { return model_ready; };
  }
  platform::InvokeReply call(const std::string& name, const core::Json& args = core::Json::object()) {
    platform::InvokeReply out = std::unexpected(std::string("no reply"));
    table.invoke(application, name, args, [&](platform::InvokeReply r) { out = std::move(r); });
    return out;
  }
  bool microphone = true;
  bool model_ready = true;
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
  EXPECT_EQ(s.call("start_capture_setup"), platform::InvokeReply(std::unexpected(kModelMissing)));
  s.microphone = false;  // the earlier requirement is the one named
  EXPECT_EQ(s.call("start_capture_setup").error(), "Enable Microphone access for Tavro Lite in System Settings.");
  EXPECT_FALSE(onboarding::START_REQUESTED.load());

  s.microphone = s.model_ready = true;
  ASSERT_TRUE(s.call("start_capture_setup"));
  ASSERT_TRUE(s.call("start_capture_setup"));
  EXPECT_TRUE(onboarding::START_REQUESTED.exchange(false));
  EXPECT_FALSE(onboarding::START_REQUESTED.load()) << "the second request must not raise it again";

  onboarding::AUDIO_RUNTIME_FAILED = true;
  EXPECT_EQ(s.call("start_capture_setup").error(), "Reconnect your microphone and restart Tavro Lite to restore capture.");
}

TEST(OnboardingCommands, CompletionWaitsForRunningAudioThenWritesTheMarker) {
  SetupRig s;
  ASSERT_TRUE(s.call("start_capture_setup"));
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
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_setup", "email", "has_api_key", "onboarding_complete", "permissions",
                                            "signed_in", "whisper_download", "whisper_model_ready"}));
  EXPECT_EQ((*status)["audio_setup"].dump(), R"({"state":"waiting","error":null})");
  EXPECT_EQ((*status)["signed_in"], false);
  EXPECT_TRUE((*status)["email"].is_null());

  EXPECT_EQ(s.call("request_permission", {{"permission", "camera"}}).error(), "Unknown permission: camera");
  EXPECT_TRUE(s.call("request_permission", {{"permission", "microphone"}}));
  EXPECT_FALSE(s.call("request_permission", core::Json::object()));
}
