#include "app/background_capture_start.h"

#include <utility>

#include "core/log.h"

namespace app {

void start_sleep_wake(Application& application) {
  auto& log = core::log::logger(core::log::target::app);
  auto handle = context::sleep_wake::start_sleep_wake_listener(application.capture_paused);
  if (!handle) {
    log.warn("Failed to start sleep/wake listener: {}", handle.error());
    return;
  }
  {
    std::lock_guard lock(application.lock);
    application.app.sleep_wake = std::move(*handle);
  }
  log.info("Sleep/wake listener started");
}

void start_background_capture(Application& application) {
  std::optional<boost::asio::awaitable<void>> loop;
  {
    std::lock_guard lock(application.lock);
    loop = application.app.background->start(application.capture_paused);
  }
  if (loop) application.runtime.spawn(std::move(*loop));
}

}  // namespace app
