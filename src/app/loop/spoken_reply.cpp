#include "app/loop/spoken_reply.h"

#include "turn/speech/speak.h"

namespace app {

boost::asio::awaitable<void> speak_reply(Application& application, std::string text) {
  set_state(application, TavroState::Speaking);
  core::EventSink events = [&application](std::string_view event, const core::Json& payload) {
    application.events.emit(event, payload);
  };
  std::shared_ptr<tts::SpeechControl> speech = application.speech;
  co_await tts::speak(std::move(speech), std::move(events), std::move(text));
  set_state(application, TavroState::Idle);
}

}  // namespace app
