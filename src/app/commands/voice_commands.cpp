#include "app/commands/voice_commands.h"

#include "account/onboarding.h"
#include "audio/model_provisioning.h"
#include "audio/speech_settings.h"
#include "core/log.h"
#include "turn/text/chars.h"

namespace app {
namespace {

using platform::InvokeReply;

boost::asio::awaitable<InvokeReply> download_command(Application& application, core::Json) {
  auto done = co_await download_speech_model(application);
  if (!done) co_return std::unexpected(done.error());
  co_return nullptr;
}

boost::asio::awaitable<InvokeReply> send_command(Application& application, core::Json args) {
  const CommandArgs decoded("send_command", args);
  auto text = decoded.string("text");
  if (!text) co_return std::unexpected(text.error());
  if (!onboarding::is_onboarding_complete() || !onboarding::audio_ready()) {
    co_return std::unexpected("Finish capture setup or restart Tavro Lite before sending a request.");
  }
  if (text::trim(*text).empty()) co_return std::unexpected("Empty command");
  std::shared_ptr<CommandChannel> channel = application.commands;
  if (!co_await channel->send(std::move(*text))) co_return std::unexpected("Command channel closed");
  co_return nullptr;
}

}  // namespace

boost::asio::awaitable<core::Status> download_speech_model(Application& application) {
  core::EventSink progress = [&application](std::string_view event, const core::Json& payload) {
    application.events.emit(event, payload);
  };
  co_return co_await audio::stt::download_whisper_model_inner(application.runtime, std::move(progress),
                                                              audio::stt::downloader_in_use());
}

namespace {

boost::asio::awaitable<void> download_at_start(Application& application) {
  if (auto done = co_await download_speech_model(application); !done) {
    core::log::logger(core::log::target::app).warn("Whisper auto-download failed: {}", done.error());
  }
}

}  // namespace

void start_model_download_if_missing(Application& application) {
  if (audio::stt::model_ready(audio::stt::downloader_in_use())) return;
  application.runtime.spawn(download_at_start(application));
}

void add_voice_commands(CommandTable& t) {
  t.add("is_whisper_model_ready", [](Application&, const CommandArgs&) -> InvokeReply {
    return audio::stt::model_ready(audio::stt::downloader_in_use());
  });
  t.add("activate_voice", [](Application& a, const CommandArgs&) -> InvokeReply {
    std::lock_guard lock(a.lock);
    a.audio->request_activate();
    return nullptr;
  });
  t.add_async("download_whisper_model", download_command);
  t.add_async("send_command", send_command);
}

}  // namespace app
