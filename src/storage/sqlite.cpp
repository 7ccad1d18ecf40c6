/*
 * Wraps the SQLite C API so every call returns a core::Result or core::Status carrying SQLite's
 * message instead of a bare return code. Database holds a connection and runs fixed SQL batches.
 * Statement holds one prepared statement: it binds parameters, steps through rows, and reads
 * columns. The column readers check the stored type strictly and do not convert between types.
 */
#include "storage/sqlite.h"

#include <fmt/format.h>

namespace storage::sqlite {
namespace {

// This text is used only in the column-type error messages; any code not listed, such as
// SQLITE_NULL, reads as "null".
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

core::Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length lets a string_view that is not NUL-terminated be prepared. With no tail
  // pointer, any SQL after the first statement is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // On error the out-pointer is null, and finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return core::fail(sqlite3_errmsg(db));
  }
  // SQL made only of whitespace or comments returns SQLITE_OK with no statement. Failing here
  // means a Statement never wraps null.
  if (stmt == nullptr) return core::fail("empty statement");
  return Statement(stmt);
}

std::string Statement::error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_.get())); }

core::Status Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  // sqlite3_errstr gives the generic text for the code, not the connection's detailed message.
  return core::fail(sqlite3_errstr(rc));
}

core::Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the viewed string may be a
  // temporary.
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

core::Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_.get(), index, value)); }

core::Status Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

core::Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

core::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, including SQLITE_BUSY after the busy timeout has run out, becomes a failure
  // with the connection's message.
  return core::fail(error());
}

// Steps until SQLITE_DONE and throws away any rows, for statements run only for their effect.
core::Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return core::fail(row.error());
    if (!*row) return {};
  }
}

core::Result<std::optional<std::string>> Statement::optional_text(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type == SQLITE_NULL) return std::nullopt;
  // Values are not converted: an integer stored in created_at fails as "column created_at holds
  // integer, expected text".
  if (type != SQLITE_TEXT) {
    return core::fail(fmt::format("column {} holds {}, expected text", sqlite3_column_name(stmt_.get(), column),
                                  type_name(type)));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  // The length comes from sqlite3_column_bytes, called after sqlite3_column_text as that API
  // requires, so embedded NUL bytes are kept.
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

core::Result<std::string> Statement::text(int column) const {
  auto value = optional_text(column);
  if (!value) return core::fail(value.error());
  if (!*value) return core::fail(fmt::format("column {} is null", sqlite3_column_name(stmt_.get(), column)));
  return std::move(**value);
}

core::Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) {
    return core::fail(fmt::format("column {} holds {}, expected integer", sqlite3_column_name(stmt_.get(), column),
                                  type_name(type)));
  }
  return sqlite3_column_int64(stmt_.get(), column);
}

core::Result<std::int64_t> Statement::integer(int column) const {
  auto value = optional_integer(column);
  if (!value) return core::fail(value.error());
  if (!*value) return core::fail(fmt::format("column {} is null", sqlite3_column_name(stmt_.get(), column)));
  return **value;
}

core::Result<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite hands out a handle even when opening fails; it carries the message and must be closed.
  Database db(raw);
  if (rc != SQLITE_OK) {
    // raw is null only when SQLite could not allocate a handle; the generic text for rc is then
    // the only message available.
    return core::fail(raw != nullptr ? db.last_error() : std::string(sqlite3_errstr(rc)));
  }
  return db;
}

core::Status Database::execute_batch(const char* fixed_sql) const {
  char* message = nullptr;
  // sqlite3_exec runs each statement in turn, with no callback so rows are discarded, and stops at
  // the first error.
  int rc = sqlite3_exec(db_.get(), fixed_sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases it; freeing a null message does nothing.
  std::string error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return core::fail(std::move(error));
}

}  // namespace storage::sqlite
