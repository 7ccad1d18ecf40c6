// Hosting a storyboard on a loopback share service that speaks the service's protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "context/image/jpeg.h"
#include "core/base64.h"
#include "core/config.h"
#include "core/file_io.h"
#include "core/json.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/bundle_json.h"
#include "storyboard/share/hosted_links.h"
#include "storyboard/share/upload.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The id is lowercase and hyphenated, with a 4 where a UUID keeps its version digit;
// MalformedIdsAreRefusedBeforeAnythingIsRead shows that uppercase, braced, shortened and version 1
// forms of it are refused.
const std::string kId = "5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d";
constexpr const char* kHost = "files.share.test";
// Every link a good answer holds lies under this prefix on kHost, the same host passed to
// upload_bundle_now, so answers whose links point elsewhere are rejected as incomplete.
const std::string kPublic = fmt::format("https://{}/shared/v1/{}/", kHost, kId);

// A 48 × 32 picture of one colour, (shade, 90, 40) at full alpha, so the two shots of the bundle
// differ in their bytes.
std::vector<uint8_t> solid_jpeg(uint8_t shade) {
  context::image::Image image;
  image.width = 48;
  image.height = 32;
  for (int i = 0; i < image.width * image.height; ++i) image.pixels.insert(image.pixels.end(), {shade, 90, 40, 255});
  return context::image::encode_jpeg(image.view(), 90).value();
}

// Builds the reply a working service gives for a storyboard of `shots` screenshots: the index, one
// shot-<i>.jpg link per shot and the PDF link, all under kPublic. With one link for the fixture's
// two shots, the reply counts as incomplete.
std::string good_answer(std::size_t shots) {
  share::HostedLinks links{kPublic + "storyboard.txt", {}, kPublic + "storyboard.pdf"};
  for (std::size_t i = 0; i < shots; ++i) links.image_urls.push_back(fmt::format("{}shot-{}.jpg", kPublic, i));
  auto json = share::to_json(links);
  json["expires_at"] = "2027-01-01T00:00:00Z";  // keys the client does not know are ignored
  return core::to_compact(json);
}

// Each test gets its own home folder, a generated two-shot bundle and a loopback server; tests set
// `status` and `answer` before an upload to script how the service replies.
class ShareUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<share::SceneShot> shots = {
        {"Press \"Save\"", solid_jpeg(200), "https://example.com/form"},
        {"\u4e2d\u6587 caption", solid_jpeg(60), std::nullopt},
    };
    // generate_bundle writes shot-0.jpg, shot-1.jpg and storyboard.pdf into bundle.dir; the tests
    // compare what is sent against these files.
    bundle = share::generate_bundle(kId, "Move the save button.", "App: Editor", "Typed a form", shots).value();
    // Records every request under the lock and replies with the scripted status and body; a 302
    // also points at /v1/elsewhere, so a client that follows redirects would reach the handler
    // below.
    server.http.Post("/v1/storyboards", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      response.status = status;
      if (status == 302) response.set_header("Location", "/v1/elsewhere");
      response.set_content(answer, "application/json");
    });
    // Counts visits, so a test can show that no redirect was followed.
    server.http.Post("/v1/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
      ++followed;
      response.set_content(good_answer(2), "application/json");
    });
    // Both routes are registered before the server starts.
    server.start();
  }

  // Sends the bundle for kId to this server and expects kHost in the returned links.
  core::Result<share::HostedLinks> upload() { return share::upload_bundle_now(kId, {server.base_url(), kHost}); }
  // Stands for a bundle.json changed on disk since generation.
  static void store(const share::StoryboardBundle& changed) {
    // Overwrites bundle.json in the folder derived from kId, so the next upload reads the changed
    // bundle.
    ASSERT_TRUE(core::write_file(share::bundle_dir(kId).value() / "bundle.json", share::bundle_json(changed)));
  }
  // The handler appends from the server's thread, hence the lock.
  std::size_t request_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  // Only a successful upload writes this file into the bundle folder.
  [[nodiscard]] bool hosted_file_exists() const { return fs::exists(bundle.dir / "hosted-links.json"); }

  tavro_test::TempHome home;
  share::StoryboardBundle bundle;
  tavro_test::LoopbackServer server;
  std::mutex mutex;
  std::vector<httplib::Request> requests;
  // These defaults give a good two-shot answer, so an upload succeeds unless a test changes them.
  int status = 200;
  std::string answer = good_answer(2);
  // Atomic because the server's thread increments it while the test reads it.
  std::atomic<int> followed{0};
};

