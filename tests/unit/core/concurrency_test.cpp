/*
 * Exercises the runtime's concurrency primitives: a broadcast sender whose receivers each see
 * every item or learn how many they lost, a bounded channel usable from coroutines and from plain
 * threads, a notifier that can store one permit, and the runtime's spawn, run_blocking and
 * shutdown. Coroutine-returning calls are driven to completion through run_on, which spawns a
 * wrapper on the runtime and blocks the test thread on a promise. Where a helper thread must
 * already be blocked before the event that should wake it, the test sleeps briefly first.
 */
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bounded_channel.h"
#include "core/broadcast.h"
#include "core/notifier.h"
#include "core/runtime.h"

using namespace std::chrono_literals;

namespace {

// Blocks the calling thread until task has finished on rt and returns its value. The wrapper
// coroutine takes the task by value and the promise by reference; that reference stays valid
// because get() here does not return until set_value has run.
template <typename T>
T run_on(core::Runtime& rt, boost::asio::awaitable<T> task) {
  std::promise<T> done;
  rt.spawn([](boost::asio::awaitable<T> t, std::promise<T>& p) -> boost::asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), done));
  return done.get_future().get();
}

}  // namespace

// With two subscribers, send returns the number of receivers the item was queued for, here 2. Each
// receiver then reads 1 and 2 on its own, and once it is drained, a 10ms wait ends with TimedOut
// instead of an item.
TEST(Broadcast, EveryReceiverGetsEveryItemInOrder) {
  core::BroadcastSender<int> tx(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(1), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  for (auto* rx : {&a, &b}) {
    EXPECT_EQ(std::get<int>(rx->receive_for(0ms)), 1);
    EXPECT_EQ(std::get<int>(rx->receive_for(0ms)), 2);
    EXPECT_TRUE(std::holds_alternative<core::TimedOut>(rx->receive_for(10ms)));
  }
}

TEST(Broadcast, LaggingReceiverLosesOldestAndLearnsHowMany) {
  core::BroadcastSender<int> tx(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    tx.send(i);
    EXPECT_EQ(std::get<int>(fast.receive_for(0ms)), i);  // keeping up costs nothing
  }
  auto first = slow.receive_for(0ms);
  ASSERT_TRUE(std::holds_alternative<core::Lagged>(first));
  EXPECT_EQ(std::get<core::Lagged>(first).missed, 6u);
  for (int expected = 6; expected < 10; ++expected) EXPECT_EQ(std::get<int>(slow.receive_for(0ms)), expected);
}

// send returns 0 when nobody is subscribed, and the item is not kept for later subscribers: rx
// subscribes after 1 was sent, so its first item is 2.
TEST(Broadcast, LateSubscriberSeesOnlyNewItemsAndNobodyMeansDropped) {
  core::BroadcastSender<int> tx(4);
  EXPECT_EQ(tx.send(1), 0u);
  auto rx = tx.subscribe();
  tx.send(2);
  EXPECT_EQ(std::get<int>(rx.receive_for(0ms)), 2);
}

// Destroying the sender through reset closes the channel without losing queued items: 7 is still
// delivered, and only after it comes Closed. The second half checks that close() on a live sender
// wakes a receiver already blocked in a 30s wait, so the future resolves with Closed long before
// the timeout.
TEST(Broadcast, ClosingDeliversBacklogThenClosedAndWakesABlockedReceiver) {
  auto tx = std::make_unique<core::BroadcastSender<int>>(4);
  auto rx = tx->subscribe();
  tx->send(7);
  tx.reset();
  EXPECT_EQ(std::get<int>(rx.receive_for(0ms)), 7);
  EXPECT_TRUE(std::holds_alternative<core::Closed>(rx.receive_for(0ms)));

  core::BroadcastSender<int> tx2(4);
  auto waiting = tx2.subscribe();
  auto result = std::async(std::launch::async, [&] { return waiting.receive_for(30s); });
  std::this_thread::sleep_for(50ms);
  tx2.close();
  EXPECT_TRUE(std::holds_alternative<core::Closed>(result.get()));
}

// 200,000 sends into a capacity of 16 make lag likely but not certain, so the test accepts both
// outcomes. Every item must be either received or counted in a Lagged report, so the sum must
// equal kCount, and values must strictly increase across all receives. The loop ends on the first
// result that is neither a value nor Lagged: Closed once the producer has closed, or TimedOut if
// it stalls for 5s.
TEST(Broadcast, ConcurrentSenderAndReceiverAccountForEveryItem) {
  core::BroadcastSender<uint64_t> tx(16);
  auto rx = tx.subscribe();
  constexpr uint64_t kCount = 200'000;
  std::thread producer([&] {
    for (uint64_t i = 0; i < kCount; ++i) tx.send(i);
    tx.close();
  });
  uint64_t received = 0, missed = 0, last = 0;
  bool ordered = true;
  for (;;) {
    auto item = rx.receive_for(5s);
    if (auto* v = std::get_if<uint64_t>(&item)) {
      // The order check waits until something has been seen, because before that last holds no
      // received value.
      if (received + missed > 0 && *v <= last) ordered = false;
      last = *v;
      ++received;
    } else if (auto* lag = std::get_if<core::Lagged>(&item)) {
      missed += lag->missed;
    } else {
      break;
    }
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + missed, kCount);
}

// At capacity 2 the third try_send fails at once instead of waiting, and succeeds after receive
// frees a slot. After close(), sends fail, and receive on the now empty channel yields nullopt
// instead of waiting.
TEST(BoundedChannel, FullChannelRefusesTrySendAndClosedReceiveEnds) {
  core::Runtime rt(1);
  core::BoundedChannel<std::string> ch(rt.executor(), 2);
  EXPECT_TRUE(ch.try_send("a"));
  EXPECT_TRUE(ch.try_send("b"));
  EXPECT_FALSE(ch.try_send("c"));
  EXPECT_EQ(run_on(rt, ch.receive()), std::optional<std::string>("a"));
  EXPECT_TRUE(ch.try_send("c"));
  EXPECT_EQ(ch.try_receive(), std::optional<std::string>("b"));
  EXPECT_EQ(ch.try_receive(), std::optional<std::string>("c"));
  ch.close();
  EXPECT_FALSE(ch.try_send("d"));
  EXPECT_EQ(run_on(rt, ch.receive()), std::nullopt);
}

// send_blocking on a full channel of capacity 1 blocks the plain sender thread, so 50ms later it
// has still not returned. The first receive frees the slot and the blocked send completes. The
// second receive then gets 2, which shows the blocked value was queued behind 1.
TEST(BoundedChannel, BlockingSenderWaitsForRoom) {
  core::Runtime rt(1);
  core::BoundedChannel<int> ch(rt.executor(), 1);
  ASSERT_TRUE(ch.try_send(1));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    sent = ch.send_blocking(2);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(run_on(rt, ch.receive()), std::optional<int>(1));
  EXPECT_EQ(run_on(rt, ch.receive()), std::optional<int>(2));
  sender.join();
  EXPECT_TRUE(sent.load());
}

// After rt.shutdown() no runtime threads run, yet send_blocking and try_receive still work, so
// waiting for room in send_blocking cannot depend on the runtime running a handler. After close(),
// send_blocking returns false instead of queuing.
TEST(BoundedChannel, BlockingSendNeedsNoRunningRuntime) {
  core::Runtime rt(1);
  core::BoundedChannel<int> ch(rt.executor(), 1);
  rt.shutdown();
  EXPECT_TRUE(ch.send_blocking(1));  // room
  auto blocked = std::async(std::launch::async, [&] { return ch.send_blocking(2); });
  std::this_thread::sleep_for(50ms);  // most likely waiting for room by now; either way it must end
  EXPECT_EQ(ch.try_receive(), std::optional<int>(1));
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(ch.try_receive(), std::optional<int>(2));
  ch.close();
  EXPECT_FALSE(ch.send_blocking(3));
}

// notify_one with nobody waiting stores one permit, which the next wait consumes even with a 0ms
// timeout. notify_waiters wakes only threads that are already waiting, and the async part relies
// on the 50ms sleep so the waiter has started waiting before notify_waiters is called.
TEST(Notifier, PermitSurvivesAnEarlyNotifyButWaitersOnlyWakeWhenWaiting) {
  core::Notifier n;
  n.notify_one();
  EXPECT_TRUE(n.wait_for(0ms));   // the stored permit
  EXPECT_FALSE(n.wait_for(10ms)); // used up
  n.notify_waiters();             // nobody waiting: nothing stored
  EXPECT_FALSE(n.wait_for(10ms));

  auto blocked = std::async(std::launch::async, [&] { return n.wait_for(30s); });
  std::this_thread::sleep_for(50ms);
  n.notify_waiters();
  EXPECT_TRUE(blocked.get());
}

// The first wait has nobody notifying and returns false after 20ms. When the spawned waiter
// registers is unknown, so the loop keeps calling notify_waiters every 10ms until the future is
// ready; calls made before it registers are lost, since notify_waiters stores nothing. Finally a
// stored notify_one permit satisfies an async wait with a 0ms timeout.
TEST(Notifier, AsyncWaitersWakeOnNotifyAndTimeOutOtherwise) {
  core::Runtime rt(1);
  core::Notifier n;
  EXPECT_FALSE(run_on(rt, n.async_wait_for(20ms)));

  std::promise<bool> woke;
  rt.spawn([](core::Notifier& n, std::promise<bool>& p) -> boost::asio::awaitable<void> {
    p.set_value(co_await n.async_wait_for(30s));
  }(n, woke));
  auto f = woke.get_future();
  // Notify from a foreign thread until the waiter has registered and woken.
  while (f.wait_for(10ms) != std::future_status::ready) n.notify_waiters();
  EXPECT_TRUE(f.get());

  n.notify_one();
  EXPECT_TRUE(run_on(rt, n.async_wait_for(0ms)));
}

// A cancelled async wait must report false and leave the permit store untouched, so that a later
// notify_one still reaches the next waiter. wait_for_one cancels the waiter when the 20ms timer
// finishes first.
TEST(Notifier, CancelledAsyncWaiterNeitherReportsAWakeNorSwallowsTheNextNotifyOne) {
  namespace asio = boost::asio;
  core::Runtime rt(1);
  core::Notifier n;
  // The waiter loses the race to a short timer and is cancelled; unlike operator|| the group
  // still hands over what the loser returned.
  auto cancelled_waiter_woke = run_on(rt, [](core::Notifier& n) -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, 20ms);
    auto [order, error, woke, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, n.async_wait_for(30s), asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return woke;
  }(n));
  EXPECT_FALSE(cancelled_waiter_woke);

  n.notify_one();
  EXPECT_TRUE(run_on(rt, n.async_wait_for(0ms)));

  // The same through operator||, as loops use it.
  auto winner = run_on(rt, [](core::Notifier& n) -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    auto outcome = co_await (n.async_wait_for(30s) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index();
  }(n));
  // Index 1 of the result variant is the timer, so the waiter lost. The blocking wait_for then
  // gets the permit from notify_one, which shows the cancelled async waiter did not take it.
  EXPECT_EQ(winner, 1u);
  n.notify_one();
  EXPECT_TRUE(n.wait_for(0ms));
}

