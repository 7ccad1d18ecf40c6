#pragma once
// Plugs the real system behind the application's seams: sounds, permission probes, the speech
// model's state. Tests leave the seams as they are or fill them with fakes.
#include "app/application.h"

namespace app {

void connect_system_services(Application& application);

}  // namespace app
