#pragma once
// Collects what the audio logging target writes while it lives, as "level message" lines. Add
// it before any thread that logs starts and drop it after they are done: spdlog's sink list is
// not guarded.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.h"

namespace mic_test {

class MicLogCapture {
 public:
  MicLogCapture() : logger_(core::log::logger(core::log::target::audio)) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
  }
  ~MicLogCapture() { std::erase(logger_.sinks(), sink_); }
  MicLogCapture(const MicLogCapture&) = delete;
  MicLogCapture& operator=(const MicLogCapture&) = delete;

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

}  // namespace mic_test
