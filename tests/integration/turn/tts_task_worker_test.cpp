// A task's reply spoken sentence by sentence with the real espeak-ng: in order, skipping what
// cannot be spoken, and dropping the rest the moment the task is silenced or cancelled.
#include <gtest/gtest.h>

#include <atomic>

#include "tts_test_support.h"
#include "turn/speech/control.h"
#include "turn/speech/speech_queue.h"
#include "turn/speech/task_worker.h"

namespace {

using namespace tts_test;

class TaskSpeaking : public WithSoundServer {
 protected:
  // What a task pipeline does: list the worker's stop flag, start the worker, send the reply.
  void start_worker() {
    // Each worker gets its own queue and flags. The stop flag is registered with speech_->workers
    // before the worker starts, so a silence right after start still reaches it.
    queue_ = std::make_shared<tts::TaskSpeechQueue>();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    cleanup_.emplace(speech_->workers.add(stop_));
    done_ = start(runtime_, tts::run_task_speaking_worker({.queue = queue_,
                                                           .stop = stop_,
                                                           .cancel = cancel_,
                                                           .speech = speech_,
                                                           .on_first_text = [this] { ++speaking_; }}));
  }
  // With finish false the queue stays open, so the worker can only end through a silence or
  // cancel.
  void send(std::vector<std::string> sentences, bool finish = true) {
    auto sending = start(runtime_, [](std::shared_ptr<tts::TaskSpeechQueue> q, std::vector<std::string> s,
                                      bool finish) -> boost::asio::awaitable<void> {
      for (auto& text : s) EXPECT_TRUE(co_await q->send(std::move(text)));
      if (finish) q->finish();
    }(queue_, std::move(sentences), finish));
    ASSERT_TRUE(ended_within(sending, kEnds));
  }
  bool send_after_end() {
    // Starts true so that a send coroutine which never ran fails the caller's EXPECT_FALSE instead
    // of passing.
    bool sent = true;
    auto sending = start(runtime_, [](std::shared_ptr<tts::TaskSpeechQueue> q, bool& out) -> boost::asio::awaitable<void> {
      out = co_await q->send("Too late.");
    }(queue_, sent));
    EXPECT_TRUE(ended_within(sending, kEnds));
    return sent;
  }

  // One thread runs both the sending coroutines and the worker, so they interleave only at
  // co_await points.
  core::Runtime runtime_{1};
  std::shared_ptr<tts::SpeechControl> speech_ =
      std::make_shared<tts::SpeechControl>(tts::TtsEngine::Settings{.voice = "en-us"});
  std::shared_ptr<tts::TaskSpeechQueue> queue_;
  tts::Flag stop_, cancel_;
  std::optional<tts::TaskWorkerCleanup> cleanup_;
  std::future<void> done_;
  std::atomic<int> speaking_{0};
};

TEST_F(TaskSpeaking, SpeaksEachSentenceInOrderAndSkipsUnspeakableOnes) {
  EspeakLaunches launches;
  start_worker();
  // Tool-call blocks and emoji are removed, and a sentence left empty is not spoken. "Second ...
  // one 👍." keeps its words and becomes "Second one .".
  send({"<tool_call>lookup()</tool_call>", "First.", "😀🎉", "Second <tool_response>x</tool_response>one 👍.", "Third."});
  ASSERT_TRUE(ended_within(done_, kLongEnough));
  EXPECT_EQ(launches.texts(), (std::vector<std::string>{"First.", "Second one .", "Third."}));
  EXPECT_EQ(speaking_.load(), 1) << "Speaking is set once, at the first text";
  EXPECT_EQ(espeak_children(), 0);
}

TEST_F(TaskSpeaking, ASilenceStopsTheCurrentSentenceAndDiscardsTheQueuedOnes) {
  EspeakLaunches launches;
  LogLines log;
  start_worker();
  // The queue is left open, so only the silence can end the worker.
  send({long_text(), "Never spoken one.", "Never spoken two."}, false);
  ASSERT_TRUE(launches.wait_for_count(1, kEnds));

  tts::silence_all_tts(*speech_);
  ASSERT_TRUE(ended_within(done_, kEnds)) << "the worker kept going after the silence";
  EXPECT_EQ(launches.texts().size(), 1u);
  // The silence ends the worker by setting the stop flag registered at start.
  EXPECT_TRUE(stop_->load());
  EXPECT_EQ(log.count("Silenced 1 tts task(s)"), 1u);
  EXPECT_FALSE(send_after_end()) << "sends to a worker that has gone must fail, not wait";
  EXPECT_EQ(espeak_children(), 0);
}

TEST_F(TaskSpeaking, CancellingTheTaskLetsTheCurrentSentenceFinishAndDropsTheRest) {
  EspeakLaunches launches;
  LogLines log;
  start_worker();
  send({"This first sentence is spoken to its end.", "Never spoken.", "Never spoken either."}, false);
  ASSERT_TRUE(launches.wait_for_count(1, kEnds));

  // Cancel is a separate flag from stop: the worker checks it between sentences, so the spoken one
  // runs to its end.
  cancel_->store(true);
  ASSERT_TRUE(ended_within(done_, kLongEnough));
  EXPECT_EQ(launches.texts(), std::vector<std::string>{"This first sentence is spoken to its end."});
  EXPECT_EQ(log.count("interrupted"), 0u) << "cancelling alone does not cut a sentence short";
  EXPECT_FALSE(send_after_end());
}

TEST_F(TaskSpeaking, AWorkerStoppedBeforeItsFirstSentenceSpeaksNothing) {
  EspeakLaunches launches;
  start_worker();
  // Silenced before any text arrives: the worker must end without launching espeak-ng or firing
  // on_first_text.
  tts::silence_all_tts(*speech_);
  send({"Never spoken."}, false);
  ASSERT_TRUE(ended_within(done_, kEnds));
  EXPECT_TRUE(launches.texts().empty());
  EXPECT_EQ(speaking_.load(), 0);
}

TEST_F(TaskSpeaking, TwoTasksTakeTurnsAndNeverSpeakAtOnce) {
  EspeakLaunches launches;
  auto overlap = std::make_shared<std::atomic<bool>>(false);
  auto watching = std::make_shared<std::atomic<bool>>(true);
  // Two workers share one speech lock; at no moment may two of our synthesisers run.
  std::thread watcher([&, overlap, watching] {
    while (watching->load()) {
      // Polled every 2 ms; a short overlap between polls could go unseen, so this samples rather
      // than proves.
      if (espeak_children() > 1) overlap->store(true);
      std::this_thread::sleep_for(2ms);
    }
  });
  start_worker();
  // The first worker's queue, future and cleanup are moved aside. The registration stays alive
  // while start_worker overwrites the fixture fields with the second worker.
  auto first_queue = queue_;
  auto first_done = std::move(done_);
  auto first_cleanup = std::move(cleanup_);
  start_worker();
  send({"Second task, one.", "Second task, two."});
  // Points send at the first worker's queue again, after the second worker has already been fed.
  queue_ = first_queue;
  send({"First task, one.", "First task, two."});

  EXPECT_TRUE(ended_within(first_done, kLongEnough));
  EXPECT_TRUE(ended_within(done_, kLongEnough));
  watching->store(false);
  watcher.join();
  EXPECT_FALSE(overlap->load());
  EXPECT_EQ(launches.texts().size(), 4u);
}

}  // namespace
