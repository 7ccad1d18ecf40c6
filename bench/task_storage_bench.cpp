// Saving and reloading the task list, as start-up does after a run that left 1,000 tasks: the
// queue's persistence and the storage layer against a real SQLite file in a fresh folder. The
// peer writes the same rows with one transaction and one prepared statement, and reads them back
// with one SELECT, straight through the SQLite C API on a file with the same schema and settings.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "core/time.h"
#include "core/uuid.h"
#include "storage/database.h"
#include "support/temp_home.h"
#include "turn/tasks/task_queue.h"

namespace {

using task_queue::Task;
using task_queue::TaskStatus;

constexpr int kTasks = 1000;

// What a long-used install holds: finished and interrupted tasks with summaries, links, routing
// traces and now and then a diff.
std::vector<Task> stored_tasks() {
  std::vector<Task> tasks;
  const core::SystemTime start = std::chrono::system_clock::now() - std::chrono::days(30);
  for (int i = 0; i < kTasks; ++i) {
    Task task;
    task.id = core::new_uuid_v4();
    task.instruction = fmt::format("Make the chart on slide {} use the brand colours and tell me what changed", i);
    task.title = fmt::format("Chart colours on slide {}", i);
    const bool done = i % 5 != 0;
    task.status = done ? TaskStatus::Done : TaskStatus::Failed;
    task.queue_position = static_cast<std::uint64_t>(i % 4 + 1);
    task.created_at = start + std::chrono::seconds(90 * i) + std::chrono::milliseconds(i % 1000);
    task.updated_at = task.created_at + std::chrono::seconds(42);
    if (done) {
      task.completion_summary = "A storyboard of three frames showing the chart before and after the colour change.";
      task.completion_link = fmt::format("https://share.example.com/shared/v1/{}/", task.id);
    }
    if (i % 7 == 0) task.diff = task_queue::TaskDiff{"#3366cc bars", "#e4572e bars", fmt::format("slide {}", i)};
    task.status_text = done ? std::string(task_queue::kDoneStatusText) : std::string(task_queue::kInterruptedStatusText);
    task.color_index = static_cast<std::uint8_t>(i % 4);
    task.decision_trace =
        R"({"route":"task","classifier":{"label":"task","confidence":0.93},"disambiguator":null,"planner":"storyboard"})";
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// A database file of the app's schema and connection settings in a folder of its own.
class BenchDatabase {
 public:
  BenchDatabase() {
    auto opened = storage::Storage::open_file(home_.path() / storage::kDatabaseFileName);
    if (opened) storage_ = *opened;
  }
  [[nodiscard]] storage::Storage* storage() const { return storage_.get(); }

 private:
  tavro_test::TempHome home_;
  std::shared_ptr<storage::Storage> storage_;
};

void BM_SaveTasks(benchmark::State& state) {
  BenchDatabase db;
  if (db.storage() == nullptr) return state.SkipWithError("could not open the database");
  task_queue::TaskQueue queue;
  queue.hydrate(stored_tasks());
  // The rows exist from then on, as at start-up, where the restored list is written back.
  task_queue::persist_all_tasks(queue, db.storage());
  for (auto _ : state) task_queue::persist_all_tasks(queue, db.storage());
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_SaveTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTasks(benchmark::State& state) {
  BenchDatabase db;
  if (db.storage() == nullptr) return state.SkipWithError("could not open the database");
  const std::vector<Task> tasks = stored_tasks();
  if (!db.storage()->save_tasks(tasks)) return state.SkipWithError("could not save the tasks");
  if (db.storage()->load_all_tasks() != tasks) return state.SkipWithError("the tasks came back changed");
  for (auto _ : state) {
    std::vector<Task> loaded = db.storage()->load_all_tasks();
    if (loaded.size() != tasks.size()) {
      state.SkipWithError("the tasks did not come back");
      break;
    }
    benchmark::DoNotOptimize(loaded.data());
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_LoadTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the peer: the same rows through the SQLite C API ----

// The fourteen stored columns as text and numbers, ready to bind.
struct Row {
  std::string id, instruction;
  std::optional<std::string> title;
  std::string status;
  std::int64_t queue_position = 0, color_index = 0;
  std::optional<std::string> follow_up_question, completion_summary, completion_link, diff, status_text;
  std::string created_at, updated_at;
  std::optional<std::string> decision_trace;
  bool operator==(const Row&) const = default;
};

std::vector<Row> stored_rows() {
  std::vector<Row> rows;
  for (const Task& task : stored_tasks()) {
    std::optional<std::string> diff;
    if (task.diff) diff = core::to_compact(task_queue::to_json(*task.diff));
    rows.push_back(Row{task.id, task.instruction, task.title, std::string(task_queue::status_name(task.status)),
                       static_cast<std::int64_t>(task.queue_position), task.color_index, task.follow_up_question,
                       task.completion_summary, task.completion_link, diff, task.status_text,
                       core::rfc3339_utc(task.created_at), core::rfc3339_utc(task.updated_at), task.decision_trace});
  }
  return rows;
}

// The rows outlive the statement's use of them, so SQLite need not copy the text.
void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(stmt, index, *text);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

std::optional<std::string> column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The same write as the app's: insert, or update the row in place when the id exists.
constexpr const char* kPeerUpsert = R"sql(
INSERT INTO tasks (id, instruction, title, status, queue_position, color_index, follow_up_question,
                   completion_summary, completion_link, diff, status_text, created_at, updated_at, decision_trace)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT (id) DO UPDATE SET
  instruction = excluded.instruction, title = excluded.title, status = excluded.status,
  queue_position = excluded.queue_position, color_index = excluded.color_index,
  follow_up_question = excluded.follow_up_question, completion_summary = excluded.completion_summary,
  completion_link = excluded.completion_link, diff = excluded.diff, status_text = excluded.status_text,
  created_at = excluded.created_at, updated_at = excluded.updated_at, decision_trace = excluded.decision_trace
)sql";

constexpr const char* kPeerSelect = R"sql(
SELECT id, instruction, title, status, queue_position, color_index, follow_up_question, completion_summary,
       completion_link, diff, status_text, created_at, updated_at, decision_trace
FROM tasks ORDER BY created_at ASC, rowid ASC
)sql";

bool peer_save(sqlite3* db, const std::vector<Row>& rows) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kPeerUpsert, -1, &stmt, nullptr) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const Row& row : rows) {
    bind_text(stmt, 1, row.id);
    bind_text(stmt, 2, row.instruction);
    bind_text(stmt, 3, row.title);
    bind_text(stmt, 4, row.status);
    sqlite3_bind_int64(stmt, 5, row.queue_position);
    sqlite3_bind_int64(stmt, 6, row.color_index);
    bind_text(stmt, 7, row.follow_up_question);
    bind_text(stmt, 8, row.completion_summary);
    bind_text(stmt, 9, row.completion_link);
    bind_text(stmt, 10, row.diff);
    bind_text(stmt, 11, row.status_text);
    bind_text(stmt, 12, row.created_at);
    bind_text(stmt, 13, row.updated_at);
    bind_text(stmt, 14, row.decision_trace);
    ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

void BM_PeerSaveRows(benchmark::State& state) {
  BenchDatabase db;
  if (db.storage() == nullptr) return state.SkipWithError("could not open the database");
  const std::vector<Row> rows = stored_rows();
  auto conn = db.storage()->conn();
  if (!peer_save(conn->handle(), rows)) return state.SkipWithError("could not save the rows");
  for (auto _ : state) {
    if (!peer_save(conn->handle(), rows)) {
      state.SkipWithError("could not save the rows");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PeerSaveRows)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<Row> peer_load(sqlite3_stmt* select) {
  std::vector<Row> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows.push_back(Row{*column_text(select, 0), *column_text(select, 1), column_text(select, 2),
                       *column_text(select, 3), sqlite3_column_int64(select, 4), sqlite3_column_int64(select, 5),
                       column_text(select, 6), column_text(select, 7), column_text(select, 8), column_text(select, 9),
                       column_text(select, 10), *column_text(select, 11), *column_text(select, 12),
                       column_text(select, 13)});
  }
  sqlite3_reset(select);
  return rows;
}

void BM_PeerLoadRows(benchmark::State& state) {
  BenchDatabase db;
  if (db.storage() == nullptr) return state.SkipWithError("could not open the database");
  auto conn = db.storage()->conn();
  const std::vector<Row> saved = stored_rows();
  if (!peer_save(conn->handle(), saved)) return state.SkipWithError("could not save the rows");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn->handle(), kPeerSelect, -1, &stmt, nullptr) != SQLITE_OK) {
    return state.SkipWithError("could not prepare the select");
  }
  if (peer_load(stmt) != saved) state.SkipWithError("the rows came back changed");
  for (auto _ : state) {
    std::vector<Row> rows = peer_load(stmt);
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PeerLoadRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each benchmark opens a database and restores a queue; their info lines would drown the results.
const bool quiet_logs = [] {
  core::log::init_with_filter("tavro_lib=warn");
  return true;
}();

}  // namespace
