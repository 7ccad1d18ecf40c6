#pragma once
// Leveled logging with one logger per target ("tavro_lib", "tavro_lib::audio", ...), filtered by
// TAVRO_LOG in the usual "target=level,..." form.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace core::log {

inline constexpr std::string_view kFilterVariable = "TAVRO_LOG";
inline constexpr std::string_view kDefaultFilter = "tavro_lib=info";

// Targets used across modules; a module may also pass its own "tavro_lib::x" text.
namespace target {
inline constexpr std::string_view app = "tavro_lib";
inline constexpr std::string_view audio = "tavro_lib::audio";
inline constexpr std::string_view dispatch = "tavro_lib::dispatch";
}  // namespace target

struct Directive {
  std::optional<std::string> target;  // empty = every target
  spdlog::level::level_enum level = spdlog::level::info;
};

struct Filter {
  std::vector<Directive> directives;
  // The level for a target: the directive with the longest target that names it or one of its
  // parents ("a" covers "a::b"), else the target-less directive, else off.
  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> warnings;  // directives that were ignored, and why
};

[[nodiscard]] ParsedFilter parse_filter(std::string_view text);

// Puts the default filter into TAVRO_LOG when it is unset or not valid UTF-8, then installs the
// standard-error sink. Safe to call more than once; the last filter wins.
void init();

// Installs an explicit filter (tests, tools).
void init_with_filter(std::string_view filter_text);

// The logger of a target, created on first use with the filter's level.
[[nodiscard]] spdlog::logger& logger(std::string_view target);

}  // namespace core::log