TEST_F(ShareUploadTest, SendsTheBundleOnceAndKeepsTheLinks) {
  auto links = upload();
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ(links->index_url, kPublic + "storyboard.txt");
  ASSERT_EQ(request_count(), 1u);

  const auto& request = requests[0];
  EXPECT_EQ(request.get_header_value("content-type"), "application/json");
  EXPECT_FALSE(request.has_header("Authorization"));
  auto body = core::parse_json(request.body).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pdf_base64", "recent_activity", "scenes", "system_context", "transcript",
                                            "version"}));
  EXPECT_EQ(request.body.find("\"pdf_base64\""), 1u) << "keys are written in order";
  // The decoded PDF has as many bytes as the file on disk.
  EXPECT_EQ(core::base64_decode(body["pdf_base64"].get<std::string>()).value().size(),
            fs::file_size(bundle.dir / "storyboard.pdf"));
  EXPECT_EQ(body["transcript"], bundle.transcript);
  EXPECT_EQ(body["system_context"], bundle.system_context);
  EXPECT_EQ(body["recent_activity"], bundle.recent_activity);
  EXPECT_EQ(body["version"], 1);
  ASSERT_EQ(body["scenes"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& scene = body["scenes"][i];
    std::vector<std::string> scene_keys;
    for (const auto& [key, value] : scene.items()) scene_keys.push_back(key);
    EXPECT_EQ(scene_keys, (std::vector<std::string>{"caption", "jpeg_base64", "source"}));
    EXPECT_EQ(scene["caption"], bundle.scene_captions[i]);
    auto jpeg = core::base64_decode(scene["jpeg_base64"].get<std::string>()).value();
    // Each scene's JPEG goes out byte for byte as stored under its index.
    EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), core::read_file(bundle.dir / fmt::format("shot-{}.jpg", i)).value());
  }
  EXPECT_EQ(body["scenes"][0]["source"], "https://example.com/form");
  // A shot without a source is sent as null, not left out.
  EXPECT_TRUE(body["scenes"][1]["source"].is_null());

  // The saved file is exactly the compact JSON of the returned links, starting with index_url.
  EXPECT_EQ(core::read_file(bundle.dir / "hosted-links.json").value(), core::to_compact(share::to_json(*links)));
  EXPECT_EQ(core::read_file(bundle.dir / "hosted-links.json").value().substr(0, 13), "{\"index_url\":");
  // A second upload returns the saved links without a request.
  auto again = upload();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *links);
  EXPECT_EQ(request_count(), 1u) << "saved links are answered without a second request";
  EXPECT_EQ(share::load_hosted_links(kId).value(), *links);
}

