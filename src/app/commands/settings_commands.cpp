#include "app/commands/settings_commands.h"

#include <string>

#include "audio/speech_model_holder.h"
#include "audio/speech_settings.h"
#include "core/log.h"

namespace app {
namespace {

using platform::InvokeReply;

InvokeReply settings_reply() {
  const auto settings = audio::stt::read_speech_settings();
  core::Json out;
  out["engine"] = std::string(audio::stt::engine_setting_name(settings.engine));
  out["keep_model_loaded"] = std::string(audio::stt::keep_loaded_name(settings.keep_loaded));
  out["engine_in_use"] = std::string(audio::stt::engine_name(audio::stt::engine_in_use()));
  return out;
}

std::shared_ptr<audio::stt::SpeechModelHolder> speech_model_of(Application& a) {
  std::lock_guard lock(a.lock);
  return a.app.speech_model;
}

}  // namespace

void add_settings_commands(CommandTable& t) {
  // All of them read or replace a file that is flushed to disk: the blocking pool.
  t.add_blocking("get_speech_settings", [](Application&, const CommandArgs&) -> InvokeReply { return settings_reply(); });
  t.add_blocking("set_speech_engine", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto name = args.string("engine");
    if (!name) return std::unexpected(name.error());
    auto engine = audio::stt::engine_setting_from_name(*name);
    if (!engine) return std::unexpected(args.invalid("engine", "\"auto\", \"whisper\" or \"parakeet\""));
    if (auto saved = audio::stt::save_engine_setting(core::SettingsFile::user(), *engine); !saved) {
      return std::unexpected(saved.error());
    }
    // The running model stays only when it is the engine the new choice comes to.
    if (auto model = speech_model_of(a); model && model->loaded() != audio::stt::engine_in_use()) model->unload();
    core::log::logger(core::log::target::audio).info("Speech engine setting: {}", *name);
    return settings_reply();
  });
  t.add_blocking("set_keep_model_loaded", [](Application& a, const CommandArgs& args) -> InvokeReply {
    auto name = args.string("keep");
    if (!name) return std::unexpected(name.error());
    auto keep = audio::stt::keep_loaded_from_name(*name);
    if (!keep) return std::unexpected(args.invalid("keep", "\"always\", \"15m\" or \"5m\""));
    if (auto saved = audio::stt::save_keep_loaded(core::SettingsFile::user(), *keep); !saved) {
      return std::unexpected(saved.error());
    }
    if (auto model = speech_model_of(a)) model->set_keep_loaded(audio::stt::keep_loaded_for(*keep));
    return settings_reply();
  });
}

}  // namespace app
