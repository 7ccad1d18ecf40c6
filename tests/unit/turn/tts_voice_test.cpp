// Which espeak-ng voice the assistant speaks with, from what `espeak-ng --voices` lists, and
// where that listing runs.
#include "turn/speech/voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>

#include "core/runtime.h"

namespace {

// A header row in the shape `espeak-ng --voices` prints; the cases below test listings both with
// and without it.
constexpr const char* kHeader = "Pty Language       Age/Gender VoiceName          File                 Other Languages\n";

// Builds one listing row with the language in the second column and the file in the fifth, e.g.
// line("en-gb", "gmw/en") gives " 5  en-gb  --/M  SomeName  gmw/en\n".
std::string line(const char* language, const char* file) {
  return std::string(" 5  ") + language + "  --/M  SomeName  " + file + "\n";
}

TEST(ChooseVoice, TakesTheFirstPreferredVoiceThatIsInstalled) {
  struct Case {
    const char* what;
    std::string listing;
    std::string voice;
    bool is_default;
  };
  // Taken together, the cases expect en-us first, then en-gb-x-rp, then en-gb. When none of those
  // is installed, the choice falls back to en-us with is_default set.
  const Case cases[] = {
      {"preference order wins over listing order",
       kHeader + line("en-gb", "gmw/en") + line("en-gb-x-rp", "gmw/en-GB-x-rp") + line("en-us", "gmw/en-US"), "en-us", false},
      {"next preferred when the first is missing", kHeader + line("de", "gmw/de") + line("en-gb", "gmw/en") + line("en-gb-x-rp", "gmw/en-GB-x-rp"),
       "en-gb-x-rp", false},
      {"a longer name is not its prefix", kHeader + line("en-gb-x-gbclan", "gmw/en-GB-x-gbclan") + line("en-usx", "gmw/x"), "en-us",
       true},
      {"MBROLA voices are passed over", kHeader + line("en-us", "mb/mb-us1") + line("en-gb", "gmw/en"), "en-gb", false},
      {"no English voice", kHeader + line("fr-fr", "roa/fr") + line("de", "gmw/de"), "en-us", true},
      {"espeak-ng could not run", "", "en-us", true},
      {"only the header", kHeader, "en-us", true},
      {"a listing without its header", line("en-gb", "gmw/en") + "\n\n", "en-gb", false},
      {"the header is not a voice", std::string("Pty en-us\n"), "en-us", true},
      {"tabs, carriage returns, stray bytes", std::string(kHeader) + " 5\ten-gb\t--/M\tEnglish\tgmw/en\r\n \xff\xfe junk\n", "en-gb", false},
  };
  // Each expectation is labelled with the case's `what`, so a failure names the case that broke.
  for (const auto& c : cases) {
    const tts::VoiceChoice choice = tts::choose_voice(c.listing);
    EXPECT_EQ(choice.name, c.voice) << c.what;
    EXPECT_EQ(choice.is_default, c.is_default) << c.what;
  }
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Counts arrivals; waits give up after a while so a thread that never comes fails the test
// instead of hanging it.
class Meeting {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++arrived_;
    cv_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    // The 5s limit makes a missing arrival return false rather than block the test forever.
    return cv_.wait_for(lock, 5s, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

}  // namespace

TEST(VoiceLookup, ListsOnceWhileBothRuntimeThreadsStayFree) {
  Meeting listing_started;
  Meeting listing_may_end;
  Meeting both_free;
  std::atomic<int> listings = 0;
  // The fake listing counts its runs and then blocks until the test releases it, so the listing is
  // still in progress while both utterances wait for a voice.
  tts::VoiceLookup lookup([&] {
    ++listings;
    listing_started.arrive();
    listing_may_end.wait_for(1);
    return kHeader + line("en-gb", "gmw/en");
  });
  std::promise<std::string> first;
  std::promise<std::string> second;
  auto utterance = [&lookup](std::promise<std::string>& voice) -> boost::asio::awaitable<void> {
    voice.set_value(co_await lookup.voice());
  };
  // Last, so that its threads are joined before anything above goes away.
  core::Runtime runtime(1);

  // Both utterances ask for the voice while the single listing is blocked; the final check that
  // listings is 1 shows they share it.
  runtime.spawn(utterance(first));
  runtime.spawn(utterance(second));
  ASSERT_TRUE(listing_started.wait_for(1));
  // Two jobs that each wait for the other meet only when neither runtime thread is held.
  for (int i = 0; i < core::Runtime::kRuntimeThreads; ++i) {
    // Each posted job arrives and then waits for the others. They can all meet only if no runtime
    // thread is stuck inside the listing.
    boost::asio::post(runtime.io_context(), [&] {
      both_free.arrive();
      (void)both_free.wait_for(core::Runtime::kRuntimeThreads);
    });
  }
  // This is measured before the listing is released, so it reflects the state while the listing is
  // still running.
  const bool met_while_listing = both_free.wait_for(core::Runtime::kRuntimeThreads);
  // The listing is released whatever the outcome, so the fake returns and the runtime's threads
  // can finish.
  listing_may_end.arrive();
  EXPECT_TRUE(met_while_listing) << "the voice listing held a runtime thread";

  auto first_voice = first.get_future();
  auto second_voice = second.get_future();
  ASSERT_EQ(first_voice.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second_voice.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first_voice.get(), "en-gb");
  EXPECT_EQ(second_voice.get(), "en-gb");
  EXPECT_EQ(lookup.wait(), "en-gb");
  EXPECT_EQ(listings.load(), 1);
}