// 413 and 429 each get their own message; 500 and 302 get the general one; a body that is not JSON
// or has the wrong types is invalid; links on another host, without a PDF, or with one image link
// for two shots are incomplete. The 201 case reaches the link check, so a 201 status is not
// refused as a status.
TEST_F(ShareUploadTest, RefusedOrBrokenAnswersLeaveNoLinks) {
  struct Case {
    int status;
    std::string answer;
    std::string message;
  };
  // Only index_url moves to another host; everything else stays a good answer.
  const std::string other_host = [] {
    auto json = core::parse_json(good_answer(2)).value();
    json["index_url"] = fmt::format("https://evil.test/shared/v1/{}/storyboard.txt", kId);
    return core::to_compact(json);
  }();
  const std::string no_pdf = [] {
    auto json = core::parse_json(good_answer(2)).value();
    json.erase("pdf_url");
    return core::to_compact(json);
  }();
  const std::vector<Case> cases = {
      {413, "{}", "This storyboard is too large to host. Copy image is still available."},
      {429, "{}", "Sharing is temporarily at its beta limit. Try later, or use Copy image."},
      {500, good_answer(2), "Couldn't upload the storyboard. Retry upload, or use Copy image."},
      {302, good_answer(2), "Couldn't upload the storyboard. Retry upload, or use Copy image."},
      {200, "<html>oops</html>", "The upload service returned an invalid response."},
      {200, R"({"index_url": 5})", "The upload service returned an invalid response."},
      {200, other_host, "The upload service returned incomplete storyboard links."},
      {200, no_pdf, "The upload service returned incomplete storyboard links."},
      {201, good_answer(1), "The upload service returned incomplete storyboard links."},
  };
  // Failures save no links, so every case sends a fresh request and the total equals the number of
  // cases.
  for (const auto& c : cases) {
    status = c.status;
    answer = c.answer;
    auto links = upload();
    ASSERT_FALSE(links) << c.status << " " << c.answer;
    EXPECT_EQ(links.error(), c.message) << c.status << " " << c.answer;
    EXPECT_FALSE(hosted_file_exists()) << c.message;
  }
  EXPECT_EQ(followed, 0) << "redirects are not followed";
  EXPECT_EQ(request_count(), cases.size());
}

// With nothing listening the request fails to connect, and no links are saved.
TEST_F(ShareUploadTest, NoServiceMeansTryAgainLater) {
  server.stop();
  auto links = upload();
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error(), "Couldn't upload. Check your connection, then retry. Your storyboard is saved locally.");
  EXPECT_FALSE(hosted_file_exists());
}

// Each case changes a copy of the bundle, stores it as bundle.json and expects the upload to fail
// before any request is sent.
TEST_F(ShareUploadTest, BundleProblemsAreFoundBeforeAnythingIsSent) {
  struct Case {
    std::function<void(share::StoryboardBundle&)> change;
    std::string message;
  };
  // Giving index 0 the name shot-1.jpg is refused, so a name must match its position, not merely
  // look like a shot name.
  const std::vector<Case> cases = {
      {[](auto& b) { b.image_files[0] = "shot-1.jpg"; }, "Invalid storyboard image filename."},
      {[](auto& b) { b.image_files[1] = "../shot-1.jpg"; }, "Invalid storyboard image filename."},
      {[](auto& b) { b.scene_captions.pop_back(); }, "Missing screenshot caption."},
      {[](auto& b) { fs::rename(b.dir / "shot-0.jpg", b.dir / "moved.jpg"); }, "A storyboard screenshot is missing on disk."},
      {[](auto& b) { fs::rename(b.dir / "storyboard.pdf", b.dir / "moved.pdf"); }, "The storyboard PDF is missing on disk."},
  };
  for (const auto& c : cases) {
    auto changed = bundle;
    c.change(changed);
    store(changed);
    auto links = upload();
    ASSERT_FALSE(links) << c.message;
    EXPECT_EQ(links.error(), c.message);
    // Renamed files are put back so that the next case starts from an intact folder.
    if (fs::exists(bundle.dir / "moved.jpg")) fs::rename(bundle.dir / "moved.jpg", bundle.dir / "shot-0.jpg");
    if (fs::exists(bundle.dir / "moved.pdf")) fs::rename(bundle.dir / "moved.pdf", bundle.dir / "storyboard.pdf");
  }
  EXPECT_EQ(request_count(), 0u);
}

