#include "support/pulse_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tavro_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The long-running helpers end with the test process even when it crashes: setpriv asks the
// kernel to send them SIGTERM when the thread that started them goes, then becomes the helper.
platform::ProcessSpec helper(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = "setpriv";
  command.args = {"--pdeathsig", "TERM", "--", std::move(program)};
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return command;
}

platform::ProcessSpec tool(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.stderr_mode = platform::Output::Capture;
  command.timeout = 10s;
  return command;
}

core::Status pactl(std::vector<std::string> args) {
  auto done = platform::run_checked(tool("pactl", std::move(args)));
  if (!done) return core::fail(done.error());
  return {};
}

// What the daemon wrote before it went (or while it would not answer), for the failure message:
// its "E:" lines name the cause, such as a module that failed to load.
std::string daemon_output(const fs::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  constexpr std::size_t kTail = 4000;
  if (text.size() > kTail) text = "..." + text.substr(text.size() - kTail);
  return text.empty() ? "it wrote nothing" : "its output:\n" + text;
}

// SIGTERM lets PulseAudio and its clients close cleanly; a child that ignores it is killed.
void stop_child(const std::shared_ptr<platform::ChildProcess>& child) {
  if (!child || child->finished()) return;
  child->send_signal(SIGTERM);
  if (!child->wait_for(5s)) child->kill_and_wait();
}

}  // namespace

int peak(const std::vector<std::int16_t>& samples) {
  int highest = 0;
  for (std::int16_t s : samples) highest = std::max(highest, std::abs(static_cast<int>(s)));
  return highest;
}

// ---- MonitorRecording ----

MonitorRecording::MonitorRecording(std::shared_ptr<platform::ChildProcess> recorder, fs::path file, int rate)
    : recorder_(std::move(recorder)), file_(std::move(file)), rate_(rate) {}

MonitorRecording::MonitorRecording(MonitorRecording&& other) noexcept
    : recorder_(std::move(other.recorder_)), file_(std::exchange(other.file_, {})), rate_(other.rate_) {}

MonitorRecording::~MonitorRecording() {
  stop_child(recorder_);
  std::error_code ec;
  if (!file_.empty()) fs::remove(file_, ec);
}

std::vector<std::int16_t> MonitorRecording::stop() {
  stop_child(recorder_);
  std::ifstream in(file_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

// ---- PulseSession ----

core::Result<std::unique_ptr<PulseSession>> PulseSession::start(Options options) {
  std::unique_ptr<PulseSession> session(new PulseSession(std::move(options)));
  if (auto launched = session->launch(); !launched) return core::fail(launched.error());
  return session;
}

core::Status PulseSession::launch() {
  std::string pattern = (fs::temp_directory_path() / "tavro-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return core::fail("could not create a folder for PulseAudio");
  folder_ = pattern;  // mkdtemp makes it 0700: nobody else may reach the socket
  const fs::path socket = folder_ / "native";
  // Our own (empty) configuration files, so nothing under /etc or the home folder applies.
  std::ofstream(folder_ / "client.conf") << "autospawn = no\n";
  std::ofstream(folder_ / "daemon.conf") << "";

  const std::pair<const char*, std::string> variables[] = {
      {"PULSE_RUNTIME_PATH", folder_.string()},
      {"PULSE_STATE_PATH", folder_.string()},
      {"PULSE_CONFIG_PATH", folder_.string()},
      {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()},
      {"PULSE_COOKIE", (folder_ / "cookie").string()},
      {"PULSE_SERVER", "unix:" + socket.string()},
  };
  for (const auto& [name, value] : variables) environment_.push_back(std::make_unique<ScopedEnv>(name, value));

  const auto pulseaudio = platform::find_program("pulseaudio");
  if (!pulseaudio) return core::fail("PulseAudio is not installed: no pulseaudio program on PATH");
  // No session bus for the daemon: on one (any desktop terminal, dbus-run-session) every daemon
  // claims the same bus name, and all but the first exit at once. So the daemon is given no bus
  // address, no runtime folder holding the user's bus, and no display to launch one through.
  // Its error output, from the first complaint about its arguments on, goes to a file in its
  // folder for the failure messages below.
  const fs::path log = folder_ / "daemon.log";
  auto started = platform::spawn(helper(
      "sh", {"-c", R"(log=$1; shift; exec "$@" 2>"$log")", "sh", log.string(),
             "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + folder_.string(),
             *pulseaudio, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", "-n",
             "--log-target=stderr",
             fmt::format("--load=module-native-protocol-unix socket={} auth-anonymous=1 auth-cookie-enabled=0",
                         socket.string()),
             fmt::format("--load=module-null-sink sink_name={}", options_.sink_name)}));
  if (!started) return core::fail(fmt::format("PulseAudio did not start: {}", started.error()));
  daemon_ = *started;

  // Every failure from here on says what the daemon itself reported.
  auto failed = [&log](const std::string& what) {
    return core::fail(fmt::format("{}; {}", what, daemon_output(log)));
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (auto ended = daemon_->wait_for(0ms)) {
      return failed(ended->code ? fmt::format("PulseAudio exited at start with status {}", *ended->code)
                                : fmt::format("PulseAudio exited at start on signal {}", ended->signal.value_or(0)));
    }
    if (pactl({"info"})) break;
    if (std::chrono::steady_clock::now() > deadline) return failed("PulseAudio did not answer within 10 s");
    std::this_thread::sleep_for(50ms);
  }
  if (auto set = pactl({"set-default-sink", options_.sink_name}); !set) return failed(set.error());
  if (options_.monitor_as_microphone) {
    if (auto set = pactl({"set-default-source", monitor_source()}); !set) return failed(set.error());
  }
  auto flowing = platform::spawn(helper("pacat", {"--playback", "--device=" + options_.sink_name, "--latency-msec=20",
                                                  "--format=s16le", "--rate=44100", "--channels=2", "/dev/zero"}));
  if (!flowing) return core::fail(fmt::format("the keep-alive stream did not start: {}", flowing.error()));
  keep_alive_ = *flowing;
  return {};
}

PulseSession::~PulseSession() {
  stop_child(keep_alive_);
  stop_child(daemon_);
  environment_.clear();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

core::Status PulseSession::play_file(const fs::path& file) {
  auto command = tool("paplay", {"--device=" + options_.sink_name, file.string()});
  command.timeout = 60s;
  auto played = platform::run_checked(command);
  if (!played) return core::fail(played.error());
  return {};
}

core::Result<MonitorRecording> PulseSession::record_monitor(int rate) {
  const fs::path file = folder_ / fmt::format("monitor-{}.raw", recordings_++);
  const auto recorder = helper("parec", {"--device=" + monitor_source(), "--format=s16le", fmt::format("--rate={}", rate),
                                         "--channels=1", "--latency-msec=20", "--raw", file.string()});
  auto recording_streams = [] {
    auto command = tool("pactl", {"list", "short", "source-outputs"});
    command.stdout_mode = platform::Output::Capture;
    auto listed = platform::run(command);
    return listed ? std::ranges::count(listed->stdout_text, '\n') : 0;
  };
  const auto before = recording_streams();
  auto started = platform::spawn(recorder);
  if (!started) return core::fail(fmt::format("parec did not start: {}", started.error()));
  // Sound played before the stream is connected is not heard: wait until the server lists it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (recording_streams() > before) break;
    if ((*started)->finished()) return core::fail("parec exited at start");
    if (std::chrono::steady_clock::now() > deadline) return core::fail("parec never connected");
    std::this_thread::sleep_for(20ms);
  }
  return MonitorRecording(*started, file, rate);
}

}  // namespace tavro_test
