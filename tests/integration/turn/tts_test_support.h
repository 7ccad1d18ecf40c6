#pragma once
// Shared by the speech output tests: a private sound server to speak into, a record of every
// espeak-ng launch, the log lines of speech output, and running coroutines to their end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include "core/log.h"
#include "core/runtime.h"
#include "platform/process.h"
#include "support/pulse_session.h"
#include "support/scoped_env.h"
#include "turn/speech/log.h"

namespace tts_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous bounds for "it ended" checks: an interrupted utterance ends in milliseconds, an
// uninterrupted long one needs minutes. They tell the two apart; they are not speed goals.
inline constexpr auto kEnds = 15s;
inline constexpr auto kLongEnough = 90s;

// About two minutes of speech at 195 words per minute.
inline std::string long_text() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence keeps the speech engine busy for quite a long while. ";
  return text;
}

// Starts `task` on the runtime; the future is ready when it has returned.
inline std::future<void> start(core::Runtime& runtime, boost::asio::awaitable<void> task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  runtime.spawn([](boost::asio::awaitable<void> t, std::shared_ptr<std::promise<void>> d) -> boost::asio::awaitable<void> {
    co_await std::move(t);
    d->set_value();
  }(std::move(task), std::move(done)));
  return ended;
}

inline bool ended_within(std::future<void>& f, std::chrono::seconds bound) {
  return f.wait_for(bound) == std::future_status::ready;
}

// espeak-ng processes that are children of this test process (zombies included).
inline int espeak_children() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name, parent;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = line.substr(line.find_first_not_of(" \t", 5));
    }
    if (name == "espeak-ng" && parent == self) ++count;
  }
  return count;
}

// Puts a stand-in for espeak-ng first on PATH that notes the text of every utterance and then
// becomes the real espeak-ng (same process, so signals still reach the synthesiser).
class EspeakLaunches {
 public:
  EspeakLaunches() {
    auto real = platform::find_program("espeak-ng");
    EXPECT_TRUE(real) << "espeak-ng is not installed";
    std::string pattern = (fs::temp_directory_path() / "tavro-espeak-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ / "launches";
    const fs::path shim = dir_ / "espeak-ng";
    std::ofstream(shim) << "#!/bin/sh\n"
                        << "case \"$1\" in --voices*) ;; *) for last; do :; done; printf '%s\\n' \"$last\" >> '"
                        << log_.string() << "' ;; esac\n"
                        << "exec '" << real.value_or("espeak-ng") << "' \"$@\"\n";
    fs::permissions(shim, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  ~EspeakLaunches() {
    path_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The text of every utterance started so far, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  bool wait_for_count(std::size_t count, std::chrono::seconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (texts().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  fs::path dir_;
  fs::path log_;
  std::optional<tavro_test::ScopedEnv> path_;
};

// Collects what speech output logs, debug lines included, while it lives.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<Sink>()), logger_(core::log::logger(tts::kLogTarget)) {
    old_level_ = logger_.level();
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::debug);
  }
  ~LogLines() {
    logger_.set_level(old_level_);
    std::erase(logger_.sinks(), sink_);
  }

  std::vector<std::string> lines() const { return sink_->lines(); }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Sink> sink_;
  spdlog::logger& logger_;
  spdlog::level::level_enum old_level_;
};

using tavro_test::WithSoundServer;

}  // namespace tts_test
