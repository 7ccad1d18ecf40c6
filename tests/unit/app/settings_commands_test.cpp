// The speech choices through the command table: read, changed, refused when malformed, and passed
// on to the running model and to the model questions of onboarding.
#include <future>

#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "audio/speech_model_holder.h"
#include "audio/speech_settings.h"
#include "platform/fake/shell_fake.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace std::chrono_literals;

class SilentWhisper final : public audio::stt::SpeechEngine {
 public:
  core::Result<audio::stt::Transcript> transcribe_timed(std::span<const float>) const override { return audio::stt::Transcript{}; }
  audio::stt::SpeechEngineKind kind() const override { return audio::stt::SpeechEngineKind::whisper; }
};

struct Rig {
  platform::InvokeReply call(const std::string& name, const core::Json& args = core::Json::object()) {
    auto answered = std::make_shared<std::promise<platform::InvokeReply>>();
    auto reply = answered->get_future();
    table.invoke(application, name, args, [answered](platform::InvokeReply r) { answered->set_value(std::move(r)); });
    if (reply.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return reply.get();
  }
  // A language Parakeet does not cover: "auto" comes to Whisper on any machine.
  tavro_test::ScopedEnv all{"LC_ALL", std::nullopt};
  tavro_test::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
  tavro_test::ScopedEnv lang{"LANG", "ja_JP.UTF-8"};
  tavro_test::ScopedEnv no_engine_override{"TAVRO_STT_ENGINE", std::nullopt};
  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
  app::CommandTable table = app::build_command_table();
};

core::Json settings(std::string_view engine, std::string_view keep, std::string_view in_use) {
  return {{"engine", engine}, {"keep_model_loaded", keep}, {"engine_in_use", in_use}};
}

}  // namespace

TEST(SettingsCommands, SpeechChoicesAreReadChangedAndKeptAcrossReads) {
  Rig rig;
  const auto keep_default = audio::stt::keep_loaded_name(audio::stt::default_keep_loaded(audio::stt::total_memory_bytes()));
  EXPECT_EQ(rig.call("get_speech_settings"), settings("auto", keep_default, "whisper"));
  EXPECT_EQ(rig.call("set_speech_engine", {{"engine", "parakeet"}}), settings("parakeet", keep_default, "parakeet"));
  EXPECT_EQ(rig.call("set_keep_model_loaded", {{"keep", "5m"}}), settings("parakeet", "5m", "parakeet"));

  struct Case {
    const char* command;
    core::Json args;
    std::string error;
  };
  const Case refused[] = {
      {"set_speech_engine", core::Json::object(), "Missing argument 'engine' for set_speech_engine"},
      {"set_speech_engine", {{"engine", 2}}, "Argument 'engine' of set_speech_engine must be a string"},
      {"set_speech_engine", {{"engine", "Parakeet"}},
       R"(Argument 'engine' of set_speech_engine must be "auto", "whisper" or "parakeet")"},
      {"set_keep_model_loaded", {{"keep", "15 minutes"}}, R"(Argument 'keep' of set_keep_model_loaded must be "always", "15m" or "5m")"},
      {"set_keep_model_loaded", {{"keep", nullptr}}, "Missing argument 'keep' for set_keep_model_loaded"},
  };
  for (const auto& c : refused) {
    auto reply = rig.call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(rig.call("get_speech_settings"), settings("parakeet", "5m", "parakeet")) << "a refused change changed something";
}

TEST(SettingsCommands, ANewEngineLetsTheRunningModelGoAndTheModelQuestionsFollowIt) {
  Rig rig;
  // A Whisper model the files check accepts; no Parakeet model anywhere.
  const auto whisper_model = rig.home.path() / "whisper.bin";
  rig.home.write("whisper.bin", "lmgg");
  std::filesystem::resize_file(whisper_model, 2u << 20);
  tavro_test::ScopedEnv whisper("TAVRO_WHISPER_MODEL", whisper_model.string());
  tavro_test::ScopedEnv no_parakeet("TAVRO_PARAKEET_MODEL", std::nullopt);

  auto model = std::make_shared<audio::stt::SpeechModelHolder>(audio::stt::SpeechModelHolderOptions{
      .load = [] { return core::Result<std::shared_ptr<const audio::stt::SpeechEngine>>(std::make_shared<SilentWhisper>()); },
      .keep_loaded = std::nullopt,
      .in_turn = {},
      .load_wait = {}});
  ASSERT_TRUE(model->load());
  rig.application.app.speech_model = model;
  EXPECT_EQ(rig.call("is_whisper_model_ready"), core::Json(true));

  // Choices that come to the engine already loaded keep it.
  for (const char* same : {"whisper", "auto"}) {
    ASSERT_TRUE(rig.call("set_speech_engine", {{"engine", same}}));
    EXPECT_EQ(model->loaded(), audio::stt::SpeechEngineKind::whisper) << same;
  }
  ASSERT_TRUE(rig.call("set_speech_engine", {{"engine", "parakeet"}}));
  EXPECT_FALSE(model->loaded());
  EXPECT_EQ(rig.call("is_whisper_model_ready"), core::Json(false)) << "the model box asks about Parakeet's model now";
  ASSERT_TRUE(rig.call("set_speech_engine", {{"engine", "whisper"}}));
  EXPECT_EQ(rig.call("is_whisper_model_ready"), core::Json(true));
}
