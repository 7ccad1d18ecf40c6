#pragma once
// Reading a command's JSON arguments: camelCase keys, optional ones absent or null, and a
// clear message naming the argument when one is missing or of the wrong type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace app {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const core::Json& args) : command_(command), args_(args) {}

  [[nodiscard]] core::Result<std::string> string(std::string_view key) const;
  [[nodiscard]] core::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] core::Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] core::Result<double> number(std::string_view key) const;
  [[nodiscard]] core::Result<int32_t> int32(std::string_view key) const;
  [[nodiscard]] core::Result<std::optional<int64_t>> optional_integer(std::string_view key) const;
  // The raw value of a required argument (lists and objects are decoded by their owners).
  [[nodiscard]] core::Result<core::Json> value(std::string_view key) const;

  // The message for an argument present but not usable; owners of structured arguments use it.
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view expected) const;

 private:
  [[nodiscard]] const core::Json* find(std::string_view key) const;  // null when absent or null
  [[nodiscard]] std::string missing(std::string_view key) const;

  std::string_view command_;
  const core::Json& args_;
};

}  // namespace app
