// Dictated notes and the transcripts of voice turns.
#include <fmt/format.h>

#include "core/log.h"
#include "core/uuid.h"
#include "storage/database.h"

namespace storage {
namespace {

// Counts UTF-8 code points by skipping continuation bytes (top bits 10). For example, "é" is the
// bytes 0xC3 0xA9; only 0xC3 is counted, giving 1.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// list_notes sorts created_at as text, and that order follows time only while every row uses this
// one UTC format.
std::string now_text() { return core::rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace

core::Result<std::string> Storage::save_note(std::string_view content, const std::optional<std::string>& source_app,
                                             const std::optional<std::string>& transcript_id) {
  auto failed = [](const std::string& error) { return core::fail(fmt::format("Failed to save note: {}", error)); };
  std::string id = core::new_uuid_v4();
  // Holding conn until return keeps prepare, bind and run as one sequence that no other thread can
  // interleave with.
  auto conn = this->conn();
  auto stmt = conn->prepare("INSERT INTO notes (id, content, source_app, transcript_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return failed(stmt.error());
  if (auto bound = stmt->bind_all(id, content, source_app, transcript_id, now_text()); !bound) return failed(bound.error());
  if (auto ran = stmt->run(); !ran) return failed(ran.error());
  return id;
}

// A limit of 0 gives LIMIT 0 and an empty list rather than an error.
core::Result<std::vector<Note>> Storage::list_notes(std::size_t limit) {
  auto conn = this->conn();
  // rowid keeps notes with equal times in a stable, newest-first order.
  auto stmt = conn->prepare(
      "SELECT id, content, source_app, transcript_id, created_at FROM notes "
      "ORDER BY created_at DESC, rowid DESC LIMIT ?1");
  if (!stmt) return core::fail(fmt::format("Failed to prepare notes list: {}", stmt.error()));
  if (auto bound = stmt->bind(1, limit); !bound) return core::fail(fmt::format("Failed to prepare notes list: {}", bound.error()));

  std::vector<Note> notes;
  for (;;) {
    auto row = stmt->step();
    // A step error, unlike one bad row, discards the notes collected so far and fails the whole
    // call.
    if (!row) return core::fail(fmt::format("Failed to query notes: {}", row.error()));
    if (!*row) break;
    sqlite::RowReader read(*stmt);
    // A braced list evaluates its initializers left to right, so the five reads happen in the
    // SELECT's column order.
    Note note{read.text(), read.text(), read.optional_text(), read.optional_text(), read.text()};
    // Read errors show up only after all five reads. One bad row, for example a created_at stored
    // as an integer, is logged and skipped while the rest are still returned.
    if (read.error()) {
      core::log::logger(core::log::target::app).error("Failed to parse note row: {}", *read.error());
      continue;
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

core::Status Storage::delete_note(std::string_view id) {
  auto failed = [&](const std::string& error) {
    return core::fail(fmt::format("Failed to delete note {}: {}", id, error));
  };
  auto conn = this->conn();
  auto stmt = conn->prepare("DELETE FROM notes WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return failed(bound.error());
  // A delete that matches nothing still finishes with SQLITE_DONE, and changes() is not checked
  // here.
  if (auto ran = stmt->run(); !ran) return failed(ran.error());
  return {};
}

core::Result<std::string> Storage::save_transcript(const std::optional<std::string>& task_id, std::string_view raw_text,
                                                   std::string_view timed_words_json,
                                                   std::optional<std::uint64_t> duration_ms,
                                                   const std::optional<std::string>& source_app) {
  auto failed = [](const std::string& error) { return core::fail(fmt::format("Failed to save transcript: {}", error)); };
  // One timestamp fills both recorded_at and created_at, so the two columns are always equal for
  // rows written here.
  std::string id = core::new_uuid_v4();
  std::string now = now_text();
  auto conn = this->conn();
  auto stmt = conn->prepare(
      "INSERT INTO transcripts (id, task_id, raw_text, timed_words, duration_ms, source_app, recorded_at, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!stmt) return failed(stmt.error());
  // The values bind to ?1..?8 in the INSERT's column order: id, task_id, raw_text, timed_words,
  // duration_ms, source_app, recorded_at, created_at.
  auto bound = stmt->bind_all(id, task_id, raw_text, timed_words_json, duration_ms, source_app, now, now);
  if (!bound) return failed(bound.error());
  if (auto ran = stmt->run(); !ran) return failed(ran.error());
  // The log counts characters, not bytes; three "é" are 6 bytes and log as 3.
  core::log::logger(core::log::target::app).debug("Saved transcript {} ({} chars)", id, count_code_points(raw_text));
  return id;
}

core::Status Storage::link_transcript_to_task(std::string_view transcript_id, std::string_view task_id) {
  auto failed = [](const std::string& error) { return core::fail(fmt::format("Failed to link transcript: {}", error)); };
  auto conn = this->conn();
  auto stmt = conn->prepare("UPDATE transcripts SET task_id = ?1 WHERE id = ?2");
  if (!stmt) return failed(stmt.error());
  // The arguments are bound in reverse: task_id fills ?1 (the SET) and transcript_id fills ?2 (the
  // WHERE). Because foreign_keys is ON, a task_id missing from tasks makes run fail with a
  // constraint error.
  if (auto bound = stmt->bind_all(task_id, transcript_id); !bound) return failed(bound.error());
  if (auto ran = stmt->run(); !ran) return failed(ran.error());
  // changes() counts rows the UPDATE matched, so relinking a transcript to the task it already has
  // still counts 1. Only an unknown transcript id gives 0.
  if (conn->changes() == 0) return failed(fmt::format("no transcript with id {}", transcript_id));
  return {};
}

}  // namespace storage
