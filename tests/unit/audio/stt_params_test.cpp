// An English-only model must be told its language and get the English prompt; a multilingual
// one must detect the language (and still transcribe) with the mixed-script prompt.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/stt_params.h"

namespace {

TEST(TranscriptionParams, LanguageAndPromptFollowTheModelKind) {
  struct Case {
    bool multilingual;
    const char* language;
    const char* prompt;
  };
  for (const Case& c : {Case{false, "en", audio::stt::kEnglishPrompt}, Case{true, nullptr, audio::stt::kMultilingualPrompt}}) {
    SCOPED_TRACE(c.multilingual ? "multilingual" : "English-only");
    const whisper_full_params params = audio::stt::transcription_params(c.multilingual);
    if (c.language == nullptr) {
      EXPECT_EQ(params.language, nullptr);
    } else {
      EXPECT_STREQ(params.language, c.language);
    }
    EXPECT_FALSE(params.detect_language);  // would stop after detection
    EXPECT_STREQ(params.initial_prompt, c.prompt);
    EXPECT_EQ(params.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(params.beam_search.beam_size, 2);
    EXPECT_TRUE(params.token_timestamps);
    EXPECT_TRUE(params.no_context);
    EXPECT_LE(params.n_threads, 8);
    EXPECT_GE(params.n_threads, 1);
  }
}

}  // namespace
