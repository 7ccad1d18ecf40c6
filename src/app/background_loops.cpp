#include "app/background_loops.h"

#include <string_view>
#include <vector>

#include "core/log.h"

namespace app {
namespace {

struct LoopStarter {
  std::string_view name;
  void (*start)(Application&);
};

// In start-up order; see the header.
const std::vector<LoopStarter>& loop_starters() {
  static const std::vector<LoopStarter> starters = {};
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
