#include "app/system_services.h"

#include <atomic>
#include <memory>

#include "app/context_layer_start.h"
#include "app/microphone_check.h"
#include "app/selection_capture.h"
#include "audio/model_provisioning.h"
#include "audio/model_status.h"
#include "audio/speech_settings.h"
#include "platform/audio_input.h"
#include "platform/sound.h"
#include "turn/speech/sound.h"
#include "turn/speech/voice.h"

namespace app {
namespace {

core::Json to_json(const platform::Permissions& p) {
  return core::Json{{"accessibility", p.accessibility}, {"microphone", p.microphone}, {"screen_recording", p.screen_recording}};
}

// So that the Ctrl+G check has an answer to read even before anyone asked for the permissions.
boost::asio::awaitable<void> probe_permissions_once(Application& application) {
  auto probe = [&application] { (void)application.setup.check_permissions(); };
  co_await application.runtime.run_blocking(std::move(probe));
}

}  // namespace

void connect_permissions(Application& application, platform::MicrophoneProbe microphone,
                         platform::AccessibilityProbe accessibility) {
  auto check = std::make_shared<MicrophoneCheck>(std::move(microphone));
  // The switch is a D-Bus round trip: the Ctrl+G check on the main thread reads the last answer.
  auto accessibility_on = std::make_shared<std::atomic<bool>>(false);
  auto probe_accessibility = [accessibility_on, accessibility = std::move(accessibility)] {
    const bool on = accessibility();
    accessibility_on->store(on);
    return on;
  };
  application.setup.check_permissions = [check, probe_accessibility] {
    return to_json(platform::check_permissions([&check] { return check->fresh(); }, probe_accessibility));
  };
  application.setup.last_permissions = [check, accessibility_on] {
    return to_json(platform::check_permissions([&check] { return check->last().value_or(false); },
                                               [&accessibility_on] { return accessibility_on->load(); }));
  };
  application.setup.request_permission = [check, probe_accessibility](std::string_view permission) {
    auto answer = platform::request_permission(permission, [&check] { return check->fresh(); });
    (void)probe_accessibility();
    return answer;
  };
  application.setup.revoke_permission = [probe_accessibility](std::string_view permission) {
    auto answer = platform::revoke_permission(permission);
    (void)probe_accessibility();
    return answer;
  };
}

void connect_system_services(Application& application) {
  auto sounds = platform::create_sound_player();
  application.services.play_sound = [sounds](std::string_view name) { tts::play_sound(sounds, name); };

  auto input = platform::create_audio_input();
  connect_permissions(application, [input] { return input->default_input_device() != nullptr; },
                      platform::desktop_accessibility_on);
  application.runtime.spawn(probe_permissions_once(application));
  // The model of the engine chosen now: a changed choice shows its own model's state at once.
  application.setup.model_ready = [] { return audio::stt::model_ready(audio::stt::downloader_in_use()); };
  application.setup.download_status = [] {
    return audio::stt::to_json(audio::stt::model_status(audio::stt::downloader_in_use()));
  };
  connect_frontmost_app(application);
  application.services.capture_selection = [] { return capture_clipboard_sync(); };

  // Listed now rather than at the first reply, which would otherwise wait for it.
  tts::voice_lookup().start();
}

}  // namespace app
