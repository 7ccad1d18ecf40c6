// The turn state machine on the pipeline thread, driven by scripted frames and a scripted
// recogniser: which frames make a turn, where they land on the timeline, and what is reported.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "audio/pipeline_loop.h"
#include "core/json.h"
#include "support/log_capture.h"
#include "tone_words.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

audio::AudioFrame frame_at(Clock::time_point at, int16_t value = 100, std::size_t length = 512) {
  return audio::AudioFrame{std::vector<int16_t>(length, value), at};
}

// Runs the loop on its own thread against a broadcast "microphone" the test feeds.
class Rig {
 public:
  Rig() {
    deps_.subscribe = [this] { return mic_.subscribe(); };
    deps_.recognize = [this](std::span<const float> samples) -> core::Result<audio::stt::Transcript> {
      std::lock_guard lock(mutex_);
      heard_.assign(samples.begin(), samples.end());
      state_during_recognition_ = signals_->state.load();
      ++recognitions_;
      return hear_ ? hear_(samples) : reply_;
    };
    deps_.turn_started = [this] { ++turns_started_; };
    deps_.events = events_;
    deps_.signals = signals_;
    deps_.microphone_failed = &mic_failed_;
    deps_.save_replay = [this](std::span<const int16_t>) -> std::optional<fs::path> { return replay_dir_; };
  }
  ~Rig() {
    signals_->shutdown = true;
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    if (piece_samples_ > 0) deps_.piece_samples = [n = piece_samples_] { return n; };
    thread_ = std::thread([this] {
      audio::pipeline_loop(deps_);
      ended_ = true;
    });
  }
  bool loop_ended() const { return ended_.load(); }
  // Feeds idle frames until the loop has taken the activation.
  void activate() {
    signals_->request_activate();
    for (int i = 0; i < 2000 && signals_->state.load() != audio::AudioState::Listening; ++i) {
      mic_.send(frame_at(Clock::now(), 1));
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(signals_->state.load(), audio::AudioState::Listening);
  }
  // Ends the turn; the loop only notices with the next frame.
  void deactivate_with(audio::AudioFrame last) {
    signals_->request_deactivate();
    mic_.send(std::move(last));
  }
  // The events up to and including TurnFinished (or an error), waiting at most a few seconds.
  std::vector<audio::AudioEvent> turn_events() {
    std::vector<audio::AudioEvent> out;
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      auto event = events_->try_receive();
      if (!event) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      out.push_back(std::move(*event));
      if (std::holds_alternative<audio::TurnFinished>(out.back()) || std::holds_alternative<audio::AudioError>(out.back())) {
        // An error after a failed recognition is followed by TurnFinished.
        if (std::holds_alternative<audio::AudioError>(out.back()) && !mic_failed_.load()) continue;
        break;
      }
    }
    return out;
  }
  std::vector<float> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  boost::asio::io_context io_;
  core::BroadcastSender<audio::AudioFrame> mic_{256};
  std::shared_ptr<audio::AudioEventChannel> events_ = std::make_shared<audio::AudioEventChannel>(io_.get_executor(), 64);
  std::shared_ptr<audio::PipelineSignals> signals_ = std::make_shared<audio::PipelineSignals>();
  std::atomic<bool> mic_failed_{false};
  core::Result<audio::stt::Transcript> reply_ = audio::stt::Transcript{"hello there", {{"hello", 0, 300}, {"there", 300, 600}}};
  std::optional<fs::path> replay_dir_;
  audio::AudioState state_during_recognition_ = audio::AudioState::Idle;
  // A recogniser that hears the audio, in place of the fixed reply.
  std::function<core::Result<audio::stt::Transcript>(std::span<const float>)> hear_;
  std::size_t piece_samples_ = 0;
  std::atomic<int> recognitions_{0};
  std::atomic<int> turns_started_{0};

 private:
  audio::PipelineLoopDeps deps_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::vector<float> heard_;
};

template <typename T>
const T* find(const std::vector<audio::AudioEvent>& events) {
  for (const auto& e : events) {
    if (auto* t = std::get_if<T>(&e)) return t;
  }
  return nullptr;
}

}  // namespace

