// The task queue: limits, colours, positions, finishing, restoring, and the task's JSON.
#include "turn/tasks/task_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using task_queue::Task;
using task_queue::TaskQueue;
using task_queue::TaskStatus;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// The .value() call throws if the literal does not parse, so a mistyped timestamp fails the test
// instead of giving a bogus time.
core::SystemTime at(std::string_view text) { return core::parse_rfc3339(text).value(); }

// Builds a task as if loaded from storage: a fixed instruction, creation and update at the same
// instant, and every optional field left empty.
Task stored_task(std::string id, TaskStatus status, std::uint64_t position) {
  Task task;
  task.id = std::move(id);
  task.instruction = "stored";
  task.status = status;
  task.queue_position = position;
  task.created_at = at("2026-01-01T00:00:00Z");
  task.updated_at = task.created_at;
  return task;
}

// Collects queue positions in list order, so one matcher can check the numbering of the whole
// queue.
std::vector<std::uint64_t> positions(const std::vector<Task>& tasks) {
  std::vector<std::uint64_t> out;
  for (const auto& task : tasks) out.push_back(task.queue_position);
  return out;
}

// Only Queued and Running are active, and only Done and Failed are finished. Paused and Blocked
// are neither. Parsing accepts only the exact lowercase names: empty, capitalised, unknown or
// space-padded names all give nullopt.
TEST(TaskStatusNames, RoundTripAndRejectOthers) {
  struct Case {
    TaskStatus status;
    const char* name;
    bool active;
    bool finished;
  };
  const Case cases[] = {
      {TaskStatus::Queued, "queued", true, false},   {TaskStatus::Running, "running", true, false},
      {TaskStatus::Done, "done", false, true},       {TaskStatus::Paused, "paused", false, false},
      {TaskStatus::Blocked, "blocked", false, false}, {TaskStatus::Failed, "failed", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_queue::status_name(c.status), c.name);
    EXPECT_EQ(task_queue::parse_status(c.name), c.status);
    EXPECT_EQ(task_queue::is_active(c.status), c.active) << c.name;
    EXPECT_EQ(task_queue::is_finished(c.status), c.finished) << c.name;
  }
  for (const char* other : {"", "Done", "cancelled", "queued "}) EXPECT_EQ(task_queue::parse_status(other), std::nullopt) << other;
}

