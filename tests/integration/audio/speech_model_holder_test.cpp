// The speech model held between turns, with real whisper.cpp loads of two toy models that each
// always say their own sentence (standing for two engines): let go after the idle time, never
// while a turn or a transcription uses it, loaded while the user speaks, waited for by the
// transcription, and swapped when the engine choice changes; then the real switch between the
// Whisper and Parakeet engines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/model_downloader.h"
#include "audio/speech_engine_loader.h"
#include "audio/speech_model_holder.h"
#include "audio/stt.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/parakeet_test_model.h"
#include "support/waiting.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::stt::SpeechEngine;
using audio::stt::SpeechEngineKind;
using audio::stt::SpeechModelHolder;
using audio::stt::Transcript;

// Long enough that an unload due to come would have come.
constexpr auto kWellPast = 600ms;
constexpr auto kShortIdle = 150ms;

const std::string kAlpha = "Alpha bravo charlie delta echo";
const std::string kBravo = "Foxtrot golf hotel india juliet";

// Closed until the test opens it. A wait gives up after a while, so a path that should not wait
// fails the test instead of hanging it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, 20s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Holds every transcription at `gate` once it got in, so the test can act while one runs.
class HeldEngine final : public SpeechEngine {
 public:
  HeldEngine(std::shared_ptr<const SpeechEngine> inner, Gate& gate, std::atomic<int>& inside)
      : inner_(std::move(inner)), gate_(gate), inside_(inside) {}
  core::Result<Transcript> transcribe_timed(std::span<const float> samples) const override {
    ++inside_;
    gate_.wait();
    return inner_->transcribe_timed(samples);
  }
  SpeechEngineKind kind() const override { return inner_->kind(); }

 private:
  std::shared_ptr<const SpeechEngine> inner_;
  Gate& gate_;
  std::atomic<int>& inside_;
};

// The loader the holder is given: the model of the sentence chosen when the load starts.
struct Models {
  audio::stt::EngineLoader loader() {
    return [this]() -> core::Result<std::shared_ptr<const SpeechEngine>> {
      const auto path = chosen.load() == 0 ? alpha : bravo;
      ++loads;
      if (hold_load) hold_load->wait();
      if (!failures.empty()) {
        std::string failure = failures.front();
        failures.erase(failures.begin());
        return core::fail(failure);
      }
      auto whisper = audio::stt::SpeechToText::create(path, downloader);
      if (!whisper) return core::fail(whisper.error());
      std::shared_ptr<const SpeechEngine> engine = std::make_shared<audio::stt::SpeechToText>(std::move(*whisper));
      if (hold_transcriptions) engine = std::make_shared<HeldEngine>(engine, *hold_transcriptions, inside);
      return engine;
    };
  }

  tavro_test::TempHome home;
  tavro_test::ScopedEnv no_override{"TAVRO_WHISPER_MODEL", std::nullopt};
  audio::stt::ModelDownloader downloader{"http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin"};
  fs::path alpha = tavro_test::whisper_sentence_model({.sentence = kAlpha, .end_seconds = 2.0});
  fs::path bravo = tavro_test::whisper_sentence_model({.sentence = kBravo, .end_seconds = 2.0});
  std::atomic<int> chosen{0};
  std::atomic<int> loads{0};
  // Set before the holder exists; read by the loading thread.
  std::vector<std::string> failures;
  Gate* hold_load = nullptr;
  Gate* hold_transcriptions = nullptr;
  std::atomic<int> inside{0};
};

// What load_wait was told, in order.
class WaitLog {
 public:
  std::function<void(bool)> hook() {
    return [this](bool waiting) {
      std::lock_guard lock(mutex_);
      told_.push_back(waiting);
    };
  }
  std::vector<bool> told() const {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> told_;
};

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16'000));
  }
  return samples;
}

// The sentence heard, or the error.
std::string heard(SpeechModelHolder& holder) {
  auto transcript = holder.transcribe_timed(tone(2.0));
  return transcript ? transcript->text : "error: " + transcript.error();
}

std::future<std::string> hear_in_background(SpeechModelHolder& holder) {
  return std::async(std::launch::async, [&holder] { return heard(holder); });
}

bool unloaded(const SpeechModelHolder& holder) {
  return tavro_test::eventually([&] { return !holder.loaded(); }, 10s);
}

}  // namespace

TEST(SpeechModelHolder, LetsTheModelGoAfterTheIdleTimeAndLoadsItAgainAtTheNextUse) {
  Models models;
  SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = {}});
  ASSERT_TRUE(holder.load());
  EXPECT_EQ(holder.loaded(), SpeechEngineKind::whisper);
  EXPECT_EQ(heard(holder), kAlpha);
  std::this_thread::sleep_for(kWellPast);
  EXPECT_TRUE(holder.loaded()) << "kept for good";

  // A shorter idle time counts from the last use, which is long past.
  holder.set_keep_loaded(kShortIdle);
  ASSERT_TRUE(unloaded(holder));
  EXPECT_EQ(heard(holder), kAlpha);
  EXPECT_EQ(models.loads, 2);
  ASSERT_TRUE(unloaded(holder)) << "the timer runs again after the reload";
}

