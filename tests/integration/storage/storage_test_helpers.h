/*
 * Helpers for the storage tests: they parse fixed timestamps, build fully set and minimal tasks,
 * read rows straight from the database connection as text, run fixed SQL, and open a database
 * file. Every failure throws std::runtime_error, so a test stops at the setup step that broke.
 * query goes through storage.conn() directly, beside the Storage API, so tests can check stored
 * column forms.
 */
#pragma once
// Shared by the storage tests: sample tasks and direct reads of the database file.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "turn/tasks/task.h"

namespace storage_test {

using namespace std::chrono_literals;

// Throws the parser's message instead of returning an error, so test data with a bad timestamp
// stops the test at once.
inline core::SystemTime at(std::string_view rfc3339) {
  auto parsed = core::parse_rfc3339(rfc3339);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

// Every optional field set, so a column that is not written or read back shows up.
inline task_queue::Task full_task(std::string id, core::SystemTime created) {
  task_queue::Task task;
  task.id = std::move(id);
  task.instruction = "make the chart's title \"bigger\"";
  task.title = "Bigger chart title";
  task.status = task_queue::TaskStatus::Done;
  task.queue_position = 3;
  task.created_at = created;
  // 1.5 s plus 123 ns after created, so updated_at only round-trips with nanosecond precision.
  task.updated_at = created + 1500ms + 123ns;
  task.follow_up_question = "Which chart?";
  task.completion_summary = "Storyboard ready\n---DONE---\n";
  task.completion_link = "https://share.example/s/abc";
  task.diff = task_queue::TaskDiff{"old", "new", "slide 2"};
  task.status_text = "Done";
  task.color_index = 2;
  task.decision_trace = R"({"category":"agent","disambiguator_used":false})";
  return task;
}

// Only what a task always has.
inline task_queue::Task bare_task(std::string id, core::SystemTime created) {
  task_queue::Task task;
  task.id = std::move(id);
  task.instruction = "summarise this page";
  task.created_at = created;
  task.updated_at = created;
  return task;
}

// The rows of a query, every column as text; NULL reads as nullopt.
using Row = std::vector<std::optional<std::string>>;

// Parameters bind in order to ?1, ?2 and so on, as SQLite numbers them from 1. Each cell is read
// with sqlite3_column_text, so numbers come back as their text and NULL as nullopt. The connection
// returned by conn() is kept in conn until the function returns.
inline std::vector<Row> query(storage::Storage& storage, std::string_view sql,
                              std::initializer_list<std::string_view> params = {}) {
  auto conn = storage.conn();
  auto stmt = conn->prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error() + " in " + std::string(sql));
  int index = 0;
  for (std::string_view param : params) {
    // The pre-increment makes the first parameter index 1.
    if (auto bound = stmt->bind(++index, param); !bound) throw std::runtime_error(bound.error());
  }
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) throw std::runtime_error(more.error() + " in " + std::string(sql));
    // step gives false once no row remains, and an error when stepping fails.
    if (!*more) break;
    Row row;
    for (int column = 0; column < sqlite3_column_count(stmt->handle()); ++column) {
      const unsigned char* text = sqlite3_column_text(stmt->handle(), column);
      // The text is taken as a C string, so a value is cut at its first NUL.
      row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first column of every row, NULL as "<null>".
inline std::vector<std::string> column(storage::Storage& storage, std::string_view sql,
                                       std::initializer_list<std::string_view> params = {}) {
  std::vector<std::string> values;
  // at(0) throws if the query returns rows with no columns.
  for (const Row& row : query(storage, sql, params)) values.push_back(row.at(0).value_or("<null>"));
  return values;
}

// Takes one fixed SQL text and runs it as a batch; no parameters can be bound.
inline void execute(storage::Storage& storage, const char* fixed_sql) {
  if (auto done = storage.conn()->execute_batch(fixed_sql); !done) throw std::runtime_error(done.error());
}

// Returns the shared Storage or throws with the open error.
inline std::shared_ptr<storage::Storage> open_or_throw(const std::filesystem::path& file) {
  auto opened = storage::Storage::open_file(file);
  if (!opened) throw std::runtime_error(opened.error());
  return *opened;
}

}  // namespace storage_test
