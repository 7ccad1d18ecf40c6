// The real tavro-lite on a virtual desktop (this binary runs inside scripts/virtual-session):
// the overlay window, Ctrl+G from the X server, the control socket and a clean exit.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/process.h"
#include "storage/sqlite.h"
#include "running_app.h"
#include "support/whisper_test_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavro_e2e;

namespace {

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

}  // namespace

TEST_F(DesktopShell, FirstLaunchShowsOnboardingWindowAndCtrlGOpensSetup) {
  RunningApp app(home_);
  ASSERT_TRUE(app.wait_ready());
  auto id = overlay_window_id();
  ASSERT_TRUE(id) << "no window titled Tavro with role overlay";
  Geometry g = settled_geometry_of(*id, {1920 - 420 - 20, 20, 420, 720});
  EXPECT_EQ(g.width, 420);
  EXPECT_EQ(g.height, 720);
  EXPECT_EQ(g.x, 1920 - 420 - 20);
  EXPECT_EQ(g.y, 20);

  // The key goes through the X server's passive grab, as a user's would.
  auto events = app.events_during([] { tool({"xdotool", "key", "ctrl+g"}); });
  // The failed first-start model download may report in the same moment; only the settings
  // event matters here.
  const auto settings = std::ranges::find(events, core::Json("tavro-open-settings"),
                                          [](const core::Json& e) { return e["event"]; });
  ASSERT_NE(settings, events.end()) << ::testing::PrintToString(names(events));
  EXPECT_EQ((*settings)["payload"], false);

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
    Geometry g = settled_geometry_of(*id, c.expected);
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

  // The screen was recorded for the length of the turn: about two frames a second, the pointer
  // thirty times a second.
  const std::string log = app.log();
  EXPECT_THAT(log, testing::HasSubstr("Capture session started (2fps frames, 30Hz cursor)"));
  std::smatch stopped;
  const std::regex stop_line(R"(Capture session stopped: (\d+) frames, (\d+) cursor points, (\d+)ms duration)");
  ASSERT_TRUE(std::regex_search(log, stopped, stop_line)) << log;
  const int frames = std::stoi(stopped[1]), points = std::stoi(stopped[2]), duration_ms = std::stoi(stopped[3]);
  EXPECT_GE(duration_ms, 1000);
  EXPECT_NEAR(frames, duration_ms / 500.0, 2.0) << stopped[0];
  EXPECT_GE(points, duration_ms / 33 / 2) << stopped[0];

  // The generated model hears noise: whatever it makes of it, the turn ends Idle.
  const auto shown = bubble(events);
  ASSERT_GE(shown.size(), 4u) << testing::PrintToString(shown);
  EXPECT_THAT(std::vector(shown.begin(), shown.begin() + 3), testing::ElementsAre("listening", "working", "Transcribing…"));
  EXPECT_EQ(shown.back(), "idle");

  // Every text the recogniser returned is kept as a transcript; a turn it heard nothing in says so.
  std::ifstream debug_log(home_ / "runtime" / "tavro-lite" / "tavro_debug.log");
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
  // Its pipeline builds a storyboard; with no share service here the local PDF link stands in.
  EXPECT_THAT(tasks, testing::ElementsAre(testing::ElementsAre(request, "done", request)));
  EXPECT_THAT(bubble(asked), testing::IsSupersetOf({"Building storyboard...", "Uploading storyboard..."}));
  EXPECT_THAT(names(asked), testing::Contains("tavro-storyboard-ready"));
  auto listed = core::parse_json(app.cli({"invoke", "get_tasks"}).stdout_text);
  ASSERT_TRUE(listed && listed->size() == 1) << app.cli({"invoke", "get_tasks"}).stdout_text;
  EXPECT_EQ((*listed)[0]["instruction"], request);
  EXPECT_THAT((*listed)[0].value("completion_summary", ""), testing::EndsWith("storyboard.pdf\n---DONE---\n"));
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

// One invoke request straight on the control socket. The server answers back to back, so its
// thread spends nearly all its time inside the command, waiting on the main thread (a client
// process would leave it idle while GTK loads). Returns the reply line, "" when the app is gone,
// or "timed out".
std::string invoke_on_socket(const fs::path& socket, const std::string& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const std::string line = request + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char buffer[4096];
      while (reply.find('\n') == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) reply = "timed out";
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  ::close(fd);
  return reply;
}

// Quit while window commands keep arriving: each either runs or is refused, the loop's end never
// leaves one waiting on the main thread, so the app exits at once and no client hangs.
TEST_F(DesktopShell, QuitWithWindowCommandsInFlightExitsPromptlyAndEveryClientHearsBack) {
  write(".config/tavro/onboarding_complete", "");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunningApp app(home_);
    ASSERT_TRUE(app.wait_ready());
    std::atomic<bool> quit{false};
    auto mode = [](int n) { return n % 2 ? R"({"mode":"setup"})" : R"({"mode":"widget"})"; };
    auto client = [&] {
      std::vector<platform::ProcessResult> seen;
      for (int n = 0; n < 200; ++n) {
        seen.push_back(app.cli({"invoke", "set_ui_mode", mode(n)}, 20s));
        if (quit && !seen.back().status.success()) break;  // the app is gone
      }
      return seen;
    };
    auto busy = [&] {
      std::vector<std::string> replies;
      for (int n = 0; n < 5000; ++n) {
        replies.push_back(invoke_on_socket(
            app.control_socket(), std::string(R"({"cmd":"invoke","name":"set_ui_mode","args":)") + mode(n) + "}"));
        if (quit && replies.back().empty()) break;
      }
      return replies;
    };
    std::vector<std::future<std::vector<platform::ProcessResult>>> clients;
    std::vector<std::future<std::vector<std::string>>> sockets;
    for (int i = 0; i < 3; ++i) clients.push_back(std::async(std::launch::async, client));
    for (int i = 0; i < 2; ++i) sockets.push_back(std::async(std::launch::async, busy));
    std::this_thread::sleep_for(1500ms);

    quit = true;
    ASSERT_TRUE(app.process().send_signal(SIGTERM));
    auto status = app.process().wait_for(8s);
    ASSERT_TRUE(status) << "the app did not exit within 8 s of Quit";
    EXPECT_EQ(status->code, 0);
    for (auto& c : clients) {
      for (const auto& r : c.get()) {
        ASSERT_FALSE(r.timed_out) << "a client waited 20 s for an answer";
        if (r.status.success()) {
          EXPECT_EQ(r.stdout_text, "null\n");
        } else {
          EXPECT_EQ(r.status.code, 1) << r.stderr_text;
          EXPECT_FALSE(r.stderr_text.empty()) << "a refused client must say why";
        }
      }
    }
    for (auto& s : sockets) {
      for (const auto& reply : s.get()) {
        EXPECT_NE(reply, "timed out");
        if (!reply.empty()) {
          EXPECT_THAT(reply, testing::StartsWith("{")) << reply;
        }
      }
    }
  }
}