TEST(SpeechModelHolder, NeverLetsTheModelGoDuringATurnOrATranscription) {
  Models models;
  Gate transcriptions;
  models.hold_transcriptions = &transcriptions;
  std::atomic<bool> in_turn{true};
  SpeechModelHolder holder({.load = models.loader(), .keep_loaded = kShortIdle, .in_turn = [&] { return in_turn.load(); },
                            .load_wait = {}});
  ASSERT_TRUE(holder.load());
  std::this_thread::sleep_for(kWellPast);
  EXPECT_TRUE(holder.loaded()) << "unloaded while the user speaks";

  // The turn ends with a transcription longer than the idle time.
  auto transcription = hear_in_background(holder);
  ASSERT_TRUE(tavro_test::eventually([&] { return models.inside.load() == 1; }));
  in_turn = false;
  std::this_thread::sleep_for(kWellPast);
  EXPECT_TRUE(holder.loaded()) << "unloaded under a running transcription";
  transcriptions.open();
  EXPECT_EQ(transcription.get(), kAlpha);
  ASSERT_TRUE(unloaded(holder));
  EXPECT_EQ(models.loads, 1);
}

TEST(SpeechModelHolder, ALoadStartedAsTheTurnBeginsIsWaitedForByItsTranscription) {
  Models models;
  Gate load;
  models.hold_load = &load;
  WaitLog waits;
  SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = waits.hook()});
  holder.prepare();
  EXPECT_TRUE(holder.loading());
  holder.prepare();  // a second press while it loads starts nothing more

  // The user stopped speaking before the model is in.
  auto transcription = hear_in_background(holder);
  ASSERT_TRUE(tavro_test::eventually([&] { return waits.told() == std::vector<bool>{true}; }));
  EXPECT_EQ(transcription.wait_for(kWellPast), std::future_status::timeout);
  load.open();
  EXPECT_EQ(transcription.get(), kAlpha);
  EXPECT_EQ(waits.told(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(holder.loading());
  EXPECT_EQ(models.loads, 1);

  // Loaded: nothing to wait for, nothing to tell.
  holder.prepare();
  EXPECT_EQ(heard(holder), kAlpha);
  EXPECT_EQ(waits.told().size(), 2u);
  EXPECT_EQ(models.loads, 1);
}

TEST(SpeechModelHolder, AFailedLoadIsTheUsersErrorAndTheNextUseTriesAgain) {
  const std::string failed = "STT engine init failed: No valid Whisper model is installed.";
  {
    SCOPED_TRACE("at pipeline start");
    Models models;
    models.failures = {"No valid Whisper model is installed."};
    SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = {}});
    auto loaded = holder.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), failed);
    EXPECT_EQ(heard(holder), kAlpha);
  }
  {
    SCOPED_TRACE("loaded while the user speaks");
    Models models;
    models.failures = {"No valid Whisper model is installed."};
    WaitLog waits;
    SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = waits.hook()});
    holder.prepare();
    EXPECT_EQ(heard(holder), "error: " + failed);
    EXPECT_FALSE(holder.loaded());
    EXPECT_EQ(std::ranges::count(waits.told(), false), 0) << "the failed load never brought the model";
    EXPECT_EQ(heard(holder), kAlpha);
    EXPECT_EQ(models.loads, 2);
  }
}

TEST(SpeechModelHolder, ANewEngineChoiceLoadsAtTheNextUseAndTheRunningOneFinishes) {
  Models models;
  Gate transcriptions;
  models.hold_transcriptions = &transcriptions;
  SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = {}});
  ASSERT_TRUE(holder.load());
  auto running = hear_in_background(holder);
  ASSERT_TRUE(tavro_test::eventually([&] { return models.inside.load() == 1; }));
  models.chosen = 1;
  holder.unload();
  EXPECT_FALSE(holder.loaded());
  transcriptions.open();
  EXPECT_EQ(running.get(), kAlpha);
  EXPECT_EQ(heard(holder), kBravo);
  EXPECT_EQ(models.loads, 2);
}

TEST(SpeechModelHolder, ALoadOvertakenByANewEngineChoiceIsDropped) {
  Models models;
  Gate load;
  models.hold_load = &load;
  SpeechModelHolder holder({.load = models.loader(), .keep_loaded = std::nullopt, .in_turn = {}, .load_wait = {}});
  holder.prepare();
  ASSERT_TRUE(tavro_test::eventually([&] { return models.loads.load() == 1; }));
  models.chosen = 1;
  holder.unload();
  auto transcription = hear_in_background(holder);
  load.open();
  EXPECT_EQ(transcription.get(), kBravo);
  EXPECT_EQ(models.loads, 2);
}

TEST(SpeechModelHolder, SwitchesBetweenWhisperAndParakeetEachWithItsOwnModel) {
  tavro_test::TempHome home;
  tavro_test::ScopedEnv whisper("TAVRO_WHISPER_MODEL", tavro_test::whisper_sentence_model({.sentence = kAlpha}).string());
  tavro_test::ScopedEnv parakeet("TAVRO_PARAKEET_MODEL", tavro_test::parakeet_test_model().string());
  std::atomic<SpeechEngineKind> chosen{SpeechEngineKind::whisper};
  SpeechModelHolder holder({.load = [&] { return audio::stt::load_speech_engine(chosen.load()); },
                            .keep_loaded = std::nullopt,
                            .in_turn = {},
                            .load_wait = {}});
  ASSERT_TRUE(holder.load());
  EXPECT_EQ(holder.loaded(), SpeechEngineKind::whisper);
  EXPECT_EQ(heard(holder), kAlpha);

  chosen = SpeechEngineKind::parakeet;
  holder.unload();
  auto transcript = holder.transcribe_timed(tone(2.0));
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(holder.loaded(), SpeechEngineKind::parakeet);
  EXPECT_NE(transcript->text, kAlpha);
}
