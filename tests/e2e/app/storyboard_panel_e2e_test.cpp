// The storyboard panel in the real app: a typed screen request ends in a storyboard uploaded to a
// loopback share service; the panel's buttons are clicked where a person would click them and
// the X clipboard is read back. An upload the service refuses leaves "Retry upload" on the panel.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "running_app.h"
#include "support/loopback_server.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro_e2e::Element;
using tavro_e2e::eventually;
using tavro_e2e::RunningApp;
using tavro_e2e::tool;

constexpr const char* kHost = "files.share.test";
const std::string kLinkBase = fmt::format("https://{}/shared/v1/5e0c2b7a-1d4f-4a8e-9b3c-6f7e8d9a0b1c/", kHost);

class StoryboardPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-panel-e2e-XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(home_ / ".config/tavro");
    std::ofstream(home_ / ".config/tavro/onboarding_complete") << "";

    server_.http.Post("/v1/storyboards", [this](const httplib::Request&, httplib::Response& response) {
      ++uploads_;
      if (refuse_) {
        response.status = 500;
        return;
      }
      core::Json links;
      links["index_url"] = kLinkBase + "storyboard.txt";
      links["image_urls"] = core::Json::array();
      links["pdf_url"] = kLinkBase + "storyboard.pdf";
      response.set_content(core::to_compact(links), "application/json");
    });
    server_.start();

    app_ = std::make_unique<RunningApp>(
        home_, std::vector<std::pair<std::string, std::string>>{
                   {"TAVRO_SHARE_BASE_URL", server_.base_url()},
                   {"TAVRO_SHARE_PUBLIC_HOST", kHost},
                   tavro_e2e::kNoAiService,
                   {"TAVRO_WHISPER_MODEL", tavro_test::whisper_test_model().string()}});
    ASSERT_TRUE(app_->wait_ready()) << app_->log();
    ASSERT_EQ(tavro_e2e::wait_for_capture(*app_), "ready") << app_->log();
    auto id = tavro_e2e::overlay_window_id();
    ASSERT_TRUE(id) << "no overlay window";
    window_ = *id;
    // The page's widget answers once a filler word brings up its did-not-hear notice.
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
      app_->cli({"invoke", "send_command", R"({"text":"um"})"});
      answered = eventually([&] { return window_viewable(); }, 3s);
    }
    ASSERT_TRUE(answered) << "the widget never showed";
    ASSERT_TRUE(eventually([&] { return !window_viewable(); }, 10s)) << "the did-not-hear notice stayed";
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(home_);
  }

  bool window_viewable() const { return tool({"xwininfo", "-id", window_}).find("IsViewable") != std::string::npos; }

  // Sends a typed screen request and returns the "tavro-storyboard-ready" payload it ends in, as
  // `tavro-lite events` shows it (read while it runs: the panel's time is counting).
  core::Json storyboard_of_a_request() const {
    const fs::path log = home_ / fmt::format("events-{}.log", ++requests_);
    auto listener = platform::spawn(app_->with_env(
        tavro_e2e::command_of("sh", {"-c", R"(exec "$0" events > "$1")", tavro_e2e::kApp, log.string()})));
    if (!listener) throw std::runtime_error(listener.error());
    std::this_thread::sleep_for(700ms);  // let the client subscribe
    app_->cli({"invoke", "send_command", R"({"text":"what is wrong with the chart on my screen"})"}, 30s);
    std::optional<core::Json> board;
    std::string seen;
    eventually([&] {
      std::ifstream in(log);
      seen.assign(std::istreambuf_iterator<char>(in), {});
      std::istringstream lines(seen);
      for (std::string line; std::getline(lines, line);) {
        auto event = core::parse_json(line);
        if (event && event->value("event", "") == "tavro-storyboard-ready") board = (*event)["payload"];
      }
      return board.has_value();
    }, 60s);
    (*listener)->kill_and_wait();
    if (!board) ADD_FAILURE() << "no storyboard announced; events:\n" << seen << app_->log();
    return board.value_or(core::Json::object());
  }

  // Waits until the panel shows `title` and `hint` with both buttons enabled; returns its buttons.
  std::pair<std::optional<Element>, std::optional<Element>> panel(const std::string& title, const std::string& hint,
                                                                  const std::string& primary,
                                                                  const std::string& secondary) const {
    std::optional<Element> first, second;
    std::vector<Element> seen;
    // The bubble springs in from a smaller size and lower, and a spring rests for a moment at each
    // turn: the panel counts once its first button has kept its place for a while.
    std::optional<tavro_e2e::Geometry> before;
    auto still_since = std::chrono::steady_clock::now();
    const bool shown = eventually([&] {
      seen = tavro_e2e::read_accessible(app_->process().pid());
      bool has_title = false, has_hint = false;
      first.reset();
      second.reset();
      for (const auto& e : seen) {
        if (!e.is("showing")) continue;
        has_title |= e.role == "paragraph" && e.says(title);
        has_hint |= e.role == "paragraph" && e.says(hint);
        if (e.role == "push button" && e.is("enabled") && e.says(primary)) first = e;
        if (e.role == "push button" && e.is("enabled") && e.says(secondary)) second = e;
      }
      if (!(has_title && has_hint && first && second)) return false;
      const tavro_e2e::Geometry now = first->box;
      const bool same = before && before->x == now.x && before->y == now.y && before->width == now.width &&
                        before->height == now.height;
      if (!same) still_since = std::chrono::steady_clock::now();
      before = now;
      return same && std::chrono::steady_clock::now() - still_since >= 800ms;
    });
    if (!shown) {
      ADD_FAILURE() << "no panel \"" << title << "\" / \"" << hint << "\" / [" << primary << "] [" << secondary
                    << "]; the app shows:" << tavro_e2e::describe(seen);
    }
    return {first, second};
  }

  // Clicks a button as a person would: the pointer rests on it first, as the overlay takes the
  // pointer only over its bubble and decides that on the GTK main thread, which a loaded machine
  // can hold up for a while.
  static void press(const std::optional<Element>& button) {
    ASSERT_TRUE(button);
    const tavro_e2e::Point at = button->middle();
    tool({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
    std::this_thread::sleep_for(1200ms);
    tool({"xdotool", "click", "1"});
  }

  void screenshot(const std::string& name) const {
    const char* dir = std::getenv("TAVRO_E2E_SCREENSHOTS");
    if (dir != nullptr) tool({"import", "-window", "root", (fs::path(dir) / name).string()});
  }

  static std::string clipboard(std::vector<std::string> target = {}) {
    std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target.front()});
    return tool(argv);
  }

  // The clipboard's targets besides what every X selection owner answers.
  static std::vector<std::string> data_targets() {
    std::istringstream listed(clipboard({"TARGETS"}));
    std::vector<std::string> out;
    for (std::string target; std::getline(listed, target);) {
      if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE" && target != "SAVE_TARGETS") {
        out.push_back(target);
      }
    }
    return out;
  }

  // A real clipboard manager, which keeps the clipboard when its owner quits. Diodon keeps
  // pictures once asked to; xfce4-clipman (the one that takes CLIPBOARD_MANAGER) restores only
  // clipboards of two or more targets, and ours holds one. Ready once it keeps a probe text.
  std::shared_ptr<platform::ChildProcess> start_clipboard_manager() const {
    const fs::path config = home_ / "manager-config";
    fs::create_directories(config / "glib-2.0/settings");
    std::ofstream(config / "glib-2.0/settings/keyfile") << "[net/launchpad/diodon/clipboard]\nadd-images=true\n";
    platform::ProcessSpec diodon = tavro_e2e::command_of("diodon", {});
    diodon.env = {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", config.string()}, {"GSETTINGS_BACKEND", "keyfile"}};
    auto manager = platform::spawn(diodon);
    if (!manager) throw std::runtime_error(manager.error());
    const bool keeps = eventually([&] {
      platform::ProcessSpec owner = tavro_e2e::command_of("xclip", {"-quiet", "-selection", "clipboard", "-i"});
      owner.input = "probe";
      auto probe = platform::spawn(owner);
      if (!probe) return false;
      std::this_thread::sleep_for(500ms);  // the manager takes its copy on the owner change
      (*probe)->kill_and_wait();
      return eventually([] { return clipboard() == "probe"; }, 2s);
    }, 30s);
    if (!keeps) throw std::runtime_error("the clipboard manager did not keep a text whose owner quit");
    return *manager;
  }

  fs::path home_;
  tavro_test::LoopbackServer server_;
  std::atomic<int> uploads_{0};
  std::atomic<bool> refuse_{false};
  mutable int requests_ = 0;
  std::unique_ptr<RunningApp> app_;
  std::string window_;
};

