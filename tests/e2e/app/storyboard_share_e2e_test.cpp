// The storyboard panel's commands in the running app: upload to a loopback share service, the
// link and the picture read back from the real X clipboard, and the PDF saved into the download
// folder the desktop names, shown by a stand-in file manager.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/image/jpeg.h"
#include "core/file_io.h"
#include "core/json.h"
#include "running_app.h"
#include "storyboard/share/bundle.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro_e2e::RunningApp;

const std::string kId = "0c9a7d3e-6f1b-4c2d-8e5a-7b6c5d4e3f2a";
constexpr const char* kHost = "files.share.test";

std::vector<uint8_t> striped_jpeg() {
  context::image::Image image;
  image.width = 320;
  image.height = 200;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t shade = (x / 20) % 2 ? 230 : 40;
      image.pixels.insert(image.pixels.end(), {shade, 120, 200, 255});
    }
  }
  return context::image::encode_jpeg(image.view(), 90).value();
}

std::string read_text(const fs::path& path) { return core::read_file(path).value_or(""); }

class StoryboardShareE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-share-e2e-XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(home_ / ".config/tavro");
    std::ofstream(home_ / ".config/tavro/onboarding_complete") << "";
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n";
    {
      tavro_test::ScopedEnv home("HOME", home_.string());
      const std::vector<share::SceneShot> shots = {{"Press \"Save\"", striped_jpeg(), "https://example.com/form"},
                                                   {"Then this one", striped_jpeg(), std::nullopt}};
      auto bundle = share::generate_bundle(kId, "Move the save button next to cancel.", "App: Editor", "", shots);
      ASSERT_TRUE(bundle) << bundle.error();
      dir_ = bundle->dir;
    }

    server_.http.Post("/v1/storyboards", [this](const httplib::Request&, httplib::Response& response) {
      ++uploads_;
      const std::string base = fmt::format("https://{}/shared/v1/{}/", kHost, kId);
      core::Json links;
      links["index_url"] = base + "storyboard.txt";
      links["image_urls"] = {base + "shot-0.jpg", base + "shot-1.jpg"};
      links["pdf_url"] = base + "storyboard.pdf";
      response.set_content(core::to_compact(links), "application/json");
    });
    server_.start();

    file_manager_log_ = home_ / "file-manager.log";
    auto stand_in = tavro_e2e::command_of(
        "sh", {"-c", R"(exec "$0" > "$1")", TAVRO_FILE_MANAGER_STAND_IN, file_manager_log_.string()});
    file_manager_ = *platform::spawn(stand_in);
    for (int i = 0; i < 50 && read_text(file_manager_log_).find("ready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }

    app_ = std::make_unique<RunningApp>(home_, std::vector<std::pair<std::string, std::string>>{
                                                   {"TAVRO_SHARE_BASE_URL", server_.base_url()},
                                                   {"TAVRO_SHARE_PUBLIC_HOST", kHost},
                                                   {"XDG_CONFIG_HOME", (home_ / ".config").string()}});
    ASSERT_TRUE(app_->wait_ready()) << app_->log();
  }
  void TearDown() override {
    app_.reset();
    if (file_manager_) file_manager_->kill_and_wait();
    fs::remove_all(home_);
  }

  platform::ProcessResult invoke(const std::string& name, const std::string& id) {
    return app_->cli({"invoke", name, core::to_compact(core::Json{{"id", id}})}, 30s);
  }
  static std::string clipboard(const std::string& target) {
    return tavro_e2e::tool({"xclip", "-o", "-selection", "clipboard", "-t", target});
  }

  fs::path home_, dir_, file_manager_log_;
  tavro_test::LoopbackServer server_;
  std::atomic<int> uploads_{0};
  std::shared_ptr<platform::ChildProcess> file_manager_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(StoryboardShareE2e, UploadThenCopyTheLinkAndThePicture) {
  auto early = invoke("copy_storyboard_link", kId);
  EXPECT_FALSE(early.status.success());
  EXPECT_EQ(early.stderr_text, "No share link yet. Retry upload first.\n");

  auto uploaded = invoke("retry_storyboard_upload", kId);
  ASSERT_TRUE(uploaded.status.success()) << uploaded.stderr_text;
  auto links = core::parse_json(uploaded.stdout_text).value();
  const std::string index_url = fmt::format("https://{}/shared/v1/{}/storyboard.txt", kHost, kId);
  EXPECT_EQ(links["index_url"], index_url);
  EXPECT_TRUE(fs::exists(dir_ / "hosted-links.json"));
  auto again = invoke("retry_storyboard_upload", kId);
  EXPECT_EQ(again.stdout_text, uploaded.stdout_text);
  EXPECT_EQ(uploads_, 1) << "saved links are reused";

  auto copied = invoke("copy_storyboard_link", kId);
  ASSERT_TRUE(copied.status.success()) << copied.stderr_text;
  EXPECT_EQ(copied.stdout_text, "null\n");
  EXPECT_EQ(clipboard("UTF8_STRING"), index_url);

  auto pictured = invoke("copy_storyboard_image", kId);
  ASSERT_TRUE(pictured.status.success()) << pictured.stderr_text;
  std::istringstream listed(clipboard("TARGETS"));
  std::vector<std::string> data_targets;
  for (std::string target; std::getline(listed, target);) {
    // What every X selection owner answers besides its data.
    if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE" && target != "SAVE_TARGETS") {
      data_targets.push_back(target);
    }
  }
  EXPECT_THAT(data_targets, testing::ElementsAre("image/png"));
  const std::string png = clipboard("image/png");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png, read_text(dir_ / "storyboard-composite.png"));
  EXPECT_THAT(app_->log(), testing::HasSubstr("copy_storyboard_image: clipboard set OK"));

  auto refused = invoke("copy_storyboard_image", "../" + kId);
  EXPECT_EQ(refused.stderr_text, "Invalid storyboard ID.\n");
}

TEST_F(StoryboardShareE2e, DownloadGoesToTheDesktopsDownloadFolder) {
  const fs::path saved = home_ / "Saved files" / fmt::format("tavro-storyboard-{}.pdf", kId.substr(0, 8));
  auto downloaded = invoke("download_storyboard", kId);
  ASSERT_TRUE(downloaded.status.success()) << downloaded.stderr_text;
  EXPECT_EQ(downloaded.stdout_text, core::to_compact(core::Json(saved.string())) + "\n");
  EXPECT_EQ(read_text(saved), read_text(dir_ / "storyboard.pdf"));

  std::string shown;
  for (int i = 0; i < 50 && shown.empty(); ++i) {
    std::istringstream lines(read_text(file_manager_log_));
    for (std::string line; std::getline(lines, line);) {
      if (line != "ready") shown = line;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(shown, "file://" + saved.string().replace(saved.string().find(' '), 1, "%20"));

  ASSERT_TRUE(core::write_file(saved, "an older copy"));
  ASSERT_TRUE(invoke("download_storyboard", kId).status.success());
  EXPECT_EQ(read_text(saved), read_text(dir_ / "storyboard.pdf")) << "a second download replaces the first";

  fs::remove_all(dir_);
  auto gone = invoke("download_storyboard", kId);
  EXPECT_EQ(gone.stderr_text, fmt::format("Storyboard {} not found on disk\n", kId));
}

}  // namespace
