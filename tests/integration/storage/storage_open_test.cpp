// Opening the database: where it lives, its settings, its schema, and files it must refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <sqlite3.h>

#include "storage/database.h"
#include "storage_test_helpers.h"
#include "support/temp_home.h"

namespace {

using namespace storage_test;
using storage::Storage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A second connection that the test controls, as another process would hold one.
struct RawConnection {
  // Opens the file with the plain SQLite API and none of Storage's settings. On failure it throws
  // with SQLite's message.
  explicit RawConnection(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~RawConnection() { sqlite3_close(db); }
  void exec(const char* sql) const {
    char* error = nullptr;
    // sqlite3_exec can run several ';'-separated statements, so one lock_sql or schema script goes
    // through a single call. The error text is copied, with "?" if there is none, before
    // sqlite3_free releases it.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3* db = nullptr;
};

TEST(StorageOpen, CreatesTheDataFolderAndFileUnderHome) {
  tavro_test::TempHome home;
  // Storage::open takes no path, so the location comes from the home folder set up by TempHome:
  // <home>/.tavro-lite/tavro.db. Both the folder and the file must exist afterwards.
  auto storage = Storage::open();
  ASSERT_TRUE(storage) << storage.error();
  EXPECT_EQ((*storage)->path(), home.path() / ".tavro-lite" / "tavro.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(home.path() / ".tavro-lite" / "tavro.db"));
}

TEST(StorageOpen, AppliesTheConnectionSettings) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  struct Case {
    const char* pragma;
    const char* expected;
  };
  // The values are as SQLite reports them. synchronous 1 is NORMAL, temp_store 2 is MEMORY, and a
  // negative cache_size is a size in KiB, so -64000 is about 64 MB.
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal"},  {"PRAGMA synchronous", "1"},   {"PRAGMA cache_size", "-64000"},
      {"PRAGMA temp_store", "2"},      {"PRAGMA foreign_keys", "1"},
  };
  for (const auto& c : cases) EXPECT_THAT(column(*storage, c.pragma), ElementsAre(c.expected)) << c.pragma;
}

TEST(StorageOpen, FreshFileHasTheWholeSchema) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  struct Case {
    const char* type;
    const char* name;
  };
  const Case cases[] = {
      {"table", "todos"},          {"table", "todo_screenshots"},    {"table", "execution_steps"},
      {"table", "knowledge_nodes"}, {"table", "knowledge_edges"},    {"table", "knowledge_nodes_fts"},
      {"table", "activity_log"},   {"table", "tasks"},               {"table", "transcripts"},
      {"table", "oauth_tokens"},   {"table", "notes"},               {"trigger", "knowledge_nodes_ai"},
      {"trigger", "knowledge_nodes_ad"}, {"trigger", "knowledge_nodes_au"}, {"index", "idx_todos_status"},
      {"index", "idx_screenshots_todo"}, {"index", "idx_steps_todo"},  {"index", "idx_nodes_type"},
      {"index", "idx_nodes_label"}, {"index", "idx_edges_source"},   {"index", "idx_edges_target"},
      {"index", "idx_activity_timestamp"}, {"index", "idx_tasks_status"}, {"index", "idx_transcripts_task"},
      {"index", "idx_transcripts_recorded"}, {"index", "idx_notes_created"},
  };
  for (const auto& c : cases) {
    // The name is looked up in sqlite_master and its type must match exactly one row, so an object
    // that exists under the wrong kind also fails.
    EXPECT_THAT(column(*storage, "SELECT type FROM sqlite_master WHERE name = ?1", {c.name}), ElementsAre(c.type))
        << c.name;
  }
  // Columns are listed by cid, which is their order of creation, so decision_trace must come last.
  EXPECT_THAT(column(*storage, "SELECT name FROM pragma_table_info('tasks') ORDER BY cid"),
              ElementsAre("id", "instruction", "title", "status", "queue_position", "color_index",
                          "follow_up_question", "completion_summary", "completion_link", "diff", "status_text",
                          "created_at", "updated_at", "decision_trace"));
}

TEST(StorageOpen, ForeignKeysHaveTheirDeleteRules) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  struct Case {
    const char* table;
    const char* column;
    const char* parent;
    const char* on_delete;
  };
  // NO ACTION is what SQLite reports when a foreign key has no ON DELETE clause. For the knowledge
  // edges this means deleting a node is refused while edges still point to it, as long as
  // foreign_keys is on.
  const Case cases[] = {
      {"todo_screenshots", "todo_id", "todos", "CASCADE"},  {"execution_steps", "todo_id", "todos", "CASCADE"},
      {"knowledge_edges", "source_id", "knowledge_nodes", "NO ACTION"},
      {"knowledge_edges", "target_id", "knowledge_nodes", "NO ACTION"},
      {"transcripts", "todo_id", "todos", "SET NULL"},       {"transcripts", "task_id", "tasks", "SET NULL"},
      {"notes", "transcript_id", "transcripts", "SET NULL"},
  };
  for (const auto& c : cases) {
    auto rows = query(*storage, "SELECT \"table\", on_delete FROM pragma_foreign_key_list(?1) WHERE \"from\" = ?2",
                      {c.table, c.column});
    ASSERT_EQ(rows.size(), 1u) << c.table << "." << c.column;
    EXPECT_EQ(rows[0][0], c.parent) << c.table << "." << c.column;
    EXPECT_EQ(rows[0][1], c.on_delete) << c.table << "." << c.column;
  }
}

