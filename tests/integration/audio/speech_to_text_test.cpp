// The recogniser on real whisper.cpp: the generated random-weight model proves loading, state
// creation, the transcription call and the segment/token walk; a real model named by
// TAVRO_WHISPER_MODEL proves the words come out right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/model_downloader.h"
#include "audio/model_provisioning.h"
#include "audio/stt.h"
#include "core/text_utf8.h"
#include "model_test_files.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using audio::stt::SpeechToText;
using ::testing::StartsWith;

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16'000));
  }
  return samples;
}

class SpeechToTextTestModel : public ::testing::TestWithParam<bool> {
 protected:
  tavro_test::TempHome home_;
  tavro_test::ScopedEnv no_override_{"TAVRO_WHISPER_MODEL", std::nullopt};
  audio::stt::ModelDownloader downloader_{"http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin"};
};

TEST_P(SpeechToTextTestModel, TranscribesWithWordsInsideTheAudio) {
  const bool multilingual = GetParam();
  auto stt = SpeechToText::create(tavro_test::whisper_test_model(multilingual), downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  EXPECT_EQ(stt->multilingual(), multilingual);

  auto nothing = stt->transcribe_timed({});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->text, "");
  EXPECT_THAT(nothing->words, ::testing::IsEmpty());

  // Twice: each call has its own state, so the second runs as cleanly as the first.
  const auto samples = tone(2.5);
  for (int call = 0; call < 2; ++call) {
    auto transcript = stt->transcribe_timed(samples);
    ASSERT_TRUE(transcript.has_value()) << transcript.error();
    EXPECT_TRUE(core::is_valid_utf8(transcript->text));
    // Random weights put timestamps anywhere; none may land after the audio ends.
    for (const auto& word : transcript->words) {
      EXPECT_LE(word.start_ms, word.end_ms) << word.word;
      EXPECT_LE(word.end_ms, 2'500u) << word.word;
      EXPECT_FALSE(word.word.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, SpeechToTextTestModel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Multilingual" : "English"; });

class SpeechToTextModelChoice : public ::testing::Test {
 protected:
  tavro_test::TempHome home_;
  tavro_test::ScopedEnv no_override_{"TAVRO_WHISPER_MODEL", std::nullopt};
  audio::stt::ModelDownloader downloader_{"http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin"};
};

TEST_F(SpeechToTextModelChoice, LoadsTheOverrideWhenNoPathIsGiven) {
  tavro_test::ScopedEnv override_model("TAVRO_WHISPER_MODEL", tavro_test::whisper_test_model().string());
  auto stt = SpeechToText::create(std::nullopt, downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  EXPECT_TRUE(audio::stt::model_ready(downloader_));
}

TEST_F(SpeechToTextModelChoice, WithoutAnyModelSaysSo) {
  const std::string none = "No valid Whisper model is installed. Download the speech model in onboarding and retry.";
  EXPECT_EQ(SpeechToText::create(std::nullopt, downloader_).error(), none);
  tavro_test::ScopedEnv empty_override("TAVRO_WHISPER_MODEL", "");
  EXPECT_EQ(SpeechToText::create(std::nullopt, downloader_).error(), none) << "an empty override counts as unset";
}

TEST_F(SpeechToTextModelChoice, RefusedExplicitModelIsReportedAsTheModelInUse) {
  const auto explicit_path = tavro_test::write_sparse_file(home_.path() / "notes.bin", 2 << 20, "<html>");
  const std::string expected = "Whisper could not initialize " + explicit_path.string() + ": " + explicit_path.string() +
                               ": invalid GGML header (not a Whisper model). Fix or unset TAVRO_WHISPER_MODEL / the explicit "
                               "model path, then restart to recheck it. Custom models are never overwritten automatically.";
  EXPECT_EQ(SpeechToText::create(explicit_path, downloader_).error(), expected);
  // Status questions now concern that file, and a download cannot help.
  EXPECT_FALSE(audio::stt::model_ready(downloader_));
  EXPECT_EQ(audio::stt::model_status(downloader_), audio::stt::ModelDownloadStatus::failed(expected));
  EXPECT_EQ(SpeechToText::create(explicit_path, downloader_).error(), expected);

  // Without the explicit path the default model (here: none) is what counts again.
  EXPECT_THAT(SpeechToText::create(std::nullopt, downloader_).error(), StartsWith("No valid Whisper model"));
  EXPECT_EQ(audio::stt::model_status(downloader_), audio::stt::ModelDownloadStatus::missing());
}

// espeak-ng speaks a phrase, ffmpeg makes it 16 kHz mono float.
std::vector<float> spoken(const fs::path& folder, const std::string& phrase) {
  const auto wav = folder / "phrase.wav";
  const auto raw = folder / "phrase.f32";
  platform::ProcessSpec speak;
  speak.program = "espeak-ng";
  speak.args = {"-v", "en", "-s", "150", "-w", wav.string(), phrase};
  speak.stderr_mode = platform::Output::Capture;
  if (auto done = platform::run_checked(speak); !done) throw std::runtime_error(done.error());
  platform::ProcessSpec resample;
  resample.program = "ffmpeg";
  resample.args = {"-loglevel", "error", "-y", "-i", wav.string(), "-ac", "1", "-ar", "16000", "-f", "f32le", raw.string()};
  resample.stderr_mode = platform::Output::Capture;
  if (auto done = platform::run_checked(resample); !done) throw std::runtime_error(done.error());
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// Word times must run forward and stay inside the audio.
void expect_words_in_order_inside(const audio::stt::Transcript& transcript, std::size_t sample_count) {
  const uint64_t length_ms = audio::stt::audio_length_ms(sample_count);
  for (size_t i = 0; i < transcript.words.size(); ++i) {
    const auto& word = transcript.words[i];
    EXPECT_LE(word.start_ms, word.end_ms) << word.word;
    EXPECT_LE(word.end_ms, length_ms) << word.word;
    if (i > 0) {
      EXPECT_GE(word.start_ms, transcript.words[i - 1].start_ms) << word.word;
    }
  }
}

// The model that says a known sentence, heard through the real recogniser with its real
// parameters (beam search, prompt, fallbacks): what end-to-end turns rely on.
TEST_P(SpeechToTextTestModel, SentenceModelSaysItsSentenceOverRealSpeech) {
  const std::string sentence = "Please open the settings panel and move every export button below its label";
  const auto samples = spoken(home_.path(), "please open the settings panel and move the export button");
  const double seconds = static_cast<double>(samples.size()) / 16'000;
  auto stt = SpeechToText::create(
      tavro_test::whisper_sentence_model({.sentence = sentence, .end_seconds = seconds, .multilingual = GetParam()}),
      downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  auto transcript = stt->transcribe_timed(samples);
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(transcript->text, sentence);
  std::vector<std::string> words;
  for (const auto& word : transcript->words) words.push_back(word.word);
  EXPECT_THAT(words, ::testing::ElementsAre("Please", "open", "the", "settings", "panel", "and", "move", "every",
                                            "export", "button", "below", "its", "label"));
  expect_words_in_order_inside(*transcript, samples.size());
  ASSERT_FALSE(transcript->words.empty());
  EXPECT_GT(transcript->words.back().start_ms, 1'000u) << "words spread over the speech";
}

TEST(SpeechToTextAccuracy, RecognisesSpokenWordsInOrderWithTimes) {
  const char* model = std::getenv("TAVRO_WHISPER_MODEL");
  if (model == nullptr || *model == '\0') GTEST_SKIP() << "TAVRO_WHISPER_MODEL names no real model";

  tavro_test::TempHome home;
  const auto samples = spoken(home.path(), "Please open the settings window and click the blue button.");
  audio::stt::ModelDownloader downloader("http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin");
  auto stt = SpeechToText::create(std::nullopt, downloader);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  auto transcript = stt->transcribe_timed(samples);
  ASSERT_TRUE(transcript.has_value()) << transcript.error();

  std::string lowered;
  for (char c : transcript->text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"open", "settings", "window", "click", "blue", "button"}) {
    EXPECT_THAT(lowered, ::testing::HasSubstr(word)) << transcript->text;
  }
  ASSERT_GE(transcript->words.size(), 6u);
  expect_words_in_order_inside(*transcript, samples.size());
}

}  // namespace
