#pragma once
// Short spoken replies ("Noted.", refusals, errors): the text shown in the speech bubble is the
// text spoken.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/event_sink.h"
#include "turn/speech/control.h"

namespace tts {

// Cleans `text` for the bubble; when anything is left, logs it, emits "tavro-speaking-text"
// (`text`, `task_id` null) and speaks it. Returns when the utterance ended, was interrupted or
// failed. Does not take the speech lock and does not change the assistant state: callers set
// Speaking before and Idle after.
boost::asio::awaitable<void> speak(std::shared_ptr<SpeechControl> speech, core::EventSink events, std::string text);

}  // namespace tts
