/*
 * Brings a database file up to the current schema in three steps that open_file runs in order.
 * apply creates every missing object inside one transaction. backfill_node_index rebuilds the node
 * full-text index when it covers a different number of rows than the node table.
 * add_decision_trace_column adds a column that tasks tables made earlier lack. Only apply reports
 * failure to its caller; the later two steps log a warning and leave the file usable. Each step
 * checks before it changes anything, so running them on an up-to-date file does nothing.
 */
#include "storage/schema.h"

#include "core/log.h"

namespace storage::schema {
namespace {

// One transaction, so a failure half-way leaves the file as it was rather than half-built.
constexpr const char* kSchema = R"sql(
BEGIN;

CREATE TABLE IF NOT EXISTS todos (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  source_app TEXT,
  source_url TEXT,
  capture_session_id TEXT,
  cursor_summary TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS todo_screenshots (
  id TEXT PRIMARY KEY,
  todo_id TEXT NOT NULL REFERENCES todos(id) ON DELETE CASCADE,
  image_path TEXT NOT NULL,
  timestamp_ms INTEGER,
  ocr_text TEXT,
  is_key_frame INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS execution_steps (
  id TEXT PRIMARY KEY,
  todo_id TEXT NOT NULL REFERENCES todos(id) ON DELETE CASCADE,
  step_number INTEGER NOT NULL,
  description TEXT NOT NULL,
  tool_name TEXT,
  tool_input TEXT,
  tool_result TEXT,
  status TEXT NOT NULL DEFAULT 'planned',
  screenshot_path TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS knowledge_nodes (
  id TEXT PRIMARY KEY,
  node_type TEXT NOT NULL,
  label TEXT NOT NULL,
  metadata TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  frequency INTEGER DEFAULT 1,
  UNIQUE (node_type, label)
);

CREATE TABLE IF NOT EXISTS knowledge_edges (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES knowledge_nodes(id),
  target_id TEXT NOT NULL REFERENCES knowledge_nodes(id),
  relation TEXT NOT NULL,
  weight REAL DEFAULT 1.0,
  last_seen TEXT NOT NULL,
  UNIQUE (source_id, target_id, relation)
);

-- External content: the index stores no copy of the text and relies on the triggers below.
-- The nodes' rowid is implicit (the key is TEXT), so VACUUM may renumber it; after a VACUUM the
-- index must be rebuilt.
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_nodes_fts USING fts5(
  label, node_type, content='knowledge_nodes', content_rowid='rowid'
);

CREATE TRIGGER IF NOT EXISTS knowledge_nodes_ai AFTER INSERT ON knowledge_nodes BEGIN
  INSERT INTO knowledge_nodes_fts (rowid, label, node_type) VALUES (new.rowid, new.label, new.node_type);
END;

CREATE TRIGGER IF NOT EXISTS knowledge_nodes_ad AFTER DELETE ON knowledge_nodes BEGIN
  INSERT INTO knowledge_nodes_fts (knowledge_nodes_fts, rowid, label, node_type)
  VALUES ('delete', old.rowid, old.label, old.node_type);
END;

CREATE TRIGGER IF NOT EXISTS knowledge_nodes_au AFTER UPDATE ON knowledge_nodes BEGIN
  INSERT INTO knowledge_nodes_fts (knowledge_nodes_fts, rowid, label, node_type)
  VALUES ('delete', old.rowid, old.label, old.node_type);
  INSERT INTO knowledge_nodes_fts (rowid, label, node_type) VALUES (new.rowid, new.label, new.node_type);
END;

CREATE TABLE IF NOT EXISTS activity_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_name TEXT NOT NULL,
  window_title TEXT,
  document_url TEXT,
  timestamp TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  instruction TEXT NOT NULL,
  title TEXT,
  status TEXT NOT NULL DEFAULT 'queued',
  queue_position INTEGER NOT NULL DEFAULT 0,
  color_index INTEGER NOT NULL DEFAULT 0,
  follow_up_question TEXT,
  completion_summary TEXT,
  completion_link TEXT,
  diff TEXT,
  status_text TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  decision_trace TEXT
);

CREATE TABLE IF NOT EXISTS transcripts (
  id TEXT PRIMARY KEY,
  todo_id TEXT REFERENCES todos(id) ON DELETE SET NULL,
  task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  raw_text TEXT NOT NULL,
  timed_words TEXT NOT NULL,
  duration_ms INTEGER,
  source_app TEXT,
  recorded_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS oauth_tokens (
  service TEXT PRIMARY KEY,
  access_token TEXT NOT NULL,
  refresh_token TEXT,
  expires_at TEXT,
  scope TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  source_app TEXT,
  transcript_id TEXT REFERENCES transcripts(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_todos_status ON todos(status);
CREATE INDEX IF NOT EXISTS idx_screenshots_todo ON todo_screenshots(todo_id);
CREATE INDEX IF NOT EXISTS idx_steps_todo ON execution_steps(todo_id);
CREATE INDEX IF NOT EXISTS idx_nodes_type ON knowledge_nodes(node_type);
CREATE INDEX IF NOT EXISTS idx_nodes_label ON knowledge_nodes(label);
CREATE INDEX IF NOT EXISTS idx_edges_source ON knowledge_edges(source_id);
CREATE INDEX IF NOT EXISTS idx_edges_target ON knowledge_edges(target_id);
CREATE INDEX IF NOT EXISTS idx_activity_timestamp ON activity_log(timestamp);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_transcripts_task ON transcripts(task_id);
CREATE INDEX IF NOT EXISTS idx_transcripts_recorded ON transcripts(recorded_at);
CREATE INDEX IF NOT EXISTS idx_notes_created ON notes(created_at DESC);

COMMIT;
)sql";

// Reads the single integer a fixed query returns.
core::Result<std::int64_t> query_integer(const sqlite::Database& db, std::string_view sql) {
  // Any failure, from prepare, from step, or an empty result, comes back as an error rather than a
  // default number. Callers then treat the answer as unknown.
  auto stmt = db.prepare(sql);
  if (!stmt) return core::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return core::fail(row.error());
  // A query that yields no row is reported as an error, not read as zero.
  if (!*row) return core::fail("no result");
  // Only the first column of the first row is read, and integer fails when that value is NULL or
  // not an integer.
  return stmt->integer(0);
}

}  // namespace

core::Status apply(const sqlite::Database& db) {
  auto status = db.execute_batch(kSchema);
  // sqlite3_exec stops at the first failing statement. If that came after BEGIN and before COMMIT,
  // the connection stays outside autocommit mode, which is what this checks.
  if (!status && !sqlite3_get_autocommit(db.handle())) {
    // The batch stopped inside its transaction; leave the connection clean for the caller.
    (void)db.execute_batch("ROLLBACK");
  }
  // The rollback's own result is ignored, so the caller sees the schema error that caused it.
  return status;
}

void backfill_node_index(const sqlite::Database& db) {
  // The docsize shadow table holds one row per indexed node, so equal counts mean nothing is
  // missing. A blind insert of every node would index already-indexed nodes a second time.
  auto complete = query_integer(db,
                                "SELECT (SELECT count(*) FROM knowledge_nodes) = "
                                "(SELECT count(*) FROM knowledge_nodes_fts_docsize)");
  // The comparison yields 1 or 0. For example, 120 nodes and 118 indexed rows gives 0, which leads
  // to a rebuild. If the count query itself fails, complete holds an error and the rebuild is
  // attempted anyway.
  if (complete && *complete == 1) return;
  // The FTS5 'rebuild' command discards the whole index and re-reads every row of the content
  // table, so nodes that were already indexed are not doubled.
  auto rebuilt = db.execute_batch("INSERT INTO knowledge_nodes_fts (knowledge_nodes_fts) VALUES ('rebuild')");
  if (!rebuilt) {
    core::log::logger(core::log::target::app).warn("Full-text index backfill skipped: {}", rebuilt.error());
  }
}

void add_decision_trace_column(const sqlite::Database& db) {
  auto present = query_integer(db, "SELECT count(*) FROM pragma_table_info('tasks') WHERE name = 'decision_trace'");
  // If the check query fails, the code falls through to the ALTER. Should the column in fact
  // exist, the ALTER's duplicate-column error is only logged.
  if (present && *present > 0) return;
  // Existing rows get NULL in the new column, which read_task loads as an empty optional.
  auto added = db.execute_batch("ALTER TABLE tasks ADD COLUMN decision_trace TEXT");
  if (!added) {
    core::log::logger(core::log::target::app).warn("Could not add tasks.decision_trace: {}", added.error());
  }
}

}  // namespace storage::schema
