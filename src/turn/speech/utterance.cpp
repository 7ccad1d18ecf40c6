#include "turn/speech/utterance.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/system_tools.h"
#include "turn/speech/log.h"

namespace tts {

namespace {

using Clock = std::chrono::steady_clock;

// The process handle offers no wait that suspends a coroutine, so the end of the process is
// looked for between rounds of waiting on the notifier; a wake still ends a round at once.
constexpr std::chrono::milliseconds kProcessCheckInterval{20};

std::string describe(const platform::ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  return fmt::format("signal: {}", status.signal.value_or(0));
}

}  // namespace

boost::asio::awaitable<void> run_say_interruptible(std::string text, std::string voice, SpeechControl& speech,
                                                   std::optional<std::uint64_t> since) {
  auto& log = core::log::logger(kLogTarget);
  const std::uint64_t generation = since.value_or(speech.generation.load());

  platform::ToolArgs args;
  args.values = {{"voice", voice}, {"text", text}};
  auto command = platform::command_for(platform::Tool::SpeakText, args);
  if (!command) {
    log.error("TTS `say` process error: {}", command.error());
    co_return;
  }
  auto started = speech.engine.processes().spawn(*command);
  if (!started) {
    log.error("TTS `say` process error: {}", started.error());
    co_return;
  }
  const std::shared_ptr<platform::ChildProcess> child = *started;
  if (speech.generation.load() != generation) {
    child->kill_and_wait();
    log.debug("TTS `say` interrupted (spawn-race)");
    co_return;
  }

  const auto cap = speech.engine.utterance_cap();
  const auto deadline = Clock::now() + cap;
  for (;;) {
    // A silence that came between two rounds bumped the generation: its wake went to nobody.
    if (speech.generation.load() != generation) break;
    if (auto status = child->wait_for(std::chrono::milliseconds(0))) {
      if (!status->code && !status->signal) {
        log.warn("TTS `say` error: {}", "its exit status was collected elsewhere");
      } else if (!status->success()) {
        log.debug("TTS `say` exited: {}", describe(*status));
      }
      co_return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      child->kill_and_wait();
      log.warn("TTS `say` timed out ({}s), killed", std::chrono::duration_cast<std::chrono::seconds>(cap).count());
      co_return;
    }
    if (co_await speech.notifier.async_wait_for(std::min(left, kProcessCheckInterval))) break;
  }
  child->kill_and_wait();
  log.debug("TTS `say` interrupted (notify)");
}

}  // namespace tts
