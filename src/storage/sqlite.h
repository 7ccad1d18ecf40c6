#pragma once
// Owners for SQLite handles and a statement type whose values always travel as bound
// parameters. Statement text is fixed in the program; nothing from input is ever spliced into it.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/result.h"

namespace storage::sqlite {

class Statement {
 public:
  [[nodiscard]] static core::Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Parameters are numbered from 1, as in SQLite. Text is copied at bind time.
  [[nodiscard]] core::Status bind(int index, std::string_view text);
  [[nodiscard]] core::Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] core::Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] core::Status bind(int index, double value);
  [[nodiscard]] core::Status bind(int index, std::nullptr_t);
  template <std::integral T>
  [[nodiscard]] core::Status bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      // SQLite integers are signed 64-bit; larger unsigned values saturate rather than wrap negative.
      constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return bind_int64(index, static_cast<std::int64_t>(value > max ? max : value));
    } else {
      return bind_int64(index, static_cast<std::int64_t>(value));
    }
  }
  template <typename T>
  [[nodiscard]] core::Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds the values to parameters 1..N in order; stops at the first failure.
  template <typename... Values>
  [[nodiscard]] core::Status bind_all(const Values&... values) {
    core::Status status;
    int index = 0;
    ((status = status ? bind(++index, values) : status), ...);
    return status;
  }

  // true = a row is ready to read, false = the statement has finished.
  [[nodiscard]] core::Result<bool> step();
  // Steps until the statement finishes, for statements that return no rows.
  [[nodiscard]] core::Status run();
  // Makes the statement ready to run again, keeping its bindings. Whatever the last step failed
  // with was already reported by step() or run().
  void reset() { sqlite3_reset(stmt_.get()); }

  // Column reads for the current row, checked against the stored type so a damaged row is
  // reported instead of silently converted.
  [[nodiscard]] core::Result<std::string> text(int column) const;
  [[nodiscard]] core::Result<std::optional<std::string>> optional_text(int column) const;
  [[nodiscard]] core::Result<std::int64_t> integer(int column) const;
  [[nodiscard]] core::Result<std::optional<std::int64_t>> optional_integer(int column) const;

  [[nodiscard]] sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  [[nodiscard]] core::Status bind_int64(int index, std::int64_t value);
  [[nodiscard]] core::Status check_bind(int rc) const;
  [[nodiscard]] std::string error() const;

  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Reads the columns of one row left to right and remembers the first failure, so a row is
// either read whole or reported once: read every field, then check error().
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  [[nodiscard]] std::string text() { return take(row_.text(next_++)); }
  [[nodiscard]] std::optional<std::string> optional_text() { return take(row_.optional_text(next_++)); }
  [[nodiscard]] std::int64_t integer() { return take(row_.integer(next_++)); }
  [[nodiscard]] std::optional<std::int64_t> optional_integer() { return take(row_.optional_integer(next_++)); }

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  template <typename T>
  T take(core::Result<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }

  const Statement& row_;
  int next_ = 0;
  std::optional<std::string> error_;
};

// Owns one open connection; closing waits for nothing and never fails the caller.
class Database {
 public:
  // Opens read-write, creating the file if missing. The error is SQLite's message.
  [[nodiscard]] static core::Result<Database> open(const std::filesystem::path& file);

  [[nodiscard]] core::Result<Statement> prepare(std::string_view sql) const { return Statement::prepare(db_.get(), sql); }

  // Runs several statements of fixed text separated by semicolons. Never pass text that holds
  // a value: values go through prepare() and bind().
  [[nodiscard]] core::Status execute_batch(const char* fixed_sql) const;

  [[nodiscard]] std::string last_error() const { return sqlite3_errmsg(db_.get()); }
  [[nodiscard]] std::int64_t changes() const { return sqlite3_changes64(db_.get()); }
  [[nodiscard]] sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace storage::sqlite