TEST(StorageOpen, DeletingATodoRemovesItsScreenshotsAndSteps) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  // The cascades only run because Storage turns foreign_keys on. On a connection without it, the
  // child rows would survive the DELETE.
  execute(*storage, R"sql(
    INSERT INTO todos (id, title, created_at, updated_at) VALUES ('t1', 'Fix login', 'x', 'x');
    INSERT INTO todo_screenshots (id, todo_id, image_path) VALUES ('s1', 't1', '/tmp/a.jpg');
    INSERT INTO execution_steps (id, todo_id, step_number, description, created_at) VALUES ('e1', 't1', 1, 'open', 'x');
    DELETE FROM todos WHERE id = 't1';
  )sql");
  EXPECT_THAT(column(*storage, "SELECT count(*) FROM todo_screenshots"), ElementsAre("0"));
  EXPECT_THAT(column(*storage, "SELECT count(*) FROM execution_steps"), ElementsAre("0"));
}

TEST(StorageOpen, ReopeningAnExistingFileKeepsSchemaAndData) {
  tavro_test::TempHome home;
  const auto file = home.path() / "tavro.db";
  const auto task = full_task("a1b2c3d4-0000-4000-8000-000000000001", at("2026-03-01T10:00:00+00:00"));
  std::vector<Row> schema_before;
  std::string note_id;
  {
    auto storage = open_or_throw(file);
    ASSERT_TRUE(storage->save_task(task));
    auto saved = storage->save_note("buy milk", std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    note_id = *saved;
    // The snapshot includes each object's CREATE text. The comparison after reopening fails if
    // opening an existing file drops, recreates or alters anything.
    schema_before = query(*storage, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  }
  for (int reopen = 0; reopen < 2; ++reopen) {
    auto storage = open_or_throw(file);
    EXPECT_EQ(query(*storage, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema_before);
    // The check compares the whole Task, so every field written by save_task has to come back
    // unchanged after the file is closed and reopened.
    EXPECT_THAT(storage->load_all_tasks(), ElementsAre(task));
    auto notes = storage->list_notes(10);
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ(notes->front().id, note_id);
  }
}

TEST(StorageOpen, FileFromBeforeDecisionTraceGainsTheColumn) {
  tavro_test::TempHome home;
  const auto file = home.path() / "tavro.db";
  {
    // The raw connection is closed at the end of this block, before Storage opens the file. The
    // table it builds is the tasks table without decision_trace.
    RawConnection old(file);
    old.exec(R"sql(
      CREATE TABLE tasks (
        id TEXT PRIMARY KEY, instruction TEXT NOT NULL, title TEXT, status TEXT NOT NULL DEFAULT 'queued',
        queue_position INTEGER NOT NULL DEFAULT 0, color_index INTEGER NOT NULL DEFAULT 0, follow_up_question TEXT,
        completion_summary TEXT, completion_link TEXT, diff TEXT, status_text TEXT,
        created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      INSERT INTO tasks (id, instruction, status, created_at, updated_at)
      VALUES ('old-1', 'from last year', 'done', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00');
    )sql");
  }
  auto storage = open_or_throw(file);
  EXPECT_THAT(column(*storage, "SELECT name FROM pragma_table_info('tasks') WHERE name = 'decision_trace'"),
              ElementsAre("decision_trace"));
  auto tasks = storage->load_all_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].id, "old-1");
  // The added column has no value for the existing row, so it loads as nullopt rather than
  // failing.
  EXPECT_EQ(tasks[0].decision_trace, std::nullopt);

  auto task = full_task("new-1", at("2026-01-01T00:00:00+00:00"));
  ASSERT_TRUE(storage->save_task(task));
  // back() relies on load_all_tasks returning the new task after the old one.
  EXPECT_EQ(storage->load_all_tasks().back(), task);
}

std::string random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. Each 32-bit
  // draw is cut to a char.
  std::mt19937 generator(42);
  std::string bytes(n, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

TEST(StorageOpen, UnusableFilesAreErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::function<void(const tavro_test::TempHome&)> prepare;
    std::string expected_prefix;
    const char* expected_cause;
  };
  // Each case damages the home folder in its own way, and the error must start with the stage that
  // failed and contain SQLite's or the system's reason.
  const Case cases[] = {
      {"random bytes", [](const auto& home) { home.write(".tavro-lite/tavro.db", random_bytes(8192)); },
       "Failed to set database pragmas: ", "file is not a database"},
      {"plain text", [](const auto& home) { home.write(".tavro-lite/tavro.db", std::string(5000, 'x')); },
       "Failed to set database pragmas: ", "file is not a database"},
      {"valid header, garbage pages",
       [](const auto& home) {
         // The 16-byte string is SQLite's file header, so the file gets past the first check. The
         // failure can then come at a later stage, which is why only "Failed to " is fixed.
         home.write(".tavro-lite/tavro.db", std::string("SQLite format 3\0", 16) + random_bytes(8192 - 16));
       },
       "Failed to ", "not a database"},
      {"a folder where the file should be",
       [](const auto& home) { std::filesystem::create_directories(home.path() / ".tavro-lite" / "tavro.db"); },
       "Failed to open database at ", "unable to open database file"},
      {"a file where the data folder should be", [](const auto& home) { home.write(".tavro-lite", "x"); },
       "Failed to create ~/.tavro-lite directory: ", "Not a directory"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh home, so damage from one case cannot affect the next.
    tavro_test::TempHome home;
    c.prepare(home);
    auto storage = Storage::open();
    ASSERT_FALSE(storage) << c.name;
    EXPECT_THAT(storage.error(), StartsWith(c.expected_prefix)) << c.name;
    EXPECT_THAT(storage.error(), HasSubstr(c.expected_cause)) << c.name;
  }
}

TEST(StorageOpen, DatabaseLockedByAnotherConnectionIsAnError) {
  struct Case {
    const char* name;
    const char* lock_sql;
  };
  // Both cases keep the holder's lock until it is destroyed. The first leaves an exclusive
  // transaction open. The second takes an exclusive WAL lock on its first write, and locking_mode
  // EXCLUSIVE keeps it held.
  const Case cases[] = {
      {"exclusive transaction, rollback journal",
       "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"},
      {"exclusive locking mode, WAL",
       "PRAGMA journal_mode = WAL; PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t (x); INSERT INTO t VALUES (1);"},
  };
  for (const auto& c : cases) {
    tavro_test::TempHome home;
    const auto file = home.path() / "tavro.db";
    RawConnection holder(file);
    holder.exec(c.lock_sql);
    auto storage = Storage::open_file(file, {.busy_timeout = std::chrono::milliseconds(50)});
    ASSERT_FALSE(storage) << c.name;
    EXPECT_EQ(storage.error(), "Failed to set database pragmas: database is locked") << c.name;
  }
}

}  // namespace
