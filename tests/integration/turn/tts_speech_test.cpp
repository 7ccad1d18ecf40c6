// Short replies spoken with the real espeak-ng into a private sound server: what is heard, what
// is never started, and that speech always ends when it is silenced or runs too long.
#include <gtest/gtest.h>

#include <random>

#include "core/json.h"
#include "support/log_capture.h"
#include "tts_test_support.h"
#include "turn/speech/control.h"
#include "turn/speech/log.h"
#include "turn/speech/speak.h"
#include "turn/speech/voice.h"

namespace {

using namespace tts_test;

// One event as delivered to the sink: its name and JSON payload.
struct Emitted {
  std::string event;
  core::Json payload;
};

class Speech : public WithSoundServer {
 protected:
  // The cap bounds a single utterance. Tests pass a short one to see it cut off.
  std::shared_ptr<tts::SpeechControl> make_speech(std::chrono::milliseconds cap = tts::kUtteranceCap) {
    return std::make_shared<tts::SpeechControl>(tts::TtsEngine::Settings{.voice = "en-us", .utterance_cap = cap});
  }
  core::EventSink sink() {
    // The sink may be called from the runtime's thread while the test thread reads, hence the lock
    // on both sides.
    return [this](std::string_view event, const core::Json& payload) {
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), payload});
    };
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  core::Runtime runtime_{1};
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(Speech, NotedIsHeardOnTheSoundServer) {
  auto recording = pulse_->record_monitor();
  ASSERT_TRUE(recording) << recording.error();
  auto speech = make_speech();

  // The markdown is stripped before speaking: the event carries "Noted." and a null task_id, since
  // no task is involved.
  auto done = start(runtime_, tts::speak(speech, sink(), "**Noted.**"));
  ASSERT_TRUE(ended_within(done, kLongEnough));
  std::this_thread::sleep_for(300ms);  // the monitor delivers what is still buffered
  const auto heard = recording->stop();

  // A peak above 1000 on the monitor recording shows real audio reached the sound server, not just
  // a process that ran.
  EXPECT_GT(tavro_test::peak(heard), 1000) << "no speech reached the sink (" << heard.size() << " samples)";
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].event, "tavro-speaking-text");
  EXPECT_EQ(emitted()[0].payload, (core::Json{{"text", "Noted."}, {"task_id", nullptr}}));
  EXPECT_EQ(speech->engine.processes().running(), 0u);
  EXPECT_EQ(espeak_children(), 0);
}

// Line breaks are already gone from a reply; a terminal escape sequence would still rewrite
// the log reader's screen.
TEST_F(Speech, TheLoggedTextIsQuotedSoControlCharactersStayVisible) {
  tavro_test::LogCapture log(tts::kLogTarget);
  auto speech = make_speech();
  auto done = start(runtime_, tts::speak(speech, sink(), "Done.\x1b[2Kerror \"forged\""));
  ASSERT_TRUE(ended_within(done, kLongEnough));
  EXPECT_TRUE(log.contains(R"(info TTS speaking: "Done.\u{1b}[2Kerror \"forged\"")")) << ::testing::PrintToString(log.lines());
}

TEST_F(Speech, TextThatCleansToNothingStartsNoProcessAndEmitsNothing) {
  EspeakLaunches launches;
  auto speech = make_speech();
  // Each text is blank, only thinking or code, an empty tag, or bold around spaces. Even an
  // unclosed thinking tag counts as nothing to say.
  const char* texts[] = {"", "   \n\t", "<thinking>pondering</thinking>", "<thinking>never closed", "```\ncode only\n```", "<b></b>", "**  **"};
  for (const char* text : texts) {
    auto done = start(runtime_, tts::speak(speech, sink(), text));
    EXPECT_TRUE(ended_within(done, kEnds)) << text;
  }
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(launches.texts().empty());
}

TEST_F(Speech, SilenceEndsALongUtteranceAndLeavesNoProcess) {
  EspeakLaunches launches;
  LogLines log;
  auto speech = make_speech();
  auto done = start(runtime_, tts::speak(speech, sink(), long_text()));
  // Silence is sent only after espeak-ng has launched. The 1 s check then confirms the utterance
  // was still running, so ending it is down to the silence.
  ASSERT_TRUE(launches.wait_for_count(1, kEnds));
  ASSERT_FALSE(ended_within(done, 1s)) << "the long utterance ended by itself";

  tts::silence_all_tts(*speech);
  ASSERT_TRUE(ended_within(done, kEnds));
  EXPECT_EQ(speech->engine.processes().running(), 0u);
  EXPECT_EQ(espeak_children(), 0);
  EXPECT_EQ(log.count("TTS: interrupted"), 1u);
  // With no worker registered, the silence stops only the direct utterance.
  EXPECT_EQ(log.count("Silenced"), 0u) << "no task worker was running";
}

TEST_F(Speech, SilenceRacingWithUtterancesStartingNeverLeavesOneSpeaking) {
  auto speech = make_speech();
  // A fixed seed makes the 0–40 ms delays repeat from run to run, while still spreading over the
  // process start.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto done = start(runtime_, tts::speak(speech, sink(), long_text()));
    // Anywhere from before the process starts to just after.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
    tts::silence_all_tts(*speech);
    ASSERT_TRUE(ended_within(done, kEnds)) << "an utterance survived the silence";
  }
  EXPECT_EQ(speech->engine.processes().running(), 0u);
  EXPECT_EQ(espeak_children(), 0);
}

TEST_F(Speech, AnUtteranceIsCutOffAtTheCap) {
  LogLines log;
  auto speech = make_speech(2s);
  auto done = start(runtime_, tts::speak(speech, sink(), long_text()));
  ASSERT_TRUE(ended_within(done, kEnds)) << "the cap did not end the utterance";
  // The log line names the cap, here 2s.
  EXPECT_EQ(log.count("TTS `say` timed out (2s), killed"), 1u);
  EXPECT_EQ(speech->engine.processes().running(), 0u);
  EXPECT_EQ(espeak_children(), 0);
}

TEST_F(Speech, AMissingSynthesiserIsLoggedAndTheReplyCountsAsFinished) {
  LogLines log;
  auto speech = make_speech();
  {
    // With PATH pointing nowhere, espeak-ng cannot be found. The variable is restored when the
    // block ends.
    tavro_test::ScopedEnv path("PATH", "/nonexistent");
    auto done = start(runtime_, tts::speak(speech, sink(), "Noted."));
    ASSERT_TRUE(ended_within(done, kEnds));
  }
  EXPECT_EQ(log.count("TTS `say` process error: "), 1u);
  EXPECT_EQ(emitted().size(), 1u) << "the bubble still shows the reply";
}

TEST_F(Speech, TheBestVoiceIsAnInstalledPreferredOne) {
  LogLines log;
  const std::string& voice = tts::best_voice();
  EXPECT_EQ(voice, "en-us") << "espeak-ng-data ships en-us";
  // The same address on a second call shows the voice is chosen once and cached.
  EXPECT_EQ(&tts::best_voice(), &voice);
  EXPECT_EQ(log.count("TTS voice selected: en-us"), 1u) << "chosen once per process";
}

}  // namespace
