// The tasks table: one row per Task, written whole and read back tolerantly.
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "storage/database.h"

namespace storage {
namespace {

using task_queue::Task;

// An upsert rather than INSERT OR REPLACE: a replace deletes the old row first, and the foreign
// key's ON DELETE SET NULL would then silently unlink every transcript of the task.
constexpr std::string_view kSaveTask = R"sql(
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

// rowid breaks ties between equal creation times in insertion order.
constexpr std::string_view kLoadTasks = R"sql(
SELECT id, instruction, title, status, queue_position, color_index, follow_up_question, completion_summary,
       completion_link, diff, status_text, created_at, updated_at, decision_trace
FROM tasks ORDER BY created_at ASC, rowid ASC
)sql";

// `stmt` is kSaveTask, prepared once per batch: preparing it costs more than writing the row.
core::Status write_task(sqlite::Statement& stmt, const Task& task) {
  stmt.reset();
  std::optional<std::string> diff;
  if (task.diff) diff = core::to_compact(task_queue::to_json(*task.diff));
  auto bound = stmt.bind_all(task.id, task.instruction, task.title, task_queue::status_name(task.status),
                             task.queue_position, task.color_index, task.follow_up_question, task.completion_summary,
                             task.completion_link, diff, task.status_text, core::rfc3339_utc(task.created_at),
                             core::rfc3339_utc(task.updated_at), task.decision_trace);
  if (!bound) return bound;
  return stmt.run();
}

core::SystemTime time_or_now(const std::string& text) {
  auto parsed = core::parse_rfc3339(text);
  return parsed ? *parsed : std::chrono::system_clock::now();
}

// Fails only when a column cannot be read with its type; values it can repair, it repairs.
core::Result<Task> read_task(const sqlite::Statement& row) {
  sqlite::RowReader read(row);
  Task task;
  task.id = read.text();
  task.instruction = read.text();
  task.title = read.optional_text();
  std::string status = read.text();
  std::int64_t position = read.integer();
  std::int64_t color = read.integer();
  task.follow_up_question = read.optional_text();
  task.completion_summary = read.optional_text();
  task.completion_link = read.optional_text();
  std::optional<std::string> diff = read.optional_text();
  task.status_text = read.optional_text();
  std::string created_at = read.text();
  std::string updated_at = read.text();
  task.decision_trace = read.optional_text();
  if (read.error()) return core::fail(*read.error());
  if (position < 0) return core::fail(fmt::format("queue_position {} is negative", position));
  if (color < 0 || color > std::numeric_limits<std::uint8_t>::max()) {
    return core::fail(fmt::format("color_index {} is out of range", color));
  }

  task.status = task_queue::parse_status(status).value_or(task_queue::TaskStatus::Failed);
  task.queue_position = static_cast<std::uint64_t>(position);
  task.color_index = static_cast<std::uint8_t>(color);
  if (diff) task.diff = task_queue::parse_task_diff(*diff);
  task.created_at = time_or_now(created_at);
  task.updated_at = time_or_now(updated_at);
  return task;
}

}  // namespace

bool Storage::save_task(const Task& task) {
  auto conn = this->conn();
  auto stmt = conn->prepare(kSaveTask);
  if (auto saved = stmt ? write_task(*stmt, task) : core::fail(stmt.error()); !saved) {
    core::log::logger(core::log::target::app).error("Failed to save task {}: {}", task.id, saved.error());
    return false;
  }
  return true;
}

bool Storage::save_tasks(std::span<const Task> tasks) {
  auto& log = core::log::logger(core::log::target::app);
  auto conn = this->conn();
  if (auto begun = conn->execute_batch("BEGIN DEFERRED"); !begun) {
    log.error("Failed to begin transaction: {}", begun.error());
    return false;
  }
  bool all_saved = true;
  {
    // Finalised before COMMIT, which fails while a statement of the transaction is still open.
    auto stmt = conn->prepare(kSaveTask);
    for (const Task& task : tasks) {
      if (auto saved = stmt ? write_task(*stmt, task) : core::fail(stmt.error()); !saved) {
        log.error("Failed to save task {} in batch: {}", task.id, saved.error());
        all_saved = false;
      }
    }
  }
  if (auto committed = conn->execute_batch("COMMIT"); !committed) {
    log.error("Failed to commit task batch: {}", committed.error());
    // A failed COMMIT can leave the transaction open; never leave it for the next statement.
    if (!sqlite3_get_autocommit(conn->handle())) (void)conn->execute_batch("ROLLBACK");
    return false;
  }
  return all_saved;
}

std::vector<Task> Storage::load_all_tasks() {
  auto& log = core::log::logger(core::log::target::app);
  auto conn = this->conn();
  auto stmt = conn->prepare(kLoadTasks);
  if (!stmt) {
    log.error("Failed to query tasks: {}", stmt.error());
    return {};
  }
  std::vector<Task> tasks;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      // Keep what was read: a damaged page late in the table should not cost the earlier tasks.
      log.error("Failed to load tasks: {}", row.error());
      break;
    }
    if (!*row) break;
    auto task = read_task(*stmt);
    if (!task) {
      log.error("Failed to parse task row: {}", task.error());
      continue;
    }
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace storage
