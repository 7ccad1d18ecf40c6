/*
 * Opens the app's SQLite file, brings it to the current schema, and only then hands out a Storage;
 * it also turns a Note into JSON. open finds the folder under the home directory and passes the
 * path to open_file. open_file opens the handle, sets the busy timeout, applies the connection
 * settings, and runs the schema steps while holding the storage mutex.
 */
#include "storage/database.h"

#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "storage/schema.h"

namespace storage {
namespace {

// Opening is lazy: the journal-mode switch is the first statement that reads the file, so a file
// that is not a database, or is locked by another process, fails here.
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA cache_size = -64000;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA foreign_keys = ON;";

}  // namespace

core::Json to_json(const Note& note) {
  core::Json out = core::Json::object();
  out["id"] = note.id;
  out["content"] = note.content;
  // An empty optional becomes an explicit JSON null, so every note carries all five keys.
  out["source_app"] = note.source_app ? core::Json(*note.source_app) : core::Json(nullptr);
  out["transcript_id"] = note.transcript_id ? core::Json(*note.transcript_id) : core::Json(nullptr);
  out["created_at"] = note.created_at;
  return out;
}

core::Result<std::shared_ptr<Storage>> Storage::open(StorageOptions options) {
  std::filesystem::path home = core::paths::home_dir();
  if (home.empty()) return core::fail("Cannot determine home directory");
  std::filesystem::path dir = home / ".tavro-lite";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories does not treat an existing folder as an error, so this fails only when the
  // folder cannot be made.
  if (ec) return core::fail(fmt::format("Failed to create ~/.tavro-lite directory: {}", ec.message()));
  return open_file(dir / kDatabaseFileName, options);
}

core::Result<std::shared_ptr<Storage>> Storage::open_file(const std::filesystem::path& file, StorageOptions options) {
  auto& log = core::log::logger(core::log::target::app);
  auto db = sqlite::Database::open(file);
  if (!db) return core::fail(fmt::format("Failed to open database at {:?}: {}", file.string(), db.error()));

  // This is set before the settings batch because the journal-mode switch is the first read and
  // can meet another process's lock. With the default options it then waits up to 5 seconds
  // instead of failing at once.
  sqlite3_busy_timeout(db->handle(), static_cast<int>(options.busy_timeout.count()));
  if (auto set = db->execute_batch(kConnectionSettings); !set) {
    return core::fail(fmt::format("Failed to set database pragmas: {}", set.error()));
  }

  // Plain new is used because the constructor is private, and std::make_shared cannot call it.
  std::shared_ptr<Storage> storage(new Storage(std::move(*db), file));
  {
    // The inner block ends the Connection before the success log and return. On an early failure
    // return, conn is destroyed before storage, so the mutex is unlocked before the Storage that
    // owns it is freed.
    auto conn = storage->conn();
    if (auto migrated = schema::apply(*conn); !migrated) {
      return core::fail(fmt::format("Migration failed: {}", migrated.error()));
    }
    // These run only after apply has created the full-text and tasks tables they read. Both steps
    // are best effort, so a failure in either does not stop the open.
    schema::backfill_node_index(*conn);
    schema::add_decision_trace_column(*conn);
    log.info("Database migrations complete");
  }
  log.info("Storage initialized at {:?}", file.string());
  return storage;
}

}  // namespace storage
