// A turn heard in pieces, stitched by time, gives the words the whole turn gives: wherever the
// cuts fall, however slow or unreliable the worker, with a recogniser that really hears audio.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio/live_transcriber.h"
#include "support/waiting.h"
#include "tone_words.h"

namespace {

using namespace std::chrono_literals;
using tone_words::Sound;

const std::vector<Sound> kSpeech = {{"alpha", 600}, {"", 100},    {"bravo", 800}, {"", 400}, {"charlie", 400},
                                    {"", 50},       {"delta", 1200}, {"", 100},     {"你", 300}, {"好", 300},
                                    {"", 150},      {"echo", 500},   {"", 300}};
// Words that touch: no pause and no gap to cut in.
const std::vector<Sound> kUnbroken = {{"alpha", 400}, {"bravo", 300}, {"charlie", 500}, {"delta", 350},
                                      {"echo", 450},  {"foxtrot", 300}, {"alpha", 400}, {"你", 300},
                                      {"好", 300},    {"bravo", 500},   {"charlie", 400}};
constexpr std::size_t kTenSeconds = 160'000;

audio::PieceCut forced(uint64_t ms) { return {.at = ms * 16, .in_pause = false}; }
audio::PieceCut pause(uint64_t ms) { return {.at = ms * 16, .in_pause = true}; }

int this_thread_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The tone-word recogniser, counting its calls and noting where each ran.
struct Ear {
  std::chrono::milliseconds delay{0};
  int failures = 0;  // the first calls fail
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, int>> threads;  // and their nice values

  audio::LiveTranscriber::Recognize recognize() {
    return [this](std::span<const float> samples) -> core::Result<audio::stt::Transcript> {
      {
        std::lock_guard lock(mutex);
        threads.emplace_back(std::this_thread::get_id(), this_thread_nice());
      }
      const int call = started++;
      std::this_thread::sleep_for(delay);
      auto heard = tone_words::hear(samples);
      ++done;
      if (call < failures) return std::unexpected(std::string("boom"));
      return heard;
    };
  }
};

bool inside_a_word(const std::vector<audio::TimedWord>& words, audio::PieceCut cut) {
  return std::ranges::any_of(words, [&](const auto& w) { return w.start_ms * 16 < cut.at && cut.at < w.end_ms * 16; });
}

}  // namespace

TEST(LiveTranscriber, PiecesCutAnywhereGiveTheWholeTurnsWords) {
  struct Case {
    const char* name;
    const std::vector<Sound>& script;
    std::vector<audio::PieceCut> cuts;
    std::size_t cut_by_level_at = 0;  // else the cuts above
  };
  const Case cases[] = {
      {"in a pause", kSpeech, {pause(1700)}},
      {"inside a word", kSpeech, {forced(1000)}},
      {"10 ms into a word", kSpeech, {forced(2360)}},
      {"10 ms before a word ends", kSpeech, {forced(3540)}},
      {"in a gap too short for a pause", kSpeech, {forced(650)}},
      {"where two words touch", kSpeech, {forced(3950)}},
      {"three times inside one word", kSpeech, {forced(2600), forced(2900), forced(3200)}},
      {"every kind in one turn", kSpeech, {forced(1000), pause(1700), forced(3000), forced(4300)}},
      {"at the piece limit with no pause", kUnbroken, {}, 32'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = tone_words::render(c.script);
    const auto whole = tone_words::hear(tone_words::to_float(audio));
    ASSERT_EQ(whole.words, tone_words::spoken(c.script)) << "the fake recogniser misheard";
    const auto cuts = c.cut_by_level_at > 0 ? tone_words::cuts_by_level(audio, c.cut_by_level_at) : c.cuts;
    if (c.cut_by_level_at > 0) {
      ASSERT_TRUE(std::ranges::any_of(cuts, [&](auto cut) { return inside_a_word(whole.words, cut); }))
          << "no cut fell inside a word";
    }

    Ear ear;
    audio::LiveTranscriber live(ear.recognize(), c.cut_by_level_at > 0 ? c.cut_by_level_at : kTenSeconds);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      live.queue_piece(audio, cuts[i]);
      // Each piece heard on its own, not merged with the next.
      ASSERT_TRUE(tavro_test::eventually([&] { return ear.done.load() == static_cast<int>(i + 1); }));
    }
    auto result = live.finish(audio);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->words, whole.words);
    EXPECT_EQ(result->text, whole.text);
    EXPECT_EQ(ear.done.load(), static_cast<int>(cuts.size() + 1));
  }
}

// The worker hears the first piece at a lower priority; the caller hears what is left at its own.
TEST(LiveTranscriber, AWorkerThatFallsBehindOrFailsLeavesTheRestToTheCaller) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    int failures;
    bool ends_in_error;
  };
  const Case cases[] = {
      {"slower than the speech", 50ms, 0, false},
      {"the first piece fails", 0ms, 1, false},
      {"the recogniser never works", 0ms, 1000, true},
  };
  const auto audio = tone_words::render(kSpeech);
  const auto whole = tone_words::hear(tone_words::to_float(audio));
  const int nice = this_thread_nice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ear ear;
    ear.delay = c.delay;
    ear.failures = c.failures;
    audio::LiveTranscriber live(ear.recognize(), kTenSeconds);
    live.queue_piece(audio, forced(500));
    ASSERT_TRUE(tavro_test::eventually([&] { return ear.started.load() == 1; }));
    for (uint64_t ms = 1000; ms < 5000; ms += 500) live.queue_piece(audio, forced(ms));
    auto result = live.finish(audio);

    if (c.ends_in_error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "boom");
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->words, whole.words);
    }
    std::lock_guard lock(ear.mutex);
    ASSERT_GE(ear.threads.size(), 2u);
    EXPECT_NE(ear.threads.front().first, std::this_thread::get_id());
    EXPECT_EQ(ear.threads.front().second, std::min(nice + 10, 19)) << "the worker kept the caller's priority";
    EXPECT_EQ(ear.threads.back().first, std::this_thread::get_id());
    EXPECT_EQ(ear.threads.back().second, nice);
  }
}

TEST(LiveTranscriber, EmptyAndSilentTurnsGiveNoWords) {
  struct Case {
    const char* name;
    std::vector<Sound> script;
    bool heard;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"silence cut in pauses", {{"", 5000}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = tone_words::render(c.script);
    Ear ear;
    audio::LiveTranscriber live(ear.recognize(), kTenSeconds);
    for (auto cut : tone_words::cuts_by_level(audio, kTenSeconds)) live.queue_piece(audio, cut);
    auto result = live.finish(audio);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->words.empty());
    EXPECT_EQ(ear.started.load() > 0, c.heard);
  }
}
