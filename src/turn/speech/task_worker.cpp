#include "turn/speech/task_worker.h"

#include <string>

#include "core/log.h"
#include "turn/routing/dispatch.h"
#include "turn/text/chars.h"
#include "turn/text/speech.h"
#include "turn/speech/log.h"
#include "turn/speech/utterance.h"

namespace tts {

namespace {

// The synthesiser would read markup and emoji out by name.
std::string speakable(const std::string& text) {
  const std::string filtered = text::filter_speakable(text::strip_tool_xml(text));
  return std::string(text::trim(filtered));
}

}  // namespace

boost::asio::awaitable<void> run_task_speaking_worker(TaskSpeakingWorker worker) {
  struct CloseOnExit {
    TaskSpeechQueue& queue;
    ~CloseOnExit() { queue.close_receiving(); }
  } close_on_exit{*worker.queue};

  auto stopped = [&] { return worker.stop->load() || (worker.cancel && worker.cancel->load()); };
  bool first = true;
  for (;;) {
    std::optional<std::string> next = co_await worker.queue->receive();
    if (!next || stopped()) co_return;

    SpeechLock::Guard held = co_await worker.speech->speech_lock.lock();
    // Read before the flags are checked: a silence that raises them after this check bumps the
    // generation after this read, and so still ends the utterance below.
    const std::uint64_t generation = worker.speech->generation.load();
    if (stopped()) co_return;

    if (first) {
      first = false;
      if (worker.on_first_text) worker.on_first_text();
    }
    const std::string text = speakable(*next);
    if (text.empty()) continue;
    core::log::logger(kLogTarget).info("TTS speaking (raw): {}", dispatch::quoted_for_log(text));
    std::string voice = co_await worker.speech->engine.voice();
    co_await run_say_interruptible(text, std::move(voice), *worker.speech, generation);
  }
}

}  // namespace tts