// The limit is inclusive: a body one byte over it is refused locally, and at the limit it is sent.
TEST_F(ShareUploadTest, TheSizeLimitIsCheckedBeforeSending) {
  // Grow the second screenshot to just under the limit, then fill up to the byte with caption text.
  const auto body_size = [this] { return share::upload_request_body(kId, bundle).value().size(); };
  // Base64 length of the current shot: for 1000 bytes, (1000 + 2) / 3 * 4 = 1336 characters.
  const std::size_t shot_text = (fs::file_size(bundle.dir / "shot-1.jpg") + 2) / 3 * 4;
  // Room for the new shot's text if the body is to end 8 bytes below limit + 1.
  const std::size_t room = share::kUploadLimitBytes + 1 - body_size() + shot_text - 8;
  // room / 4 * 3 bytes encode to room / 4 * 4 characters, at most room and at least room - 3, so
  // the body ends 8 to 11 bytes short of limit + 1.
  ASSERT_TRUE(core::write_file(bundle.dir / "shot-1.jpg", std::string(room / 4 * 3, 'x')));
  // Each 'y' adds one byte to the JSON, so the caption closes the remaining gap exactly.
  bundle.scene_captions[1] += std::string(share::kUploadLimitBytes + 1 - body_size(), 'y');
  ASSERT_EQ(body_size(), share::kUploadLimitBytes + 1);
  store(bundle);

  auto too_large = upload();
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "This storyboard is too large to host. Copy image is still available.");
  EXPECT_EQ(request_count(), 0u);

  bundle.scene_captions[1].pop_back();
  ASSERT_EQ(body_size(), share::kUploadLimitBytes);
  store(bundle);
  auto at_limit = upload();
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(request_count(), 1u);
}

// bundle.json keeps the folder it was written to; a changed one must not send another folder's
// files or leave the links anywhere but in the storyboard's own folder.
TEST_F(ShareUploadTest, TheFolderComesFromTheIdAlone) {
  // The decoy folder holds files with the same names but different contents, so any byte read from
  // it would show in the request.
  const fs::path decoy = home.path() / "decoy";
  fs::create_directories(decoy);
  for (const char* name : {"shot-0.jpg", "shot-1.jpg", "storyboard.pdf"}) {
    ASSERT_TRUE(core::write_file(decoy / name, std::string("decoy ") + name));
  }
  auto moved = bundle;
  moved.dir = decoy;
  store(moved);

  auto links = upload();
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(request_count(), 1u);
  auto body = core::parse_json(requests[0].body).value();
  EXPECT_EQ(core::base64_decode(body["pdf_base64"].get<std::string>()).value().size(),
            fs::file_size(bundle.dir / "storyboard.pdf"));
  auto jpeg = core::base64_decode(body["scenes"][0]["jpeg_base64"].get<std::string>()).value();
  EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), core::read_file(bundle.dir / "shot-0.jpg").value());
  EXPECT_TRUE(hosted_file_exists());
  EXPECT_FALSE(fs::exists(decoy / "hosted-links.json"));
}

TEST_F(ShareUploadTest, MalformedIdsAreRefusedBeforeAnythingIsRead) {
  std::string upper = kId;
  // Only the letters change case; the hyphens and digits stay the same.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ids[] = {"", "../" + kId, kId + "/..", "/etc", upper, "{" + kId + "}", kId.substr(1),
                             // a version 1 UUID: not one the app makes
                             "5b7e2c4a-1d3f-1a6b-9c8d-0e1f2a3b4c5d"};
  for (const std::string& id : ids) {
    auto links = share::upload_bundle_now(id, {server.base_url(), kHost});
    ASSERT_FALSE(links) << id;
    EXPECT_EQ(links.error(), "Invalid storyboard ID.") << id;
  }
  EXPECT_EQ(request_count(), 0u);
  EXPECT_FALSE(hosted_file_exists());
}

