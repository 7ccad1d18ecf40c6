// The real tavro-lite on a virtual desktop (this binary runs inside scripts/virtual-session):
// the overlay window, Ctrl+G from the X server, the control socket and a clean exit.
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/process.h"
#include "storage/sqlite.h"
#include "support/whisper_test_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

platform::ProcessSpec command_of(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  return command;
}

const std::string kApp = TAVRO_BINARY_DIR "/src/tavro-lite";

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class RunningApp {
 public:
  explicit RunningApp(const fs::path& home, std::vector<std::pair<std::string, std::string>> env = {})
      : home_(home), env_(std::move(env)) {
    runtime_ = home / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    auto child = platform::spawn(with_env(command_of(kApp, {})));
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
  }
  ~RunningApp() {
    if (child_ && !child_->finished()) child_->kill_and_wait();
  }

  platform::ProcessSpec with_env(platform::ProcessSpec command) const {
    command.env = {{"HOME", home_.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}, {"TAVRO_LOG", "tavro_lib=debug"}};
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

 private:
  fs::path home_;
  std::vector<std::pair<std::string, std::string>> env_;
  fs::path runtime_;
  std::shared_ptr<platform::ChildProcess> child_;
};

std::string tool(std::vector<std::string> argv) {
  platform::ProcessSpec command = command_of(argv[0], {argv.begin() + 1, argv.end()});
  command.stdout_mode = platform::Output::Capture;
  command.timeout = 10s;
  auto result = platform::run_checked(command);
  return result ? result->stdout_text : "";
}

std::optional<std::string> overlay_window_id() {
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

Geometry geometry_of(const std::string& id) {
  std::string info = tool({"xwininfo", "-id", id});
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex pattern(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-e2e-XXXXXX";
    home_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(home_); }
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative) << content;
  }
  fs::path home_;
};

std::vector<std::string> names(const std::vector<core::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("event", ""));
  return out;
}

// The state changes and progress lines, as the bubble shows them.
std::vector<std::string> bubble(const std::vector<core::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.value("event", "") == "tavro-state-changed" || e.value("event", "") == "tavro-thinking") {
      out.push_back(e["payload"].get<std::string>());
    }
  }
  return out;
}

// Rows of the app's database, every column as text ("<null>" for NULL), read beside the running app.
std::vector<std::vector<std::string>> db_rows(const fs::path& home, const char* sql) {
  auto db = storage::sqlite::Database::open(home / ".tavro-lite" / "tavro.db");
  if (!db) throw std::runtime_error(db.error());
  auto stmt = db->prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  std::vector<std::vector<std::string>> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) throw std::runtime_error(more.error());
    if (!*more) return rows;
    std::vector<std::string> row;
    for (int column = 0; column < sqlite3_column_count(stmt->handle()); ++column) {
      auto text = stmt->optional_text(column);
      row.push_back(text && *text ? **text : "<null>");
    }
    rows.push_back(std::move(row));
  }
}

// Capture comes up by itself once onboarding is done: model, recogniser, microphone. Returns the
// audio setup state it settled in.
std::string wait_for_capture(const RunningApp& app) {
  std::string audio_state;
  for (int i = 0; i < 200 && audio_state != "ready" && audio_state != "error"; ++i, std::this_thread::sleep_for(100ms)) {
    auto status = core::parse_json(app.cli({"invoke", "get_onboarding_status"}).stdout_text);
    if (status) audio_state = (*status)["audio_setup"].value("state", "");
  }
  return audio_state;
}

bool wait_until_idle(const RunningApp& app) {
  for (int i = 0; i < 150; ++i, std::this_thread::sleep_for(100ms)) {
    if (app.cli({"invoke", "get_state"}).stdout_text == "\"idle\"\n") return true;
  }
  return false;
}

// Ctrl+G, speech into the virtual microphone as a person talking, Ctrl+G; then until Idle.
std::vector<core::Json> spoken_turn(const RunningApp& app, const std::string& phrase) {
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
const std::pair<std::string, std::string> kNoAiService{"TAVRO_AI_BASE_URL", "http://127.0.0.1:9"};

}  // namespace

