#include "app/commands/command_args.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace app {

const core::Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("Missing argument '{}' for {}", key, command_);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view expected) const {
  return fmt::format("Argument '{}' of {} must be {}", key, command_, expected);
}

core::Result<std::string> CommandArgs::string(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return core::fail(missing(key));
  if (!v->is_string()) return core::fail(invalid(key, "a string"));
  return v->get<std::string>();
}

core::Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return core::fail(invalid(key, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

core::Result<bool> CommandArgs::boolean(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return core::fail(missing(key));
  if (!v->is_boolean()) return core::fail(invalid(key, "true or false"));
  return v->get<bool>();
}

core::Result<double> CommandArgs::number(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return core::fail(missing(key));
  if (!v->is_number()) return core::fail(invalid(key, "a number"));
  return v->get<double>();
}

core::Result<int32_t> CommandArgs::int32(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return core::fail(missing(key));
  if (v->is_number_integer()) {
    auto n = v->get<int64_t>();
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return core::fail(invalid(key, "a 32-bit integer"));
    }
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(n);
  }
  return core::fail(invalid(key, "a 32-bit integer"));
}

core::Result<std::optional<int64_t>> CommandArgs::optional_integer(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return std::optional<int64_t>{};
  if (!v->is_number_integer() ||
      (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    return core::fail(invalid(key, "an integer"));
  }
  return std::optional<int64_t>(v->get<int64_t>());
}

core::Result<core::Json> CommandArgs::value(std::string_view key) const {
  const core::Json* v = find(key);
  if (v == nullptr) return core::fail(missing(key));
  return *v;
}

}  // namespace app
