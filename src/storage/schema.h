#pragma once
// The complete schema of the local database and the steps that bring an older file up to it.
// Internal to the storage layer.
#include "core/result.h"
#include "storage/sqlite.h"

namespace storage::schema {

// Creates every table, index, trigger and the full-text index that is missing, as one
// transaction; a file that already has them is left as it is.
[[nodiscard]] core::Status apply(const sqlite::Database& db);

// Fills the node full-text index when it does not cover every node (a file whose nodes predate
// the index, or an interrupted first fill). Best effort: failures are logged only.
void backfill_node_index(const sqlite::Database& db);

// Adds tasks.decision_trace to files created before the column existed. Best effort.
void add_decision_trace_column(const sqlite::Database& db);

}  // namespace storage::schema
