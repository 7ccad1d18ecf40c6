#pragma once
// The real tavro-lite started by an end-to-end test inside scripts/virtual-session, driven through
// its control socket, plus the X tools the tests read the screen with.
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "platform/process.h"

namespace tavro_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline platform::ProcessSpec command_of(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  return command;
}

inline const std::string kApp = TAVRO_BINARY_DIR "/src/tavro-lite";

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Switches desktop accessibility (the accessibility permission) of the virtual desktop's session
// bus, as onboarding's grant does; true once the bus launcher took it. The binary runs inside
// scripts/virtual-session, so this is never the user's own desktop.
inline bool set_desktop_accessibility(bool on) {
  platform::ProcessSpec command =
      command_of("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                           "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>"});
  command.stdout_mode = platform::Output::Capture;
  command.timeout = 10s;
  return platform::run_checked(command).has_value();
}

class RunningApp {
 public:
  // The desktop has accessibility on, as after onboarding, unless a test switches it off.
  explicit RunningApp(const fs::path& home, std::vector<std::pair<std::string, std::string>> env = {})
      : home_(home), env_(std::move(env)) {
    if (!set_desktop_accessibility(true)) throw std::runtime_error("could not switch desktop accessibility on");
    runtime_ = home / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    // The app's log (its standard error) goes to a file the test can read; exec keeps the pid.
    auto child = platform::spawn(
        with_env(command_of("sh", {"-c", R"(exec "$0" 2>"$1")", kApp, (home / "app.log").string()})));
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
  }
  ~RunningApp() {
    if (child_ && !child_->finished()) child_->kill_and_wait();
  }

  platform::ProcessSpec with_env(platform::ProcessSpec command) const {
    // The model download of a first start goes to a closed local port: tests reach no network.
    // The tests' speech models are Whisper's, which "auto" would pass over on a machine without a
    // GPU.
    command.env = {{"HOME", home_.string()},
                   {"XDG_RUNTIME_DIR", runtime_.string()},
                   {"TAVRO_LOG", "tavro_lib=debug"},
                   {"TAVRO_STT_ENGINE", "whisper"},
                   {"TAVRO_MODEL_URL", "http://127.0.0.1:9/ggml-large-v3-turbo.bin"},
                   {"TAVRO_PARAKEET_MODEL_URL", "http://127.0.0.1:9/parakeet-tdt-0.6b-v3-f16.bin"}};
    command.env.insert(command.env.end(), env_.begin(), env_.end());
    return command;
  }

  // Runs `tavro-lite ARGS…` against this instance.
  platform::ProcessResult cli(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) const {
    platform::ProcessSpec command = command_of(kApp, std::move(args));
    command.stdout_mode = platform::Output::Capture;
    command.stderr_mode = platform::Output::Capture;
    command.timeout = timeout;
    auto result = platform::run(with_env(command));
    if (!result) throw std::runtime_error(result.error());
    return *result;
  }

  bool wait_ready() const {
    for (int i = 0; i < 150; ++i) {
      if (cli({"invoke", "is_ready"}, 2s).stdout_text == "true\n") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Collects `tavro-lite events` output while `act` runs.
  std::vector<core::Json> events_during(const std::function<void()>& act, std::chrono::milliseconds listen = 4s) const {
    auto stream = std::async(std::launch::async, [this, listen] { return cli({"events"}, listen); });
    std::this_thread::sleep_for(700ms);  // let the client subscribe
    act();
    std::vector<core::Json> out;
    std::istringstream lines(stream.get().stdout_text);
    for (std::string line; std::getline(lines, line);) {
      if (auto json = core::parse_json(line)) out.push_back(*json);
    }
    return out;
  }

  platform::ChildProcess& process() { return *child_; }
  // What the app has logged so far.
  [[nodiscard]] std::string log() const {
    std::ifstream in(home_ / "app.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  [[nodiscard]] fs::path control_socket() const { return runtime_ / "tavro-lite.sock"; }

 private:
  fs::path home_;
  std::vector<std::pair<std::string, std::string>> env_;
  fs::path runtime_;
  std::shared_ptr<platform::ChildProcess> child_;
};

inline std::string tool(std::vector<std::string> argv) {
  platform::ProcessSpec command = command_of(argv[0], {argv.begin() + 1, argv.end()});
  command.stdout_mode = platform::Output::Capture;
  command.timeout = 10s;
  auto result = platform::run_checked(command);
  return result ? result->stdout_text : "";
}

inline std::optional<std::string> overlay_window_id() {
  for (int i = 0; i < 100; ++i) {
    std::string ids = tool({"xdotool", "search", "--name", "^Tavro$"});
    std::istringstream list(ids);
    for (std::string id; std::getline(list, id);) {
      if (tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("\"overlay\"") != std::string::npos) return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

inline Geometry geometry_of(const std::string& id) {
  std::string info = tool({"xwininfo", "-id", id});
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex pattern(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The window exists a moment before it has its place and size; this waits (up to 3 s) for the
// expected geometry and returns the last one seen, for the test to compare.
inline Geometry settled_geometry_of(const std::string& id, const Geometry& expected) {
  Geometry g = geometry_of(id);
  for (int i = 0; i < 30 && (g.x != expected.x || g.y != expected.y || g.width != expected.width ||
                             g.height != expected.height); ++i) {
    std::this_thread::sleep_for(100ms);
    g = geometry_of(id);
  }
  return g;
}

// Polls `done` every 100 ms until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

struct Point {
  int x = 0, y = 0;
};

// One object of the app's accessibility tree: a window, a menu item, or an element of the page.
struct Element {
  std::string role, name, text, selected;
  Geometry box;
  std::vector<std::string> states;

  [[nodiscard]] bool is(std::string_view state) const { return std::ranges::find(states, state) != states.end(); }
  [[nodiscard]] Point middle() const { return {box.x + box.width / 2, box.y + box.height / 2}; }
  // What a person reads on it: a button's name, a paragraph's text.
  [[nodiscard]] bool says(std::string_view words) const {
    std::string_view shown = text;
    while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) shown.remove_suffix(1);
    return name == words || shown == words;
  }
};

inline std::string describe(const std::vector<Element>& elements) {
  std::string out;
  for (const auto& e : elements) {
    if (!e.name.empty() || !e.text.empty()) out += fmt::format("\n  {} \"{}\" \"{}\"", e.role, e.name, e.text.substr(0, 60));
  }
  return out;
}

inline void click_at(Point p) { tool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"}); }

// The app's accessibility tree as it is now (see tests/e2e/fixtures/accessible_page.cpp).
inline std::vector<Element> read_accessible(int pid) {
  platform::ProcessSpec command = command_of(TAVRO_ACCESSIBLE_PAGE, {std::to_string(pid)});
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Discard;
  command.timeout = 10s;
  std::vector<Element> elements;
  auto result = platform::run(command);
  if (!result) return elements;
  std::istringstream lines(result->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    auto json = core::parse_json(line);
    if (!json) continue;
    elements.push_back(Element{(*json)["role"], (*json)["name"], (*json)["text"], (*json)["selected"],
                               Geometry{(*json)["x"], (*json)["y"], (*json)["width"], (*json)["height"]},
                               (*json)["states"].get<std::vector<std::string>>()});
  }
  return elements;
}

// Capture comes up by itself once onboarding is done: model, recogniser, microphone. Returns the
// audio setup state it settled in.
inline std::string wait_for_capture(const RunningApp& app) {
  std::string audio_state;
  for (int i = 0; i < 200 && audio_state != "ready" && audio_state != "error"; ++i, std::this_thread::sleep_for(100ms)) {
    auto status = core::parse_json(app.cli({"invoke", "get_onboarding_status"}).stdout_text);
    if (status) audio_state = (*status)["audio_setup"].value("state", "");
  }
  return audio_state;
}

inline bool wait_until_idle(const RunningApp& app) {
  for (int i = 0; i < 150; ++i, std::this_thread::sleep_for(100ms)) {
    if (app.cli({"invoke", "get_state"}).stdout_text == "\"idle\"\n") return true;
  }
  return false;
}

// Ctrl+G, speech into the virtual microphone as a person talking, Ctrl+G; then until Idle.
inline std::vector<core::Json> spoken_turn(const RunningApp& app, const std::string& phrase) {
  return app.events_during(
      [&] {
        app.cli({"toggle"});
        tool({"sh", "-c", "espeak-ng -s 170 --stdout \"$0\" | paplay --device=vmic", phrase});
        app.cli({"toggle"});
        wait_until_idle(app);
      },
      25s);
}

// Nothing listens on the discard port: a request that would reach the hosted AI fails at once.
inline const std::pair<std::string, std::string> kNoAiService{"TAVRO_AI_BASE_URL", "http://127.0.0.1:9"};

}  // namespace tavro_e2e