// Uploads carry the user's screenshots: plain http only where nothing crosses a network.
TEST_F(ShareUploadTest, OnlyHttpsOrLoopbackAddressesAreUsed) {
  enum class Outcome { Hosted, Attempted, Unavailable };
  struct Case {
    std::string address;
    Outcome outcome;
  };
  // The loopback server's port, so loopback addresses reach it.
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"http://127.0.0.1:" + port, Outcome::Hosted},
      {"http://localhost:" + port + "/", Outcome::Hosted},
      {"http://LocalHost:" + port, Outcome::Hosted},
      // Allowed, and tried: nothing listens on ::1 here, and the server speaks no TLS.
      {"http://[::1]:" + port, Outcome::Attempted},
      {"https://127.0.0.1:" + port, Outcome::Attempted},
      {"http://share.example.test", Outcome::Unavailable},
      {"http://192.168.1.20:" + port, Outcome::Unavailable},
      {"http://127.0.0.1.example.test:" + port, Outcome::Unavailable},
      {"http://localhost@share.example.test:" + port, Outcome::Unavailable},
      {"http://[::ffff:127.0.0.2]:" + port, Outcome::Unavailable},
      {"ftp://127.0.0.1:" + port, Outcome::Unavailable},
      {"127.0.0.1:" + port, Outcome::Unavailable},
      {"", Outcome::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Without removing the saved links, a Hosted case would be answered from the file and send
    // nothing.
    fs::remove(bundle.dir / "hosted-links.json");
    const std::size_t before = request_count();
    auto links = share::upload_bundle_now(kId, {c.address, kHost});
    switch (c.outcome) {
      case Outcome::Hosted:
        EXPECT_TRUE(links) << links.error();
        EXPECT_EQ(request_count(), before + 1);
        break;
      case Outcome::Attempted:
        ASSERT_FALSE(links);
        EXPECT_EQ(links.error(), "Couldn't upload. Check your connection, then retry. Your storyboard is saved locally.");
        break;
      case Outcome::Unavailable:
        ASSERT_FALSE(links);
        EXPECT_EQ(links.error(), share::kSharingUnavailable);
        EXPECT_EQ(request_count(), before);
        break;
    }
  }
}

// The settings are read once per process, so each case runs in a fresh child.
TEST(ShareServiceAddress, ARefusedAddressIsLoggedWhenTheSettingsAreRead) {
  // The threadsafe style runs each child afresh, so its settings are read under the address set
  // there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 1 if the refusal was logged and with 0 if it was not, so the exit code
  // carries the result.
  auto read_settings_with = [](const char* address) {
    ::setenv("TAVRO_SHARE_BASE_URL", address, 1);
    tavro_test::LogCapture log(core::log::target::app);
    (void)config::current();
    const bool logged = log.contains(fmt::format(
        "error Sharing unavailable: the share service address \"{}\" is not https (plain http is allowed only to "
        "127.0.0.1, ::1 or localhost)",
        address));
    std::exit(logged ? 1 : 0);
  };
  // Plain http to a non-loopback host is logged; loopback http and https are not.
  EXPECT_EXIT(read_settings_with("http://share.example.test"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(read_settings_with("http://127.0.0.1:8080"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(read_settings_with("https://share.example.test"), ::testing::ExitedWithCode(0), "");
}

// Cases: no file, a file that is not JSON, an index that is not a URL, plain http, and a URL with
// a user part; the last two count as no public link.
TEST_F(ShareUploadTest, SavedLinksAreCheckedWhenRead) {
  struct Case {
    std::optional<std::string> file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "No share link yet. Retry upload first."},
      {"{not json", "Invalid saved share link."},
      {R"({"index_url":"::","image_urls":[],"pdf_url":null})", "Invalid saved share link."},
      {R"({"index_url":"http://files.share.test/a","image_urls":[],"pdf_url":null})", "No public share link is available."},
      {R"({"index_url":"https://me@files.share.test/a","image_urls":[],"pdf_url":null})", "No public share link is available."},
  };
  for (const auto& c : cases) {
    // Each case starts with no file, so the nullopt case reads a missing file.
    fs::remove(bundle.dir / "hosted-links.json");
    if (c.file) {
      ASSERT_TRUE(core::write_file(bundle.dir / "hosted-links.json", *c.file));
    }
    auto links = share::load_hosted_links(kId);
    ASSERT_FALSE(links) << c.message;
    EXPECT_EQ(links.error(), c.message);
  }
  // The id is refused before any file is looked at.
  EXPECT_EQ(share::load_hosted_links("../" + kId).error(), "Invalid storyboard ID.");
}

}  // namespace
