#include "app/system_services.h"

#include "audio/model_provisioning.h"
#include "audio/model_status.h"
#include "platform/audio_input.h"
#include "platform/permissions.h"
#include "platform/sound.h"
#include "turn/speech/sound.h"

namespace app {

void connect_system_services(Application& application) {
  auto sounds = platform::create_sound_player();
  application.services.play_sound = [sounds](std::string_view name) { tts::play_sound(sounds, name); };

  auto input = platform::create_audio_input();
  platform::MicrophoneProbe microphone = [input] { return input->default_input_device() != nullptr; };
  application.setup.check_permissions = [microphone] {
    const platform::Permissions p = platform::check_permissions(microphone);
    return core::Json{{"accessibility", p.accessibility}, {"microphone", p.microphone}, {"screen_recording", p.screen_recording}};
  };
  application.setup.model_ready = [] { return audio::stt::model_ready(); };
  application.setup.download_status = [] { return audio::stt::to_json(audio::stt::model_status()); };
  application.setup.request_permission = [microphone](std::string_view permission) {
    return platform::request_permission(permission, microphone);
  };
}

}  // namespace app
