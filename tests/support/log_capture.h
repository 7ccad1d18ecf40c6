#pragma once
// Collects what one logging target writes while it lives, as "level message" lines, with debug
// lines switched on meanwhile. Create it before any thread that logs starts and drop it after
// they are done: spdlog's sink list is not guarded.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.h"

namespace tavro_test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view target, std::size_t keep = 256) : logger_(core::log::logger(target)),
      sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(keep)) {
    core::log::init_with_filter("tavro_lib=debug");
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
  }
  ~LogCapture() {
    std::erase(logger_.sinks(), sink_);
    core::log::init_with_filter(core::log::kDefaultFilter);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

  [[nodiscard]] bool contains(std::string_view line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tavro_test
