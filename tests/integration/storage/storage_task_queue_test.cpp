// The queue's persistence through a real file, and what a restart makes of the stored tasks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage_test_helpers.h"
#include "support/temp_home.h"
#include "turn/tasks/task_queue.h"

namespace {

using namespace storage_test;
using task_queue::TaskQueue;
using task_queue::TaskStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// With a null storage both persist calls do nothing: the queue keeps its task, and the temporary
// home stays empty of any database file or folder.
TEST(TaskQueuePersistence, WithoutStorageNothingIsWritten) {
  tavro_test::TempHome home;
  TaskQueue queue;
  auto task = queue.enqueue("anything");
  ASSERT_TRUE(task);
  task_queue::persist_task(queue, nullptr, task->id);
  task_queue::persist_all_tasks(queue, nullptr);
  EXPECT_EQ(queue.tasks().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "no database or folder may appear without storage";
}

TEST(TaskQueuePersistence, PersistTaskWritesOnlyThatTask) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  TaskQueue queue;
  // value() throws if enqueue failed, which stops the test.
  auto first = queue.enqueue("first").value();
  (void)queue.enqueue("second");
  task_queue::persist_task(queue, storage.get(), first.id);
  // An unknown id writes nothing and does not disturb the earlier write.
  task_queue::persist_task(queue, storage.get(), "no-such-task");
  EXPECT_THAT(storage->load_all_tasks(), ElementsAre(first));
}

// The first block writes three tasks and closes its storage at the end of the scope. Reopening the
// file and hydrating a fresh queue must turn the running and the queued task into Failed, leave
// the Done one as it was, clear thread_id and keep the original order.
TEST(TaskQueuePersistence, RestartTurnsUnfinishedTasksIntoInterruptedOnes) {
  tavro_test::TempHome home;
  const auto file = home.path() / "tavro.db";
  std::vector<std::string> ids;
  {
    auto storage = open_or_throw(file);
    TaskQueue queue;
    for (const char* request : {"running when we quit", "finished", "still queued"}) {
      ids.push_back(queue.enqueue(request).value().id);
    }
    task_queue::Task* running = queue.find(ids[0]);
    running->status = TaskStatus::Running;
    running->status_text = "Starting...";
    running->thread_id = "thread-1";
    (void)queue.complete(ids[1], "Result", "https://x", std::nullopt);
    task_queue::persist_all_tasks(queue, storage.get());
  }

  auto storage = open_or_throw(file);
  TaskQueue queue;
  queue.hydrate(storage->load_all_tasks());
  // Persisting after hydrate writes the changed statuses back, so the file matches the queue.
  task_queue::persist_all_tasks(queue, storage.get());

  struct Expected {
    TaskStatus status;
    const char* status_text;
  };
  const Expected expected[] = {
      {TaskStatus::Failed, "Interrupted (app restarted)"},
      {TaskStatus::Done, "Done"},
      {TaskStatus::Failed, "Interrupted (app restarted)"},
  };
  ASSERT_EQ(queue.tasks().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queue.tasks()[i].id, ids[i]);
    EXPECT_EQ(queue.tasks()[i].status, expected[i].status) << i;
    EXPECT_EQ(queue.tasks()[i].status_text, expected[i].status_text) << i;
    EXPECT_EQ(queue.tasks()[i].thread_id, std::nullopt) << i;
  }
  EXPECT_THAT(storage->load_all_tasks(), ElementsAreArray(queue.tasks()));
  // The first task enqueued after the three hydrated ones gets colour index 3, so colour
  // assignment continues from the stored tasks instead of restarting.
  EXPECT_EQ(queue.enqueue("first after restart").value().color_index, 3);
}

}  // namespace
