/*
 * Speaks one short reply outside the task queue. It cleans the text as the bubble shows it, logs
 * it, tells the front end, and hands it to the interruptible runner.
 */
#include "turn/speech/speak.h"

#include "core/log.h"
#include "turn/routing/dispatch.h"
#include "turn/text/bubble.h"
#include "turn/text/chars.h"
#include "turn/speech/log.h"
#include "turn/speech/utterance.h"

namespace tts {

boost::asio::awaitable<void> speak(std::shared_ptr<SpeechControl> speech, core::EventSink events, std::string text) {
  const std::string bubble = text::clean_for_bubble(text);
  const std::string cleaned(text::trim(bubble));
  if (cleaned.empty()) co_return;
  core::log::logger(kLogTarget).info("TTS speaking: {}", dispatch::quoted_for_log(cleaned));
  if (events) events("tavro-speaking-text", core::Json{{"text", cleaned}, {"task_id", nullptr}});
  // Read before the voice lookup is awaited, so a silence during that wait bumps the generation
  // past this value and the utterance ends.
  const std::uint64_t generation = speech->generation.load();
  std::string voice = co_await speech->engine.voice();
  co_await run_say_interruptible(cleaned, std::move(voice), *speech, generation);
}

}  // namespace tts
