#pragma once
// Shared by the routing tests: readable categories in failure messages, and a log collector.
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.h"
#include "turn/classifier.h"

namespace classifier {
inline void PrintTo(IntentCategory category, std::ostream* os) { *os << log_form(category); }
}  // namespace classifier

namespace tavro_test {

// Collects what one logging target writes during a test, as "level message" lines.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(core::log::logger(target)) {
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

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

}  // namespace tavro_test
