// How the task pipeline, its speaking worker and silence_all_tts hand work and stops to each
// other: the speech queue, the speech lock and the task worker registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "turn/speech/control.h"
#include "turn/speech/speech_lock.h"
#include "turn/speech/speech_queue.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Suspends on a timer, giving other coroutines on the same io_context a turn.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// receive yields an empty optional once the queue is finished and drained, which ends the loop and
// sets ended.
asio::awaitable<void> receive_all(tts::TaskSpeechQueue& queue, std::vector<std::string>& out, bool& ended) {
  while (auto text = co_await queue.receive()) out.push_back(*text);
  ended = true;
}

// Every text sent before finish reaches the receiver in order, even though the receiver was
// waiting first. A send after finish returns false.
TEST(TaskSpeechQueue, AFinishedQueueIsStillSpokenToTheEnd) {
  asio::io_context io;
  tts::TaskSpeechQueue queue;
  std::vector<std::string> received;
  bool ended = false;
  // The worker is waiting before anything arrives, and the pipeline finishes right after its
  // last send: nothing sent may be lost either way.
  asio::co_spawn(io, receive_all(queue, received, ended), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const char* s : {"One.", "Two.", "Three."}) EXPECT_TRUE(co_await queue.send(s));
        queue.finish();
        EXPECT_FALSE(co_await queue.send("Late."));
      },
      asio::detached);
  // run_for bounds the test at 10 s in case a coroutine never completes.
  io.run_for(10s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, (std::vector<std::string>{"One.", "Two.", "Three."}));
}

TEST(TaskSpeechQueue, AWorkerLeavingReleasesASenderWaitingForRoom) {
  asio::io_context io;
  tts::TaskSpeechQueue queue;
  std::optional<bool> overflow_sent, later_sent;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Exactly kCapacity sends succeed without a receiver. The next one suspends until there is
        // room or receiving closes.
        for (std::size_t i = 0; i < tts::TaskSpeechQueue::kCapacity; ++i) EXPECT_TRUE(co_await queue.send("s"));
        overflow_sent = co_await queue.send("one too many");
        later_sent = co_await queue.send("after");
      },
      asio::detached);
  io.run_for(200ms);
  EXPECT_FALSE(overflow_sent.has_value()) << "a full queue must make the sender wait";

  // close_receiving drops the kCapacity waiting texts, returns how many it dropped, and resumes
  // the blocked sender with false. Later sends fail at once. restart is required before a stopped
  // io_context can run again.
  EXPECT_EQ(queue.close_receiving(), tts::TaskSpeechQueue::kCapacity);
  io.restart();
  io.run_for(10s);
  EXPECT_EQ(overflow_sent, false);
  EXPECT_EQ(later_sent, false);

  std::optional<std::optional<std::string>> after_close;
  // A receive after closing gets an empty optional, never the dropped texts.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { after_close = co_await queue.receive(); }, asio::detached);
  io.restart();
  io.run_for(10s);
  ASSERT_TRUE(after_close.has_value());
  EXPECT_FALSE(after_close->has_value()) << "dropped texts must not be spoken";
}

// Three speakers each take the lock twice and pause while holding it. The trace must show each "+"
// directly followed by the same speaker's "-": 3 speakers × 2 rounds × 2 entries = 12.
TEST(SpeechLock, OneHolderAtATimeAcrossSuspensions) {
  asio::io_context io;
  tts::SpeechLock lock;
  std::vector<std::string> trace;
  auto speaker = [&](std::string name) -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      // The guard releases the lock when it is destroyed at the end of each round.
      tts::SpeechLock::Guard held = co_await lock.lock();
      trace.push_back(name + "+");
      co_await pause_for(5ms);  // another speaker runs meanwhile and must wait
      trace.push_back(name + "-");
    }
  };
  for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, speaker(name), asio::detached);
  io.run_for(10s);

  ASSERT_EQ(trace.size(), 12u);
  for (std::size_t i = 0; i < trace.size(); i += 2) {
    EXPECT_EQ(trace[i].back(), '+');
    EXPECT_EQ(trace[i + 1], trace[i].substr(0, 1) + "-") << "overlap at " << i;
  }
  // try_lock succeeding proves that no guard kept the lock.
  EXPECT_TRUE(lock.try_lock().has_value()) << "every holder released it";
}

// add returns a guard that removes its flag when destroyed. raise_all sets every registered flag
// and returns how many it set.
TEST(TaskWorkerRegistry, SilenceReachesRunningWorkersAndEachCleanupRemovesOnlyItsOwnFlag) {
  tts::TaskWorkerRegistry registry;
  auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };
  tts::Flag a = flag(), b = flag(), c = flag();
  std::optional<tts::TaskWorkerCleanup> first(registry.add(a));
  auto second = std::make_optional(registry.add(b));
  // A guard handed on with its worker removes the flag once, when its last owner goes.
  {
    tts::TaskWorkerCleanup moved(registry.add(c));
    // Moving passes ownership on, so only the last owner removes the flag, and only once.
    tts::TaskWorkerCleanup again(std::move(moved));
    EXPECT_EQ(registry.size(), 3u);
  }
  EXPECT_EQ(registry.size(), 2u) << "a moved-from guard must not remove anything twice";

  // Destroying b's guard unregisters b, so raise_all sets only a.
  second.reset();
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.raise_all(), 1u);
  EXPECT_TRUE(a->load());
  EXPECT_FALSE(b->load()) << "a finished worker's flag is no longer reached";
  first.reset();
  EXPECT_EQ(registry.raise_all(), 0u);
}

}  // namespace