TEST_F(StoryboardPanel, CopyLinkCopyImageAndRetryUploadFromThePanel) {
  const std::string index_url = kLinkBase + "storyboard.txt";
  core::Json board = storyboard_of_a_request();
  EXPECT_EQ(board.value("link", ""), index_url);
  EXPECT_EQ(board.value("hosted", false), true);

  // The panel copies the picture as soon as it shows; then both buttons are free.
  auto [image, link] = panel("Image copied", "Press Ctrl+V to paste text + screenshots.", "Copy image again", "Copy link");
  screenshot("storyboard-panel-ready.png");
  ASSERT_NO_FATAL_FAILURE(press(link));
  std::tie(image, link) =
      panel("Link copied", "Press Ctrl+V to share. Anyone with the link can view it.", "Copy image", "Copy link again");
  EXPECT_EQ(clipboard(), index_url);
  screenshot("storyboard-panel-link-copied.png");

  ASSERT_NO_FATAL_FAILURE(press(image));
  std::tie(image, link) = panel("Image copied", "Press Ctrl+V to paste text + screenshots.", "Copy image again", "Copy link");
  EXPECT_THAT(data_targets(), testing::ElementsAre("image/png"));
  EXPECT_EQ(clipboard({"image/png"}).substr(0, 8), "\x89PNG\r\n\x1a\n");

  // A second request whose upload the service refuses: once the picture is copied, the hint
  // says why there is no link, and the panel offers the retry.
  refuse_ = true;
  board = storyboard_of_a_request();
  EXPECT_EQ(board.value("hosted", true), false);
  const int refused_uploads = uploads_;
  auto [again, retry] = panel("Image copied", "Couldn't upload the storyboard. Retry upload, or use Copy image.",
                              "Copy image again", "Retry upload");
  screenshot("storyboard-panel-upload-failed.png");
  refuse_ = false;
  ASSERT_NO_FATAL_FAILURE(press(retry));
  std::tie(again, link) =
      panel("Link copied", "Press Ctrl+V to share. Anyone with the link can view it.", "Copy image", "Copy link again");
  EXPECT_EQ(uploads_, refused_uploads + 1);
  EXPECT_EQ(clipboard(), index_url);
  screenshot("storyboard-panel-retried.png");
}

TEST_F(StoryboardPanel, TheCopiedPictureStaysOnTheClipboardAfterTheAppQuitsWhereAClipboardManagerRuns) {
  auto manager = start_clipboard_manager();
  storyboard_of_a_request();
  panel("Image copied", "Press Ctrl+V to paste text + screenshots.", "Copy image again", "Copy link");
  const std::string copied = clipboard({"image/png"});
  ASSERT_EQ(copied.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // SIGTERM ends the app through the tray's Quit path.
  ASSERT_TRUE(app_->process().send_signal(SIGTERM));
  ASSERT_TRUE(app_->process().wait_for(20s)) << "the app did not quit";
  std::string kept;
  EXPECT_TRUE(eventually([&] {
    kept = clipboard({"image/png"});
    return kept.size() > 24;
  }, 10s)) << "the picture went with the app";
  // The manager keeps a picture, not our bytes: it may encode it anew, at the same size (the
  // width and height in the PNG header).
  ASSERT_EQ(kept.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(kept.substr(16, 8), copied.substr(16, 8));
}

}  // namespace