// Every key is written in a fixed order, with null for each empty optional and 0 for the default
// colour. A fractional time is written to milliseconds ("01.5Z" becomes "01.500Z"). The decision
// trace is emitted as an escaped string, not an embedded object. A vector becomes an array of the
// same objects.
TEST(TaskJson, AllKeysInOrderWithNulls) {
  Task bare = stored_task("id-1", TaskStatus::Queued, 1);
  Task full = stored_task("id-2", TaskStatus::Done, 2);
  full.title = "Title";
  full.updated_at = at("2026-01-01T00:00:01.5Z");
  full.follow_up_question = "Which?";
  full.completion_summary = "Summary";
  full.completion_link = "https://x/y";
  full.diff = task_queue::TaskDiff{"a", "b", "c"};
  full.status_text = "Done";
  full.color_index = 3;
  full.decision_trace = R"({"category":"agent"})";
  full.thread_id = "thread-9";
  struct Case {
    Task task;
    const char* expected;
  };
  const Case cases[] = {
      {bare,
       R"({"id":"id-1","instruction":"stored","title":null,"status":"queued","queue_position":1,)"
       R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","follow_up_question":null,)"
       R"("completion_summary":null,"completion_link":null,"diff":null,"status_text":null,"color_index":0,)"
       R"("decision_trace":null,"thread_id":null})"},
      {full,
       R"({"id":"id-2","instruction":"stored","title":"Title","status":"done","queue_position":2,)"
       R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:01.500Z","follow_up_question":"Which?",)"
       R"("completion_summary":"Summary","completion_link":"https://x/y","diff":{"before":"a","after":"b","location":"c"},)"
       R"("status_text":"Done","color_index":3,"decision_trace":"{\"category\":\"agent\"}","thread_id":"thread-9"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::to_compact(task_queue::to_json(c.task)), c.expected);
  EXPECT_EQ(core::to_compact(task_queue::to_json(std::vector{bare, full})),
            "[" + core::to_compact(task_queue::to_json(bare)) + "," + core::to_compact(task_queue::to_json(full)) + "]");
}

// A diff parses only from an object holding all three keys as strings. Key order and extra keys do
// not matter. A missing key, a non-string value, an array, invalid text or empty text all give
// nullopt.
TEST(TaskDiffJson, ParsesOnlyCompleteObjects) {
  struct Case {
    const char* text;
    std::optional<task_queue::TaskDiff> expected;
  };
  const Case cases[] = {
      {R"({"before":"a","after":"b","location":"c"})", task_queue::TaskDiff{"a", "b", "c"}},
      {R"({"location":"c","after":"b","before":"a","extra":1})", task_queue::TaskDiff{"a", "b", "c"}},
      {R"({"before":"a","after":"b"})", std::nullopt},
      {R"({"before":"a","after":"b","location":7})", std::nullopt},
      {R"(["a","b","c"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(task_queue::parse_task_diff(c.text), c.expected) << c.text;
}

// Each new task is Queued with no title or status text. The n-th of four gets colour n−1 and
// position n, and has a fresh false cancel flag. It is appended at the end of the list.
TEST(TaskQueueEnqueue, FourActiveThenTheFifthIsRefused) {
  TaskQueue queue;
  auto before = std::chrono::system_clock::now();
  for (std::uint8_t i = 0; i < 4; ++i) {
    auto task = queue.enqueue("request " + std::to_string(i));
    ASSERT_TRUE(task) << task.error();
    EXPECT_EQ(task->color_index, i);
    EXPECT_EQ(task->queue_position, i + 1u);
    EXPECT_EQ(task->status, TaskStatus::Queued);
    EXPECT_EQ(task->title, std::nullopt);
    EXPECT_EQ(task->status_text, std::nullopt);
    EXPECT_EQ(task->created_at, task->updated_at);
    EXPECT_GE(task->created_at, before);
    EXPECT_THAT(task->id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    auto flag = queue.cancel_flag(task->id);
    ASSERT_NE(flag, nullptr);
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(queue.tasks().back(), *task);
  }
  // With four active tasks the fifth is refused with a sentence meant for the user, and the queue
  // keeps its four tasks.
  auto refused = queue.enqueue("one too many");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Let me finish what I have first.");
  EXPECT_EQ(queue.tasks().size(), 4u);

  // A finished task frees a slot; the colour keeps cycling.
  (void)queue.fail(queue.tasks()[1].id, "Error: x");
  auto next = queue.enqueue("after one failed");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->color_index, 0);
  EXPECT_EQ(next->queue_position, 4u);
}

// Done and Failed tasks come back unchanged. Every other status, including Paused and Blocked,
// becomes Failed with an "Interrupted" text and a fresh update time, keeping its position. The
// result is that nothing is active after a restart.
TEST(TaskQueueHydrate, UnfinishedTasksBecomeInterrupted) {
  const std::vector<Task> stored = {
      stored_task("a", TaskStatus::Done, 5),    stored_task("b", TaskStatus::Running, 1),
      stored_task("c", TaskStatus::Queued, 2),  stored_task("d", TaskStatus::Failed, 3),
      stored_task("e", TaskStatus::Paused, 4),  stored_task("f", TaskStatus::Blocked, 6),
  };
  TaskQueue queue;
  auto before = std::chrono::system_clock::now();
  queue.hydrate(stored);
  ASSERT_EQ(queue.tasks().size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Task& was = stored[i];
    const Task& now = queue.tasks()[i];
    SCOPED_TRACE(was.id);
    if (task_queue::is_finished(was.status)) {
      EXPECT_EQ(now, was);
      continue;
    }
    EXPECT_EQ(now.status, TaskStatus::Failed);
    EXPECT_EQ(now.status_text, "Interrupted (app restarted)");
    EXPECT_GE(now.updated_at, before);
    EXPECT_EQ(now.queue_position, was.queue_position);
  }
  EXPECT_EQ(queue.active_count(), 0u);
}

// The first colour after a restart is the stored count mod 4: 6 stored gives 2 and 9 gives 1. The
// stored tasks are all Done, so the new task is numbered 1.
TEST(TaskQueueHydrate, ColourContinuesFromTheStoredCount) {
  struct Case {
    std::size_t stored;
    std::uint8_t next_color;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {6, 2}, {9, 1}};
  for (const auto& c : cases) {
    std::vector<Task> stored;
    for (std::size_t i = 0; i < c.stored; ++i) stored.push_back(stored_task(std::to_string(i), TaskStatus::Done, 1));
    TaskQueue queue;
    queue.hydrate(stored);
    auto task = queue.enqueue("first after restart");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->color_index, c.next_color) << c.stored;
    EXPECT_EQ(task->queue_position, 1u) << c.stored;
  }
}

// Every unfinished task, including Paused and Blocked, is numbered 1, 2, 3 in list order, while
// finished tasks keep their stored numbers. So in Done 7, Queued 4, Failed 2, Running 9 → 7, 1, 2,
// 2, the Running task shares 2 with the Failed one.
TEST(TaskQueueRenumber, ActiveAndUnsettledTasksAreNumberedFinishedOnesKeepTheirs) {
  struct Case {
    std::vector<std::pair<TaskStatus, std::uint64_t>> tasks;
    std::vector<std::uint64_t> expected;
  };
  using enum TaskStatus;
  const Case cases[] = {
      {{}, {}},
      {{{Queued, 0}, {Running, 0}, {Queued, 9}}, {1, 2, 3}},
      {{{Done, 7}, {Queued, 4}, {Failed, 2}, {Running, 9}}, {7, 1, 2, 2}},
      {{{Paused, 0}, {Blocked, 0}, {Queued, 0}}, {1, 2, 3}},
      {{{Failed, 1}, {Done, 1}}, {1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<Task> tasks;
    for (const auto& [status, position] : c.tasks) tasks.push_back(stored_task("t", status, position));
    task_queue::renumber(tasks);
    EXPECT_THAT(positions(tasks), ElementsAreArray(c.expected));
  }
}

// Finishing hands back the very cancel flag the pipeline holds and forgets both the flag and the
// stored context. It records status, text and outcome, storing the summary verbatim. It then
// renumbers: the finished first task keeps 1, and the two still queued become 1 and 2.
TEST(TaskQueueFinish, CompleteAndFailRecordTheOutcomeAndRenumber) {
  struct Case {
    const char* name;
    std::function<task_queue::CancelFlag(TaskQueue&, const std::string&)> finish;
    TaskStatus status;
    std::optional<std::string> status_text;
    std::optional<std::string> summary;
    std::optional<std::string> link;
    std::optional<task_queue::TaskDiff> diff;
  };
  const Case cases[] = {
      {"complete",
       [](TaskQueue& q, const std::string& id) {
         return q.complete(id, "Result\n---DONE---\n", "https://x", task_queue::TaskDiff{"a", "b", "c"});
       },
       TaskStatus::Done, "Done", "Result\n---DONE---\n", "https://x", task_queue::TaskDiff{"a", "b", "c"}},
      {"fail", [](TaskQueue& q, const std::string& id) { return q.fail(id, "Cancelled"); }, TaskStatus::Failed,
       "Cancelled", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskQueue queue;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(queue.enqueue("task " + std::to_string(i)).value().id);
    queue.store_context(ids[0], {.replay_dir = "/tmp/replay"});
    auto held_by_pipeline = queue.cancel_flag(ids[0]);
    auto before = std::chrono::system_clock::now();

    auto flag = c.finish(queue, ids[0]);
    // Pointer equality proves the returned flag is the same object as the one held earlier, not a
    // copy.
    EXPECT_EQ(flag, held_by_pipeline);
    EXPECT_EQ(queue.cancel_flag(ids[0]), nullptr);
    EXPECT_EQ(queue.take_context(ids[0]), std::nullopt);
    const Task& task = queue.tasks()[0];
    EXPECT_EQ(task.status, c.status);
    EXPECT_EQ(task.status_text, c.status_text);
    EXPECT_EQ(task.completion_summary, c.summary);
    EXPECT_EQ(task.completion_link, c.link);
    EXPECT_EQ(task.diff, c.diff);
    EXPECT_GE(task.updated_at, before);
    EXPECT_THAT(positions(queue.tasks()), ElementsAreArray({1u, 1u, 2u}));
    // Finishing one task leaves the other tasks' flags registered.
    EXPECT_NE(queue.cancel_flag(ids[1]), nullptr);
  }
}

// For an id with no task, complete and fail return null and leave every task as it was. A context
// stored under that id is still dropped.
TEST(TaskQueueFinish, UnknownIdChangesNoTaskButDropsItsContext) {
  TaskQueue queue;
  (void)queue.enqueue("only");
  const auto tasks = queue.tasks();
  queue.store_context("ghost", {});
  EXPECT_EQ(queue.complete("ghost", "x", std::nullopt, std::nullopt), nullptr);
  EXPECT_EQ(queue.take_context("ghost"), std::nullopt);
  EXPECT_EQ(queue.fail("ghost", "x"), nullptr);
  EXPECT_EQ(queue.tasks(), tasks);
}

// Storing again under the same id replaces the earlier context. Taking removes it, so a second
// take is empty. Discarding an id that was never stored is accepted.
TEST(TaskQueueContexts, StoreReplaceTakeDiscard) {
  TaskQueue queue;
  queue.store_context("t", {.replay_dir = "/a"});
  queue.store_context("t", {.replay_dir = "/b"});
  auto taken = queue.take_context("t");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->replay_dir, std::filesystem::path("/b"));
  EXPECT_EQ(queue.take_context("t"), std::nullopt);

  queue.store_context("t", {});
  queue.discard_context("t");
  queue.discard_context("never stored");
  EXPECT_EQ(queue.take_context("t"), std::nullopt);
}

}  // namespace
