// The Parakeet recogniser on real libparakeet with the generated random-weight toy model. Its
// vocabulary has word starts ("▁ua"), word-inner pieces and punctuation, and what it hears
// comes out as words of one or several pieces ("uaha.ra ea ua"): enough to check that the
// transcript has the same form as Whisper's, whatever the audio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/model_downloader.h"
#include "audio/model_provisioning.h"
#include "audio/parakeet_stt.h"
#include "core/text_utf8.h"
#include "model_test_files.h"
#include "support/parakeet_test_model.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using audio::stt::ParakeetSpeechToText;
using audio::stt::SpeechEngineKind;
using ::testing::EndsWith;
using ::testing::StartsWith;

// A 220 Hz tone whose loudness swells and fades twice a second, so the frames differ.
std::vector<float> warbling_tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16'000;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 2 * t) * std::sin(2 * std::numbers::pi * 220 * t));
  }
  return samples;
}

std::string without_white_space(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

class ParakeetSpeechToTextTest : public ::testing::Test {
 protected:
  tavro_test::TempHome home_;
  tavro_test::ScopedEnv no_override_{"TAVRO_PARAKEET_MODEL", std::nullopt};
  audio::stt::ModelDownloader downloader_{"http://127.0.0.1:9/unused/parakeet-tdt-0.6b-v3-f16.bin",
                                          SpeechEngineKind::parakeet};
};

TEST_F(ParakeetSpeechToTextTest, TranscriptHasWhispersFormForAnyAudio) {
  auto stt = ParakeetSpeechToText::create(tavro_test::parakeet_test_model(), downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  EXPECT_EQ((*stt)->kind(), SpeechEngineKind::parakeet);

  struct Case {
    std::string name;
    std::vector<float> samples;
    std::optional<bool> has_words;  // nothing: either is fine
  };
  const std::vector<Case> cases = {
      {"nothing: no library call, no words", {}, false},
      {"a tone", warbling_tone(2.5), true},
      {"silence", std::vector<float>(2 * 16'000, 0.0f), std::nullopt},
      {"a tenth of a second", warbling_tone(0.1), true},
      {"longer than the model's 10 s window (its own encoder graph)", warbling_tone(12.0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transcript = (*stt)->transcribe_timed(c.samples);
    ASSERT_TRUE(transcript.has_value()) << transcript.error();
    EXPECT_TRUE(core::is_valid_utf8(transcript->text));
    EXPECT_EQ(transcript->text.find("\xE2\x96\x81"), std::string::npos) << "the word-start mark is a space";
    if (c.has_words) {
      EXPECT_EQ(!transcript->words.empty(), *c.has_words) << transcript->text;
    }

    // The words are the text cut at its spaces, in order, nothing lost or added.
    std::string joined;
    for (const auto& word : transcript->words) joined += word.word;
    EXPECT_EQ(joined, without_white_space(transcript->text));

    const uint64_t length_ms = audio::stt::audio_length_ms(c.samples.size());
    for (size_t i = 0; i < transcript->words.size(); ++i) {
      const auto& word = transcript->words[i];
      EXPECT_FALSE(word.word.empty());
      EXPECT_EQ(word.word, without_white_space(word.word));
      EXPECT_LE(word.start_ms, word.end_ms) << word.word;
      EXPECT_LE(word.end_ms, length_ms) << word.word;
      if (i > 0) {
        EXPECT_GE(word.start_ms, transcript->words[i - 1].end_ms) << word.word;
      }
    }
  }
}

TEST_F(ParakeetSpeechToTextTest, EachCallStartsFresh) {
  auto stt = ParakeetSpeechToText::create(tavro_test::parakeet_test_model(), downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  const auto first = warbling_tone(3.0);
  auto before = (*stt)->transcribe_timed(first);
  ASSERT_TRUE(before.has_value()) << before.error();
  ASSERT_TRUE((*stt)->transcribe_timed(warbling_tone(5.0)).has_value());
  // The decoder's memory of the other audio would change the tokens.
  auto again = (*stt)->transcribe_timed(first);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->text, before->text);
  EXPECT_EQ(again->words, before->words);
}

TEST_F(ParakeetSpeechToTextTest, TheOverrideVariableNamesTheModel) {
  EXPECT_EQ(ParakeetSpeechToText::create(std::nullopt, downloader_).error(),
            "No valid Parakeet model is installed. Download the speech model in onboarding and retry.");
  EXPECT_FALSE(audio::stt::model_ready(downloader_));

  tavro_test::ScopedEnv override_model("TAVRO_PARAKEET_MODEL", tavro_test::parakeet_test_model().string());
  auto stt = ParakeetSpeechToText::create(std::nullopt, downloader_);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  EXPECT_TRUE(audio::stt::model_ready(downloader_));
}

TEST_F(ParakeetSpeechToTextTest, RefusedModelFilesAreReportedAsTheModelInUse) {
  const std::string advice =
      ". Fix or unset TAVRO_PARAKEET_MODEL / the explicit model path, then restart to recheck it. Custom models are "
      "never overwritten automatically.";
  const auto page = tavro_test::write_sparse_file(home_.path() / "page.bin", 2 << 20, "<html>");
  // The right magic and size, but the loader finds no tensor where the zeros begin.
  const auto padded = tavro_test::write_refused_model(home_.path() / "padded.bin", tavro_test::parakeet_test_model(), 2 << 20);
  struct Case {
    fs::path file;
    std::string starts;
  };
  const Case cases[] = {
      {page, "Parakeet could not initialize " + page.string() + ": " + page.string() +
                 ": invalid GGML header (not a Parakeet model)"},
      {padded, "Parakeet could not initialize " + padded.string() + ": Failed to load Parakeet model: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto stt = ParakeetSpeechToText::create(c.file, downloader_);
    ASSERT_FALSE(stt.has_value());
    EXPECT_THAT(stt.error(), StartsWith(c.starts));
    EXPECT_THAT(stt.error(), EndsWith(advice));
    // Status questions now concern that file, and a download cannot help.
    EXPECT_FALSE(audio::stt::model_ready(downloader_));
    EXPECT_EQ(audio::stt::model_status(downloader_), audio::stt::ModelDownloadStatus::failed(stt.error()));
  }
}

}  // namespace
