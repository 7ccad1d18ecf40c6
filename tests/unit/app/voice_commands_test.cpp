// Typed requests and the listening signal through the command table; async handlers answer
// from the runtime.
#include <future>

#include <gtest/gtest.h>

#include "account/onboarding.h"
#include "app/commands/commands.h"
#include "platform/fake/shell_fake.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

struct Rig {
  Rig() {
    onboarding::AUDIO_RUNTIME_FAILED = false;
    onboarding::set_audio_status("waiting");
  }
  platform::InvokeReply call(const std::string& name, const core::Json& args = core::Json::object()) {
    auto answered = std::make_shared<std::promise<platform::InvokeReply>>();
    auto reply = answered->get_future();
    table.invoke(application, name, args, [answered](platform::InvokeReply r) { answered->set_value(std::move(r)); });
    if (reply.wait_for(5s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return reply.get();
  }
  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
  app::CommandTable table = app::build_command_table();
};

}  // namespace

TEST(VoiceCommands, TypedRequestsNeedAFinishedSetupAndSomeText) {
  Rig rig;
  const std::string setup = "Finish capture setup or restart Tavro Lite before sending a request.";
  EXPECT_EQ(rig.call("send_command", {{"text", "note that it works"}}).error(), setup);
  ASSERT_TRUE(onboarding::save_completion(*onboarding::settings_dir()));
  EXPECT_EQ(rig.call("send_command", {{"text", "note that it works"}}).error(), setup) << "audio is not ready yet";

  onboarding::set_audio_status("ready");
  for (const char* blank : {" \n\t ", "\u3000", "\u00a0 \u2003"}) {  // ideographic, no-break and em spaces
    EXPECT_EQ(rig.call("send_command", {{"text", blank}}).error(), "Empty command") << blank;
  }
  EXPECT_EQ(rig.call("send_command", {{"text", 7}}).error(), rig.call("send_command", {{"text", false}}).error());
  ASSERT_TRUE(rig.call("send_command", {{"text", "  note that it works "}}));
  EXPECT_EQ(rig.application.commands->try_receive(), std::optional<std::string>("  note that it works "));
}

TEST(VoiceCommands, ActivateVoiceOnlyRaisesTheSignal) {
  Rig rig;
  ASSERT_TRUE(rig.call("activate_voice"));
  EXPECT_TRUE(rig.application.audio->activate.load());
  EXPECT_EQ(app::get_state(rig.application), app::TavroState::Idle);
  EXPECT_TRUE(rig.shell.events().empty());
}