TEST(PipelineLoop, ATurnIsOnlyWhatCameAfterThePressInWallClockPlace) {
  tavro_test::LogCapture log(core::log::target::audio);
  Rig rig;
  rig.start();
  // A stale end request from before: forgotten, it must not end the coming turn at once.
  rig.signals_->deactivate = true;
  for (int i = 0; i < 50; ++i) rig.mic_.send(frame_at(Clock::now(), 1));  // queued before the press
  rig.activate();

  const auto t0 = Clock::now() + 1s;
  rig.mic_.send(frame_at(t0, 200));
  rig.mic_.send(frame_at(t0 + 16ms, 300));          // overlaps the first by half: only its tail counts
  rig.mic_.send(frame_at(t0 + 48ms + 100ms, 400));  // 100 ms after the audio so far (768 samples) ends
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.signals_->state.load(), audio::AudioState::Listening) << "the stale end request ended the turn";
  rig.deactivate_with(frame_at(t0 + 180ms, 500));

  auto events = rig.turn_events();
  ASSERT_GE(events.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<audio::RecordingStarted>(events[0]));
  EXPECT_EQ(std::get<audio::RecordingStarted>(events[0]).at, t0);
  auto stopped = std::get<audio::RecordingStopped>(events[1]);
  EXPECT_EQ(stopped.reason, audio::RecordingStopReason::Shortcut);
  auto transcription = std::get<audio::Transcription>(events[2]);
  EXPECT_EQ(transcription.text, "hello there");
  ASSERT_TRUE(transcription.words);
  EXPECT_EQ(transcription.words->size(), 2u);
  EXPECT_TRUE(std::get<audio::TurnFinished>(events[3]).transcribed);

  // 512 + 256 (tail) + 1,600 silence + 512 + 512
  auto heard = rig.heard();
  ASSERT_EQ(heard.size(), 3392u);
  EXPECT_EQ(stopped.audio_duration_ms, 3392u * 125 / 2000);
  for (float s : heard) ASSERT_NE(s, 1 / 32767.0f) << "a frame from before the press is in the turn";
  EXPECT_FLOAT_EQ(heard[0], 200 / 32767.0f);
  EXPECT_FLOAT_EQ(heard[512], 300 / 32767.0f);
  EXPECT_EQ(heard[768], 0.0f);
  EXPECT_EQ(heard[768 + 1599], 0.0f);
  EXPECT_FLOAT_EQ(heard[2368], 400 / 32767.0f);
  EXPECT_TRUE(log.contains("warning Recording audio gap: 100ms; preserving elapsed time with silence"));
  EXPECT_EQ(rig.signals_->state.load(), audio::AudioState::Idle);
}

