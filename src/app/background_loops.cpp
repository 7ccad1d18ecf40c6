#include "app/background_loops.h"

#include <string_view>
#include <vector>

#include "app/audio_pipeline.h"
#include "app/background_capture_start.h"
#include "app/commands/voice_commands.h"
#include "app/context_layer_start.h"
#include "core/log.h"

namespace app {
namespace {

struct LoopStarter {
  std::string_view name;
  void (*start)(Application&);
};

// In start-up order; see the header.
const std::vector<LoopStarter>& loop_starters() {
  static const std::vector<LoopStarter> starters = {
      {"context layer", start_context_layer},
      {"audio pipeline", start_audio_pipeline},
      {"sleep/wake listener", start_sleep_wake},
      {"background capture", start_background_capture},
      {"speech model download", start_model_download_if_missing},
  };
  return starters;
}

}  // namespace

void launch_background_loops(Application& application) {
  for (const auto& starter : loop_starters()) {
    core::log::logger(core::log::target::app).debug("Starting {}", starter.name);
    starter.start(application);
  }
}

}  // namespace app
