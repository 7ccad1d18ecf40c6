#include "app/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/commands/commands.h"
#include "app/setup_step.h"
#include "app/shortcut_handler.h"
#include "app/system_services.h"
#include "audio/model_downloader.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/control_socket.h"
#include "platform/linux/gtk_shell.h"

namespace app {

int run(int argc, char** argv) {
  core::log::init();
  auto& log = core::log::logger(core::log::target::app);
  (void)config::current();  // read now, so a refused server address is logged at start

  auto shell = platform::create_gtk_shell(argc, argv);
  if (!shell) {
    log.error("Cannot start the desktop shell: {}", shell.error());
    return 1;
  }
  Application application(**shell);
  connect_system_services(application);
  open_storage(application.app);
  const CommandTable commands = build_command_table();
  auto invoke = [&application, &commands](std::string name, core::Json args, platform::InvokeResponder respond) {
    commands.invoke(application, name, args, respond);
  };

  // Taking the control socket first is also what keeps a second instance from starting.
  auto server = platform::start_control_server(platform::default_control_socket_path(),
                                               {.toggle =
                                                    [&application] {
                                                      handle_shortcut(application, platform::KeyState::Pressed);
                                                      handle_shortcut(application, platform::KeyState::Released);
                                                    },
                                                .invoke = invoke});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  application.events.add_listener([&shell](std::string_view event, const core::Json& payload) { (*shell)->emit(event, payload); });
  application.events.add_listener([&server](std::string_view event, const core::Json& payload) { (*server)->publish(event, payload); });
  (*shell)->set_invoke_handler(invoke);

  int code = (*shell)->run([&application, &log] {
    if (auto ready = run_setup_step(application); !ready) {
      log.error("error while building Tavro: {}", ready.error());
      std::abort();
    }
  });

  if (code == platform::kRestartExitCode) {
    log.info("Restart requested — handing the relaunch to the desktop shell");
    server->reset();  // free the socket for the new process
    (*shell)->restart();
  }
  log.info("Tavro exit requested — force-killing child processes and exiting");
  application.speech->engine.stop();
  application.audio->shutdown = true;
  audio::stt::ModelDownloader::global().cancel();
  server->reset();
  spdlog::shutdown();
  std::_Exit(0);
}

}  // namespace app
