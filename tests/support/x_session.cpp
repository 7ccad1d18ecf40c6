#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <fmt/format.h>

namespace tavro_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Helpers end with the test process even when it crashes: setpriv asks the kernel to send them
// SIGTERM when the thread that started them goes, then becomes the helper.
platform::ProcessSpec helper(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = "setpriv";
  command.args = {"--pdeathsig", "TERM", "--", program};
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return command;
}

void stop_child(const std::shared_ptr<platform::ChildProcess>& child) {
  if (!child || child->finished()) return;
  child->send_signal(SIGTERM);
  if (!child->wait_for(5s)) child->kill_and_wait();
}

bool wait_until(auto done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

core::Result<std::unique_ptr<XSession>> XSession::start(Options options) {
  std::unique_ptr<XSession> session(new XSession(options));
  if (auto begun = session->begin(); !begun) return core::fail(begun.error());
  return session;
}

core::Status XSession::begin() {
  std::string pattern = (fs::temp_directory_path() / "tavro-x-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return core::fail("could not create a folder for the X session");
  folder_ = pattern;

  // Xvfb picks a free display number itself and writes it once it accepts connections, so
  // sessions starting together never pick the same one. -noreset: without it the screen is
  // wiped whenever its last client disconnects, between one test's tool and the next.
  const fs::path fifo = folder_ / "display";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return core::fail("could not create the display hand-over pipe");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return core::fail("could not open the display hand-over pipe");
  auto xvfb = platform::spawn(helper(
      "sh", {"-c", R"(exec Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$2")", "sh",
             fmt::format("{}x{}x24", options_.width, options_.height), fifo.string()}));
  if (!xvfb) {
    ::close(reader);
    return core::fail(fmt::format("Xvfb did not start: {}", xvfb.error()));
  }
  helpers_.push_back(*xvfb);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (number.empty() || number.back() != '\n') {
    if (std::chrono::steady_clock::now() > deadline || (*xvfb)->finished()) break;
    pollfd waiting{reader, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return core::fail("Xvfb did not report a display number within 20 s");
  display_ = ":" + number;
  environment_.push_back(std::make_unique<ScopedEnv>("DISPLAY", display_));
  environment_.push_back(std::make_unique<ScopedEnv>("XDG_SESSION_TYPE", "x11"));
  environment_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));

  if (options_.session_bus) {
    const fs::path bus = folder_ / "bus";
    auto bus_daemon = helper("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()});
    // What the bus starts keeps its settings in memory: the accessibility bus launcher stores the
    // desktop accessibility switch, which must never reach the settings of whoever runs the test.
    bus_daemon.env = {{"GSETTINGS_BACKEND", "memory"}};
    auto daemon = platform::spawn(bus_daemon);
    if (!daemon) return core::fail(fmt::format("the session bus did not start: {}", daemon.error()));
    helpers_.push_back(*daemon);
    if (!wait_until([&] { return fs::exists(bus); }, 10s)) return core::fail("the session bus did not start in 10 s");
    environment_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string()));
  }
  if (options_.window_manager) {
    auto wm = platform::spawn(helper("openbox", {}));
    if (!wm) return core::fail(fmt::format("openbox did not start: {}", wm.error()));
    helpers_.push_back(*wm);
    // openbox announces itself on the root window once it manages the screen.
    auto managed = [&] {
      auto listed = run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      return listed && listed->find("window id") != std::string::npos;
    };
    if (!wait_until(managed, 10s)) return core::fail("openbox did not take the screen within 10 s");
  }
  return {};
}

XSession::~XSession() {
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) stop_child(*it);
  environment_.clear();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

core::Result<std::string> XSession::run(const std::string& program, std::vector<std::string> args) const {
  platform::ProcessSpec command;
  command.program = program;
  command.args = std::move(args);
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  command.timeout = 20s;
  auto done = platform::run_checked(command);
  if (!done) return core::fail(done.error());
  return done->stdout_text;
}

core::Result<std::shared_ptr<platform::ChildProcess>> XSession::launch(const std::string& program,
                                                                      std::vector<std::string> args) {
  auto started = platform::spawn(helper(program, std::move(args)));
  if (!started) return core::fail(started.error());
  // Stopped first, before the window manager and the display it lives on.
  helpers_.push_back(*started);
  return *started;
}

}  // namespace tavro_test