// With two runtime threads, run_blocking must run the job on a thread other than the awaiting
// coroutine's, then resume the coroutine on the runtime's io_context; running_in_this_thread
// checks that second part.
TEST(Runtime, RunBlockingReturnsOnTheCallersExecutorFromThePool) {
  core::Runtime rt(2);
  auto caller_and_worker = run_on(rt, [](core::Runtime& rt) -> boost::asio::awaitable<std::pair<bool, bool>> {
    auto worker = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    bool back_on_runtime = rt.io_context().get_executor().running_in_this_thread();
    co_return std::pair{worker != std::this_thread::get_id(), back_on_runtime};
  }(rt));
  EXPECT_TRUE(caller_and_worker.first);
  EXPECT_TRUE(caller_and_worker.second);
}

// An exception escaping a spawned coroutine must not stop the single runtime thread: a later task
// still runs and returns 42. The co_return after the throw only makes the lambda a coroutine.
TEST(Runtime, AThrowingTaskDoesNotStopTheRuntime) {
  core::Runtime rt(1);
  rt.spawn([]() -> boost::asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_EQ(run_on(rt, []() -> boost::asio::awaitable<int> { co_return 42; }()), 42);
}

namespace {
// Has no default constructor, so the test shows that run_blocking can deliver a result of a type
// that cannot be default-constructed.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};
}  // namespace

// Covers three kinds of job: a void job that throws, a value-returning job that throws before
// producing a NoDefault, and one that returns normally. Each exception surfaces at the co_await
// inside the coroutine, where the catch records its message, and the coroutine then goes on to the
// next case.
TEST(Runtime, RunBlockingRethrowsTheJobsExceptionInTheAwaitingCoroutine) {
  core::Runtime rt(1);
  auto seen = run_on(rt, [](core::Runtime& rt) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto throws_nothing_back = [] { throw std::runtime_error("void job"); };
    auto throws_instead_of_a_value = []() -> NoDefault { throw std::runtime_error("value job"); };
    auto returns = [] { return NoDefault(7); };
    try {
      co_await rt.run_blocking(throws_nothing_back);
    } catch (const std::runtime_error& e) {
      out.emplace_back(e.what());
    }
    try {
      co_await rt.run_blocking(throws_instead_of_a_value);
    } catch (const std::runtime_error& e) {
      out.emplace_back(e.what());
    }
    out.push_back(std::to_string((co_await rt.run_blocking(returns)).value));
    co_return out;
  }(rt));
  EXPECT_THAT(seen, testing::ElementsAre("void job", "value job", "7"));
}

