// Which recogniser a user gets: Parakeet only where it understands the user's language and no
// GPU makes Whisper fast, unless the user (or TAVRO_STT_ENGINE) says otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "audio/engine_choice.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace {

using audio::stt::EngineSetting;
using audio::stt::SpeechEngineKind;
using tavro_test::ScopedEnv;

constexpr auto kWhisper = SpeechEngineKind::whisper;
constexpr auto kParakeet = SpeechEngineKind::parakeet;

TEST(EngineChoice, FollowsLocaleGpuAndSetting) {
  struct Case {
    const char* locale;
    bool gpu;
    EngineSetting setting;
    SpeechEngineKind expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", false, EngineSetting::automatic, kParakeet},
      {"de_DE.UTF-8", true, EngineSetting::automatic, kWhisper},
      {"uk_UA.UTF-8", false, EngineSetting::automatic, kParakeet},
      {"pt_BR", false, EngineSetting::automatic, kParakeet},
      {"mt_MT.UTF-8", false, EngineSetting::automatic, kParakeet},
      {"C", false, EngineSetting::automatic, kParakeet},  // English
      {"", false, EngineSetting::automatic, kParakeet},
      {"zh_CN.UTF-8", false, EngineSetting::automatic, kWhisper},
      {"ja_JP.UTF-8", false, EngineSetting::automatic, kWhisper},
      {"ko_KR.UTF-8", false, EngineSetting::automatic, kWhisper},
      {"nb_NO.UTF-8", false, EngineSetting::automatic, kWhisper},  // European, but not among its 25
      {"tr_TR.UTF-8", false, EngineSetting::automatic, kWhisper},
      {"zh_CN.UTF-8", false, EngineSetting::parakeet, kParakeet},  // explicit settings win
      {"de_DE.UTF-8", false, EngineSetting::whisper, kWhisper},
      {"en_US.UTF-8", true, EngineSetting::parakeet, kParakeet},
      {"ja_JP.UTF-8", true, EngineSetting::whisper, kWhisper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.locale << "\" gpu=" << c.gpu << " setting="
                                      << audio::stt::engine_setting_name(c.setting));
    EXPECT_EQ(audio::stt::choose_engine(c.setting, audio::stt::locale_language(c.locale), c.gpu), c.expected);
  }
}

TEST(EngineChoice, LocaleNamesGiveTheirLanguage) {
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh"}, {"de_DE", "de"}, {"fr", "fr"},       {"sr_RS@latin", "sr"},
      {"ca_ES.UTF-8@valencia", "ca"}, {"EN_us.utf8", "en"}, {"fil_PH", "fil"}, {"C", "en"},
      {"C.UTF-8", "en"},     {"POSIX", "en"}, {"", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio::stt::locale_language(c.locale), c.language) << '"' << c.locale << '"';
  }
}

TEST(EngineChoice, UserLanguageComesFromTheFirstSetLocaleVariable) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    const char* language;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "de"},
      {std::nullopt, "fr_FR.UTF-8", "ja_JP.UTF-8", "fr"},
      {"", "", "ja_JP.UTF-8", "ja"},  // empty passes on, as unset
      {std::nullopt, std::nullopt, "pl_PL.UTF-8", "pl"},
      {"C", std::nullopt, "pl_PL.UTF-8", "en"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
  };
  for (const Case& c : cases) {
    ScopedEnv lc_all("LC_ALL", c.lc_all), lc_messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
    EXPECT_EQ(audio::stt::user_language(), c.language)
        << c.lc_all.value_or("(unset)") << " / " << c.lc_messages.value_or("(unset)") << " / " << c.lang.value_or("(unset)");
  }
}

TEST(EngineChoice, VariableReplacesTheStoredSettingWhenValid) {
  struct Case {
    std::optional<std::string> variable;
    EngineSetting stored;
    EngineSetting expected;
    bool warned;
  };
  const Case cases[] = {
      {std::nullopt, EngineSetting::whisper, EngineSetting::whisper, false},
      {"", EngineSetting::parakeet, EngineSetting::parakeet, false},
      {"parakeet", EngineSetting::whisper, EngineSetting::parakeet, false},
      {"whisper", EngineSetting::automatic, EngineSetting::whisper, false},
      {"auto", EngineSetting::parakeet, EngineSetting::automatic, false},
      {"Parakeet", EngineSetting::whisper, EngineSetting::whisper, true},
      {"automatic", EngineSetting::parakeet, EngineSetting::parakeet, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    ScopedEnv variable(audio::stt::kEngineOverrideVariable, c.variable);
    tavro_test::LogCapture log("tavro_lib::audio");
    EXPECT_EQ(audio::stt::effective_engine_setting(c.stored), c.expected);
    const bool warned = std::ranges::any_of(log.lines(), [](const std::string& line) {
      return line.starts_with("warning Ignoring TAVRO_STT_ENGINE=");
    });
    EXPECT_EQ(warned, c.warned);
  }
}

}  // namespace
