#pragma once
// The local database: one SQLite file, one connection, one mutex. Tasks, notes and transcripts
// live here; todos and the knowledge graph run their own statements through Storage::conn().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "storage/sqlite.h"
#include "turn/tasks/task.h"

namespace storage {

inline constexpr std::string_view kDatabaseFileName = "tavro.db";

struct Note {
  std::string id;
  std::string content;
  std::optional<std::string> source_app;
  std::optional<std::string> transcript_id;
  std::string created_at;  // RFC 3339, as stored
  bool operator==(const Note&) const = default;
};

// Keys "id", "content", "source_app", "transcript_id", "created_at", absent values as null.
[[nodiscard]] core::Json to_json(const Note& note);

struct StorageOptions {
  // How long a statement waits for another process's lock before failing with "database is
  // locked". SQLite's own default is not to wait at all.
  std::chrono::milliseconds busy_timeout{0};

  [[nodiscard]] static StorageOptions default_options() { return {.busy_timeout = std::chrono::seconds(5)}; }
};

class Storage {
 public:
  // The connection with the storage mutex held for this object's lifetime: everything run
  // through one Connection is one uninterrupted sequence. Keep it short-lived, and never take
  // the application lock while holding it.
  class Connection {
   public:
    [[nodiscard]] const sqlite::Database& operator*() const { return *db_; }
    [[nodiscard]] const sqlite::Database* operator->() const { return db_; }

   private:
    friend class Storage;
    Connection(std::mutex& mutex, const sqlite::Database& db) : lock_(mutex), db_(&db) {}
    std::unique_lock<std::mutex> lock_;
    const sqlite::Database* db_;
  };

  // Opens ~/.tavro-lite/tavro.db, creating the folder and the file when missing. The error is
  // the user-facing text; the caller runs without storage.
  [[nodiscard]] static core::Result<std::shared_ptr<Storage>> open(
      StorageOptions options = StorageOptions::default_options());

  // The same for an explicit file, whose folder must exist.
  [[nodiscard]] static core::Result<std::shared_ptr<Storage>> open_file(
      const std::filesystem::path& file, StorageOptions options = StorageOptions::default_options());

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  [[nodiscard]] Connection conn() { return Connection(mutex_, db_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Task writes never fail their caller: a failure is logged here, and the in-memory list stays
  // authoritative. The result only says whether the write reached the database.
  bool save_task(const task_queue::Task& task);
  // One transaction; a row that fails is logged and skipped, the rest are still written.
  bool save_tasks(std::span<const task_queue::Task> tasks);
  // Oldest first. Damaged rows are repaired where they can be (unknown status = Failed, bad diff
  // = none, bad time = now) and skipped where they cannot; problems are logged, never returned.
  [[nodiscard]] std::vector<task_queue::Task> load_all_tasks();

  // Returns the new note's id.
  [[nodiscard]] core::Result<std::string> save_note(std::string_view content, const std::optional<std::string>& source_app,
                                                    const std::optional<std::string>& transcript_id);
  // Newest first; unreadable rows are logged and skipped.
  [[nodiscard]] core::Result<std::vector<Note>> list_notes(std::size_t limit);
  // An id that does not exist is not an error.
  [[nodiscard]] core::Status delete_note(std::string_view id);

  // Returns the new transcript's id. timed_words_json is the JSON array of timed words.
  [[nodiscard]] core::Result<std::string> save_transcript(const std::optional<std::string>& task_id,
                                                          std::string_view raw_text, std::string_view timed_words_json,
                                                          std::optional<std::uint64_t> duration_ms,
                                                          const std::optional<std::string>& source_app);
  // Fails when the transcript does not exist, so a lost link is never reported as made.
  [[nodiscard]] core::Status link_transcript_to_task(std::string_view transcript_id, std::string_view task_id);

 private:
  Storage(sqlite::Database db, std::filesystem::path path) : db_(std::move(db)), path_(std::move(path)) {}

  std::mutex mutex_;  // the storage mutex
  sqlite::Database db_;
  std::filesystem::path path_;
};

}  // namespace storage
