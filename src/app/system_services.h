#pragma once
// Plugs the real system behind the application's seams: sounds, permission probes, the speech
// model's state. Tests leave the seams as they are or fill them with fakes.
#include "app/application.h"
#include "platform/permissions.h"

namespace app {

void connect_system_services(Application& application);

// The permission seams over one microphone probe (see MicrophoneCheck): check_permissions and
// request_permission share a recent probe, last_permissions never probes (it reads the last
// answers of both probes).
void connect_permissions(Application& application, platform::MicrophoneProbe microphone,
                         platform::AccessibilityProbe accessibility);

}  // namespace app
