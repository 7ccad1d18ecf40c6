#include "app/run.h"

#include <csignal>
#include <future>

#include <boost/asio/signal_set.hpp>

#include "core/log.h"
#include "core/runtime.h"

namespace app {

namespace asio = boost::asio;

int run() {
  core::log::init();
  auto& log = core::log::logger(core::log::target::app);
  log.info("Tavro Lite {} starting", TAVRO_VERSION);

  core::Runtime runtime;
  std::promise<int> stop;
  asio::signal_set signals(runtime.io_context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    log.info("Received signal {}, stopping", signal);
    stop.set_value(0);
  });
  log.info("Tavro Lite running; stop it with Ctrl+C or SIGTERM");

  int status = stop.get_future().get();
  signals.cancel();
  runtime.shutdown();
  log.info("Tavro Lite stopped");
  return status;
}

}  // namespace app
