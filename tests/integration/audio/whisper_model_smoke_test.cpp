// Proves the generated random-weight model is a file whisper.cpp accepts and can run end to end,
// so the audio tests built on it fail for their own reasons, not for a broken model.
#include <gtest/gtest.h>
#include <unistd.h>
#include <whisper.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "support/whisper_test_model.h"

namespace {

struct WhisperDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using Context = std::unique_ptr<whisper_context, WhisperDeleter>;
using State = std::unique_ptr<whisper_state, WhisperDeleter>;

Context load(const std::filesystem::path& model) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto params = whisper_context_default_params();
  params.use_gpu = false;
  return Context(whisper_init_from_file_with_params(model.c_str(), params));
}

class WhisperTestModel : public ::testing::TestWithParam<bool> {};

TEST_P(WhisperTestModel, LoadsAndTranscribesWithTokenTimestamps) {
  const bool multilingual = GetParam();
  const Context ctx = load(tavro_test::whisper_test_model(multilingual));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(whisper_is_multilingual(ctx.get()) != 0, multilingual);
  const State state(whisper_init_state(ctx.get()));
  ASSERT_NE(state, nullptr);

  std::vector<float> tone(WHISPER_SAMPLE_RATE);  // one second at 440 Hz
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / WHISPER_SAMPLE_RATE));
  }
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 2;
  params.language = "en";
  params.token_timestamps = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  ASSERT_EQ(whisper_full_with_state(ctx.get(), state.get(), params, tone.data(), static_cast<int>(tone.size())), 0);

  // Times are not bounded by the audio length: random weights emit arbitrary timestamp tokens.
  const int n_vocab = whisper_n_vocab(ctx.get());
  const int n_segments = whisper_full_n_segments_from_state(state.get());
  for (int s = 0; s < n_segments; ++s) {
    EXPECT_GE(whisper_full_get_segment_t0_from_state(state.get(), s), 0);
    EXPECT_GE(whisper_full_get_segment_t1_from_state(state.get(), s), 0);
    ASSERT_NE(whisper_full_get_segment_text_from_state(state.get(), s), nullptr);
    for (int t = 0; t < whisper_full_n_tokens_from_state(state.get(), s); ++t) {
      const whisper_token_data token = whisper_full_get_token_data_from_state(state.get(), s, t);
      EXPECT_GE(token.id, 0);
      EXPECT_LT(token.id, n_vocab);
      // A NaN here means the random weights are too large and activations overflow.
      EXPECT_TRUE(token.p >= 0.0f && token.p <= 1.0f) << "token " << t << " of segment " << s << ": p " << token.p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, WhisperTestModel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Multilingual" : "English"; });

TEST(WhisperTestModelRejection, FilesThatAreNotModelsDoNotLoad) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavro-whisper-reject-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The valid model with only its magic changed shows the magic alone decides.
  const auto wrong_magic = dir / "wrong-magic.bin";
  std::filesystem::copy_file(tavro_test::whisper_test_model(), wrong_magic);
  std::fstream(wrong_magic, std::ios::in | std::ios::out | std::ios::binary).write("TAVR", 4);

  for (const auto& path : {wrong_magic, dir / "missing.bin"}) {
    EXPECT_EQ(load(path), nullptr) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
