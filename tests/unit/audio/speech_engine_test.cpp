// The engines' names as settings, variables and logs spell them.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "audio/speech_engine.h"

namespace {

using audio::stt::SpeechEngineKind;

TEST(SpeechEngineNames, EachEngineReadsBackFromItsNameAndNothingElseDoes) {
  for (const auto kind : {SpeechEngineKind::whisper, SpeechEngineKind::parakeet}) {
    EXPECT_EQ(audio::stt::engine_from_name(audio::stt::engine_name(kind)), kind);
  }
  EXPECT_EQ(audio::stt::engine_name(SpeechEngineKind::whisper), "whisper");
  EXPECT_EQ(audio::stt::engine_name(SpeechEngineKind::parakeet), "parakeet");
  for (const std::string_view other : {"", "auto", "Whisper", "parakeet ", "whisper.cpp"}) {
    EXPECT_EQ(audio::stt::engine_from_name(other), std::nullopt) << other;
  }
}

}  // namespace