// A tray host on the virtual desktop shows our icon, drawn on a teal tile, not a theme icon.
TEST_F(DesktopShell, TheTrayShowsTheAppsOwnIcon) {
  auto tray_host = platform::spawn(command_of("trayer", {"--edge", "bottom", "--align", "left", "--widthtype", "pixel",
                                                         "--width", "120", "--height", "48", "--transparent", "false",
                                                         "--tint", "0x000000", "--SetDockType", "false"}));
  ASSERT_TRUE(tray_host) << tray_host.error();
  write(".config/tavro/onboarding_complete", "");
  RunningApp app(home_);
  ASSERT_TRUE(app.wait_ready());

  // The tile's teal (#0e9f8e), within a little rounding, in the strip where the host sits.
  auto teal_pixels = [] {
    std::string pixels = tool({"import", "-window", "root", "-crop", "240x120+0+960", "-depth", "8", "txt:-"});
    std::regex teal(R"(\((\d+),(\d+),(\d+)\))");
    int count = 0;
    std::istringstream lines(pixels);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, teal)) continue;
      const int r = std::stoi(m[1]), g = std::stoi(m[2]), b = std::stoi(m[3]);
      count += std::abs(r - 0x0e) < 24 && std::abs(g - 0x9f) < 24 && std::abs(b - 0x8e) < 24;
    }
    return count;
  };
  int seen = 0;
  for (auto until = std::chrono::steady_clock::now() + 15s; seen < 40 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    seen = teal_pixels();
  }
  if (const char* shots = std::getenv("TAVRO_E2E_SCREENSHOTS")) {
    tool({"import", "-window", "root", "-crop", "240x120+0+960", std::string(shots) + "/tray.png"});
  }
  (*tray_host)->kill_and_wait();
  EXPECT_GE(seen, 40) << "no icon in our colours in the tray";
}