// shutdown called on one of the runtime's own threads, whether from a coroutine or from a
// run_blocking job, must return instead of waiting to join the thread it runs on; otherwise done
// would never be set and the test thread would wait forever.
TEST(Runtime, ShutdownFromItsOwnThreadsStopsWithoutJoiningItself) {
  // From a coroutine on the runtime, and from a job on the blocking pool.
  using Caller = std::function<void(core::Runtime&, std::promise<void>&)>;
  const Caller callers[] = {
      [](core::Runtime& rt, std::promise<void>& done) {
        rt.spawn([](core::Runtime& rt, std::promise<void>& done) -> boost::asio::awaitable<void> {
          rt.shutdown();
          done.set_value();
          co_return;
        }(rt, done));
      },
      [](core::Runtime& rt, std::promise<void>& done) {
        rt.spawn([](core::Runtime& rt, std::promise<void>& done) -> boost::asio::awaitable<void> {
          auto job = [&rt, &done] {
            rt.shutdown();
            done.set_value();
          };
          co_await rt.run_blocking(job);
        }(rt, done));
      },
  };
  for (const auto& call : callers) {
    core::Runtime rt(1);
    std::promise<void> done;
    call(rt, done);
    done.get_future().get();
    rt.shutdown();  // from here it joins; again, it does nothing
    rt.shutdown();
  }
}
