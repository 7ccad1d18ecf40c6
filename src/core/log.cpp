#include "core/log.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/text_utf8.h"

namespace core::log {
namespace {

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

class Registry {
 public:
  void configure(Filter filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
    if (!sink_) sink_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
    for (auto& [name, logger] : loggers_) logger->set_level(filter_.level_for(name));
  }

  spdlog::logger& get(std::string_view target) {
    std::lock_guard lock(mutex_);
    auto it = loggers_.find(target);
    if (it != loggers_.end()) return *it->second;
    if (!sink_) {
      // Logging before init(): use the default filter rather than dropping the line.
      filter_ = parse_filter(kDefaultFilter).filter;
      sink_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
          "[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink_);
    logger->set_level(filter_.level_for(target));
    // Warnings and errors reach the terminal even when the process dies right after.
    logger->flush_on(spdlog::level::warn);
    auto [inserted, _] = loggers_.emplace(std::string(target), std::move(logger));
    return *inserted->second;
  }

 private:
  std::mutex mutex_;
  Filter filter_;
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  size_t best_length = 0;
  const Directive* fallback = nullptr;
  for (const auto& d : directives) {
    if (!d.target) {
      fallback = &d;
    } else if (covers(*d.target, target) && (best == nullptr || d.target->size() >= best_length)) {
      best = &d;
      best_length = d.target->size();
    }
  }
  if (best) return best->level;
  if (fallback) return fallback->level;
  return spdlog::level::off;
}

ParsedFilter parse_filter(std::string_view text) {
  ParsedFilter out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;

    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is either a level for every target or a target enabled at every level.
      if (auto level = level_from_name(part)) {
        out.filter.directives.push_back({std::nullopt, *level});
      } else {
        out.filter.directives.push_back({std::string(part), spdlog::level::trace});
      }
      continue;
    }
    std::string_view name = trim(part.substr(0, eq));
    std::string_view level_text = trim(part.substr(eq + 1));
    auto level = level_from_name(level_text);
    if (name.empty() || !level) {
      out.warnings.push_back("ignoring invalid logging directive '" + std::string(part) + "'");
      continue;
    }
    out.filter.directives.push_back({std::string(name), *level});
  }
  return out;
}

void init_with_filter(std::string_view filter_text) {
  ParsedFilter parsed = parse_filter(filter_text);
  registry().configure(std::move(parsed.filter));
  for (const auto& w : parsed.warnings) registry().get(target::app).warn("{}", w);
}

void init() {
  const char* value = std::getenv(std::string(kFilterVariable).c_str());
  if (value == nullptr || !core::is_valid_utf8(value)) {
    ::setenv(std::string(kFilterVariable).c_str(), std::string(kDefaultFilter).c_str(), 1);
    value = std::getenv(std::string(kFilterVariable).c_str());
  }
  init_with_filter(value);
}

spdlog::logger& logger(std::string_view target) { return registry().get(target); }

}  // namespace core::log