TEST(PipelineLoop, FiveMinutesEndTheTurnThroughProcessing) {
  auto replay = fs::temp_directory_path() / ("tavro-replay-" + std::to_string(::getpid()));
  fs::create_directories(replay);
  Rig rig;
  rig.replay_dir_ = replay;
  rig.reply_ = std::unexpected(std::string("model fell over"));  // after the limit: no Error event
  rig.start();
  rig.activate();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < audio::kMaxTurnSamples / 512; ++i) {
    rig.mic_.send(frame_at(t0 + i * 32ms, 7));
    if (i % 128 == 0) std::this_thread::sleep_for(1ms);  // lost frames would only become silence
  }
  auto events = rig.turn_events();
  ASSERT_EQ(events.size(), 3u);
  auto stopped = std::get<audio::RecordingStopped>(events[1]);
  EXPECT_EQ(stopped.reason, audio::RecordingStopReason::DurationLimit);
  EXPECT_EQ(stopped.audio_duration_ms, 300'000u);
  EXPECT_FALSE(std::get<audio::TurnFinished>(events[2]).transcribed);
  EXPECT_EQ(rig.heard().size(), audio::kMaxTurnSamples);
  EXPECT_EQ(rig.state_during_recognition_, audio::AudioState::Processing);

  std::ifstream file(replay / "recording.json");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "files hold compact JSON: " << text;
  auto recording = core::Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = recording.begin(); it != recording.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_duration_ms", "elapsed_ms", "stop_reason", "stopped_at"}));
  EXPECT_EQ(recording["stop_reason"], "duration_limit");
  EXPECT_EQ(recording["audio_duration_ms"], 300'000);
  fs::remove_all(replay);
}

TEST(PipelineLoop, EmptyAndFailedRecognitionAfterThePress) {
  struct Case {
    const char* name;
    core::Result<audio::stt::Transcript> reply;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"empty", audio::stt::Transcript{"", {}}, std::nullopt},
      {"whitespace", audio::stt::Transcript{"  \n ", {}}, std::nullopt},
      {"failure", std::unexpected(std::string("boom")), "Transcription error: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.reply_ = c.reply;
    rig.start();
    rig.activate();
    const auto t0 = Clock::now();
    rig.mic_.send(frame_at(t0));
    rig.deactivate_with(frame_at(t0 + 32ms));
    auto events = rig.turn_events();
    EXPECT_EQ(find<audio::Transcription>(events), nullptr);
    auto* error = find<audio::AudioError>(events);
    EXPECT_EQ(error ? std::optional(error->message) : std::nullopt, c.error);
    ASSERT_NE(find<audio::TurnFinished>(events), nullptr);
    EXPECT_FALSE(find<audio::TurnFinished>(events)->transcribed);
  }
}

TEST(PipelineLoop, AFailedMicrophoneEndsTheLoopWithItsMessage) {
  Rig rig;
  rig.start();
  rig.activate();
  rig.mic_failed_ = true;
  auto events = rig.turn_events();
  ASSERT_NE(find<audio::AudioError>(events), nullptr);
  EXPECT_EQ(find<audio::AudioError>(events)->message,
            "The microphone stopped. Reconnect your input device and restart Tavro Lite from Settings.");
  EXPECT_EQ(rig.signals_->state.load(), audio::AudioState::Idle);
}

// Between turns the thread sleeps instead of polling; with no frame arriving at all it must
// still take a press, stop on shutdown and notice a failed microphone.
TEST(PipelineLoop, AnIdleLoopWithoutFramesStillAnswersEverySignal) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> raise;
    std::function<bool(Rig&)> answered;
  };
  const Case cases[] = {
      {"press", [](Rig& rig) { rig.signals_->request_activate(); },
       [](Rig& rig) { return rig.signals_->state.load() == audio::AudioState::Listening; }},
      {"shutdown", [](Rig& rig) { rig.signals_->shutdown = true; },
       [](Rig& rig) { return rig.loop_ended(); }},
      {"microphone", [](Rig& rig) { rig.mic_failed_ = true; rig.signals_->wake(); },
       [](Rig& rig) { return rig.loop_ended() && rig.events_->try_receive().has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.start();
    std::this_thread::sleep_for(50ms);  // let the loop reach its idle wait
    c.raise(rig);
    bool answered = false;
    for (auto deadline = Clock::now() + 5s; !answered && Clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
      answered = c.answered(rig);
    }
    EXPECT_TRUE(answered);
  }
}

TEST(PipelineLoop, ATurnHeardInPiecesCarriesTheStitchedWords) {
  using tone_words::Sound;
  const std::vector<Sound> script = {{"alpha", 600}, {"", 100},    {"bravo", 800}, {"", 400}, {"charlie", 400},
                                     {"", 50},       {"delta", 1200}, {"", 100},     {"你", 300}, {"好", 300},
                                     {"", 150},      {"echo", 500},   {"", 316}};
  const auto audio = tone_words::render(script);
  ASSERT_EQ(audio.size() % 512, 0u);
  Rig rig;
  rig.piece_samples_ = 48'000;  // 3 s: cut in the pause, then in a gap between words
  rig.hear_ = [](std::span<const float> samples) -> core::Result<audio::stt::Transcript> {
    return tone_words::hear(samples);
  };
  rig.start();
  rig.activate();
  const auto t0 = Clock::now();
  const std::size_t frames = audio.size() / 512;
  const auto frame = [&](std::size_t i) {
    return audio::AudioFrame{{audio.begin() + i * 512, audio.begin() + (i + 1) * 512}, t0 + i * 32ms};
  };
  for (std::size_t i = 0; i + 1 < frames; ++i) rig.mic_.send(frame(i));
  std::this_thread::sleep_for(300ms);  // the end request must not overtake frames still queued
  rig.deactivate_with(frame(frames - 1));

  auto events = rig.turn_events();
  auto* transcription = find<audio::Transcription>(events);
  ASSERT_NE(transcription, nullptr);
  EXPECT_EQ(transcription->text, "alpha bravo charlie delta你好echo");
  ASSERT_TRUE(transcription->words);
  EXPECT_EQ(*transcription->words, tone_words::spoken(script));
  EXPECT_GE(rig.recognitions_.load(), 3);
  EXPECT_EQ(rig.turns_started_.load(), 1);
}
