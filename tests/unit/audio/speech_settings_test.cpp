// The speech choices in the user's settings file: read back as stored, defaults for anything
// missing or damaged, the file replaced whole with other keys kept, and the engine they come to.
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/speech_settings.h"
#include "core/file_io.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using audio::stt::EngineSetting;
using audio::stt::KeepModelLoaded;
using audio::stt::SpeechSettings;

constexpr uint64_t gib(double n) { return static_cast<uint64_t>(n * (1ull << 30)); }

fs::path settings_path(const tavro_test::TempHome& home) { return home.path() / ".config/tavro/settings.json"; }

}  // namespace

TEST(SpeechSettings, AMissingOrDamagedFileOrValueReadsAsTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    SpeechSettings expected;
  };
  const SpeechSettings defaults{EngineSetting::automatic, KeepModelLoaded::five_minutes};
  const Case cases[] = {
      {"no file", std::nullopt, defaults},
      {"empty file", "", defaults},
      {"cut short", R"({"speech_engine": "parak)", defaults},
      {"not an object", R"(["parakeet", "15m"])", defaults},
      {"values of the wrong type", R"({"speech_engine": 2, "keep_speech_model_loaded": true})", defaults},
      {"unknown values", R"({"speech_engine": "Parakeet", "keep_speech_model_loaded": "15 minutes"})", defaults},
      {"one good value", R"({"speech_engine": "bogus", "keep_speech_model_loaded": "always"})",
       {EngineSetting::automatic, KeepModelLoaded::always}},
      {"both stored", R"({"keep_speech_model_loaded": "15m", "speech_engine": "whisper"})",
       {EngineSetting::whisper, KeepModelLoaded::fifteen_minutes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::TempHome home;
    if (c.file) home.write(".config/tavro/settings.json", *c.file);
    EXPECT_EQ(audio::stt::read_speech_settings(core::SettingsFile::user(), KeepModelLoaded::five_minutes), c.expected);
  }
}

TEST(SpeechSettings, ChangesReplaceTheFileWholeAndKeepWhatElseItHolds) {
  tavro_test::TempHome home;
  home.write(".config/tavro/settings.json", R"({"speech_engine": "whisper", "theme": {"dark": true}})");
  const auto file = core::SettingsFile::user();
  ASSERT_TRUE(audio::stt::save_keep_loaded(file, KeepModelLoaded::five_minutes));
  ASSERT_TRUE(audio::stt::save_engine_setting(file, EngineSetting::parakeet));

  EXPECT_EQ(audio::stt::read_speech_settings(file, KeepModelLoaded::always),
            (SpeechSettings{EngineSetting::parakeet, KeepModelLoaded::five_minutes}));
  auto stored = core::parse_json(*core::read_file(settings_path(home)));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, core::Json::parse(R"({"speech_engine": "parakeet", "theme": {"dark": true}, "keep_speech_model_loaded": "5m"})"));
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_path(home).parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left beside the settings";

  // A damaged file is written over, not merged into.
  home.write(".config/tavro/settings.json", "{\"speech_engine\": ");
  ASSERT_TRUE(audio::stt::save_engine_setting(file, EngineSetting::automatic));
  EXPECT_EQ(core::parse_json(*core::read_file(settings_path(home))).value(), core::Json::parse(R"({"speech_engine": "auto"})"));
}

TEST(SpeechSettings, ChangesMadeAtOnceAllLand) {
  tavro_test::TempHome home;
  const auto file = core::SettingsFile::user();
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&file, w] {
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(file.set("writer" + std::to_string(w), i));
      });
    }
  }
  const core::Json stored = file.read();
  for (int w = 0; w < 4; ++w) EXPECT_EQ(stored.value("writer" + std::to_string(w), -1), 24) << w;
}

TEST(SpeechSettings, TheModelStaysLoadedByDefaultOnlyWithSixteenGigabytes) {
  struct Case {
    std::optional<uint64_t> memory;
    KeepModelLoaded expected;
  };
  // What the kernel reports for 8, 12, 16 and 32 GB machines: the installed memory less firmware
  // and graphics reservations.
  const Case cases[] = {
      {std::nullopt, KeepModelLoaded::fifteen_minutes}, {gib(7.6), KeepModelLoaded::fifteen_minutes},
      {gib(11.6), KeepModelLoaded::fifteen_minutes},   {gib(14.6), KeepModelLoaded::always},
      {gib(15.5), KeepModelLoaded::always},            {gib(31.2), KeepModelLoaded::always},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio::stt::default_keep_loaded(c.memory), c.expected) << c.memory.value_or(0);
  }
  const auto memory = audio::stt::total_memory_bytes();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 256ull << 20);
}

TEST(SpeechSettings, TheEngineInUseFollowsTheVariableThenTheStoredChoice) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> variable;
    audio::stt::SpeechEngineKind expected;
  };
  using audio::stt::SpeechEngineKind;
  // A language Parakeet does not cover: "auto" comes to Whisper whatever the machine has.
  tavro_test::ScopedEnv all("LC_ALL", std::nullopt);
  tavro_test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  tavro_test::ScopedEnv lang("LANG", "ja_JP.UTF-8");
  const Case cases[] = {
      {std::nullopt, std::nullopt, SpeechEngineKind::whisper},
      {"parakeet", std::nullopt, SpeechEngineKind::parakeet},
      {"auto", std::nullopt, SpeechEngineKind::whisper},
      {"parakeet", "whisper", SpeechEngineKind::whisper},
      {"whisper", "parakeet", SpeechEngineKind::parakeet},
      {"parakeet", "fastest", SpeechEngineKind::parakeet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)") + " / " + c.variable.value_or("(none)"));
    tavro_test::TempHome home;
    tavro_test::ScopedEnv variable("TAVRO_STT_ENGINE", c.variable);
    if (c.stored) home.write(".config/tavro/settings.json", R"({"speech_engine": ")" + *c.stored + "\"}");
    EXPECT_EQ(audio::stt::engine_in_use(), c.expected);
  }
}