TEST_F(DesktopShell, FirstLaunchShowsOnboardingWindowAndCtrlGOpensSetup) {
  RunningApp app(home_);
  ASSERT_TRUE(app.wait_ready());
  auto id = overlay_window_id();
  ASSERT_TRUE(id) << "no window titled Tavro with role overlay";
  Geometry g = geometry_of(*id);
  EXPECT_EQ(g.width, 420);
  EXPECT_EQ(g.height, 720);
  EXPECT_EQ(g.x, 1920 - 420 - 20);
  EXPECT_EQ(g.y, 20);

  // The key goes through the X server's passive grab, as a user's would.
  auto events = app.events_during([] { tool({"xdotool", "key", "ctrl+g"}); });
  ASSERT_THAT(names(events), testing::Contains("tavro-open-settings"));
  EXPECT_EQ(events.front()["payload"], false);

  auto toggled = app.events_during([&] { EXPECT_TRUE(app.cli({"toggle"}).status.success()); });
  EXPECT_THAT(names(toggled), testing::Contains("tavro-open-settings"));

  auto state = app.cli({"invoke", "get_state"});
  EXPECT_EQ(state.stdout_text, "\"idle\"\n");
  auto unknown = app.cli({"invoke", "no_such_command"});
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_THAT(unknown.stderr_text + unknown.stdout_text, testing::HasSubstr("Unknown command: no_such_command"));

  auto second = app.cli({});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_THAT(second.stderr_text, testing::HasSubstr("Tavro Lite is already running"));

  if (const char* shots = std::getenv("TAVRO_E2E_SCREENSHOTS")) {
    tool({"import", "-window", "root", std::string(shots) + "/first-launch.png"});
  }

  ASSERT_TRUE(app.process().send_signal(SIGTERM));
  auto status = app.process().wait_for(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(DesktopShell, AfterOnboardingTheWidgetUsesTheSavedPositionClampedOnScreen) {
  struct Case {
    const char* saved;
    Geometry expected;
  };
  const Case cases[] = {
      {R"({"x":-500,"y":99999})", {0, 1080 - 260, 400, 260}},
      {R"({"x":"left","y":40})", {1920 - 400 - 20, 20, 400, 260}},
  };
  write(".config/tavro/onboarding_complete", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    write(".config/tavro/overlay_position.json", c.saved);
    RunningApp app(home_);
    ASSERT_TRUE(app.wait_ready());
    auto id = overlay_window_id();
    ASSERT_TRUE(id);
    Geometry g = geometry_of(*id);
    EXPECT_EQ(g.width, c.expected.width);
    EXPECT_EQ(g.height, c.expected.height);
    EXPECT_EQ(g.x, c.expected.x);
    EXPECT_EQ(g.y, c.expected.y);
    ASSERT_TRUE(app.process().send_signal(SIGTERM));
    auto status = app.process().wait_for(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(DesktopShell, ASpokenTurnIsHeardTranscribedAndEndsIdle) {
  write(".config/tavro/onboarding_complete", "1");
  RunningApp app(home_, {{"TAVRO_WHISPER_MODEL", tavro_test::whisper_test_model().string()}, {"TAVRO_DEBUG", "1"},
                         kNoAiService});
  ASSERT_TRUE(app.wait_ready());
  std::string audio_state = wait_for_capture(app);
  ASSERT_EQ(audio_state, "ready") << app.cli({"invoke", "get_onboarding_status"}).stdout_text;

  auto events = spoken_turn(app, "note that the build failed");
  // The generated model hears noise: whatever it makes of it, the turn ends Idle.
  const auto shown = bubble(events);
  ASSERT_GE(shown.size(), 4u) << testing::PrintToString(shown);
  EXPECT_THAT(std::vector(shown.begin(), shown.begin() + 3), testing::ElementsAre("listening", "working", "Transcribing…"));
  EXPECT_EQ(shown.back(), "idle");

  // Every text the recogniser returned is kept as a transcript; a turn it heard nothing in says so.
  std::ifstream debug_log(home_ / "runtime" / "tavro_debug.log");
  std::size_t recognised = 0;
  for (std::string line; std::getline(debug_log, line);) recognised += line.find("] TranscriptionComplete: ") != std::string::npos;
  EXPECT_EQ(db_rows(home_, "SELECT raw_text FROM transcripts").size(), recognised);
  if (recognised == 0) {
    EXPECT_THAT(names(events), testing::Contains("tavro-not-heard"));
  }

  // The microphone goes away while capture runs: setup shows the error and stays there.
  tool({"pactl", "unload-module", "module-null-sink"});
  for (int i = 0; i < 100 && audio_state != "error"; ++i, std::this_thread::sleep_for(100ms)) {
    auto status = core::parse_json(app.cli({"invoke", "get_onboarding_status"}).stdout_text);
    if (status) audio_state = (*status)["audio_setup"].value("state", "");
  }
  // Put the microphone back for whatever runs after us in this session.
  tool({"pactl", "load-module", "module-null-sink", "sink_name=vmic"});
  tool({"pactl", "set-default-source", "vmic.monitor"});
  EXPECT_EQ(audio_state, "error");
  EXPECT_THAT(app.cli({"invoke", "start_capture_setup"}).stderr_text,
              testing::HasSubstr("Reconnect your microphone and restart Tavro Lite to restore capture."));
}

TEST_F(DesktopShell, TypedRequestsBecomeANoteAndATask) {
  write(".config/tavro/onboarding_complete", "1");
  RunningApp app(home_, {{"TAVRO_WHISPER_MODEL", tavro_test::whisper_test_model().string()}, kNoAiService});
  ASSERT_TRUE(app.wait_ready());
  ASSERT_EQ(wait_for_capture(app), "ready");

  auto noted = app.events_during([&] {
    EXPECT_EQ(app.cli({"invoke", "send_command", R"({"text":"note that the build failed"})"}).stdout_text, "null\n");
    wait_until_idle(app);
  });
  std::vector<core::Json> spoken;
  for (const auto& e : noted) {
    if (e.value("event", "") == "tavro-speaking-text") spoken.push_back(e["payload"]);
  }
  EXPECT_THAT(spoken, testing::ElementsAre(core::Json{{"text", "Noted."}, {"task_id", nullptr}}));
  EXPECT_THAT(bubble(noted), testing::ElementsAre("speaking", "idle"));
  EXPECT_THAT(db_rows(home_, "SELECT n.content, t.raw_text FROM notes n JOIN transcripts t ON t.id = n.transcript_id"),
              testing::ElementsAre(testing::ElementsAre("the build failed", "note that the build failed")));

  const std::string request = "what is wrong with the chart on my screen";
  auto asked = app.events_during([&] {
    app.cli({"invoke", "send_command", core::to_compact(core::Json{{"text", request}})});
    wait_until_idle(app);
  });
  EXPECT_THAT(bubble(asked), testing::IsSupersetOf({"Planning...", "Reading your screen..."}));
  EXPECT_THAT(names(asked), testing::Contains("tavro-tasks-updated"));
  auto tasks = db_rows(home_, "SELECT t.instruction, t.status, r.raw_text FROM tasks t JOIN transcripts r ON r.task_id = t.id");
  EXPECT_THAT(tasks, testing::ElementsAre(testing::ElementsAre(request, "queued", request)));
  auto listed = core::parse_json(app.cli({"invoke", "get_tasks"}).stdout_text);
  ASSERT_TRUE(listed && listed->size() == 1) << app.cli({"invoke", "get_tasks"}).stdout_text;
  EXPECT_EQ((*listed)[0]["instruction"], request);
}

TEST_F(DesktopShell, ASpokenNoteLandsAsANoteWithARealModel) {
  const char* model = std::getenv("TAVRO_WHISPER_MODEL");
  if (model == nullptr || *model == '\0') GTEST_SKIP() << "TAVRO_WHISPER_MODEL names no real model";
  write(".config/tavro/onboarding_complete", "1");
  RunningApp app(home_, {{"TAVRO_WHISPER_MODEL", model}, kNoAiService});
  ASSERT_TRUE(app.wait_ready());
  ASSERT_EQ(wait_for_capture(app), "ready");

  auto events = spoken_turn(app, "note that the build failed");
  EXPECT_THAT(bubble(events), testing::ElementsAre("listening", "working", "Transcribing…", "speaking", "idle"));
  auto notes = db_rows(home_, "SELECT lower(content) FROM notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0][0], testing::HasSubstr("build failed"));
}
