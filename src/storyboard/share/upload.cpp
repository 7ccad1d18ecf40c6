/*
 * Uploads a stored storyboard to the share service and saves the links it answers with.
 * upload_bundle_now checks the ID, returns saved links if there are any, checks the service
 * address, loads the bundle and builds one JSON body with upload_request_body and scene_objects.
 * It then posts the body with send_upload, whose answer is validated before save_hosted_links
 * stores it. upload_bundle runs the same steps on the runtime's blocking pool.
 */
#include "storyboard/share/upload.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/config.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "storyboard/cloud/share_links.h"

namespace share {
namespace {

// The span views the string's bytes without copying, so the string must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes one scene per image file, in order, and each file name must match its index: for index 2,
// only "shot-2.jpg" is accepted. Each image needs a caption, but sources are optional, and a
// source list shorter than the images gives null.
core::Result<core::Json> scene_objects(const std::filesystem::path& dir, const StoryboardBundle& bundle) {
  core::Json scenes = core::Json::array();
  for (std::size_t i = 0; i < bundle.image_files.size(); ++i) {
    // The name is checked before it is joined to the folder: bundle.json is read from disk.
    if (bundle.image_files[i] != fmt::format("shot-{}.jpg", i)) return core::fail("Invalid storyboard image filename.");
    auto jpeg = core::read_file(dir / bundle.image_files[i]);
    if (!jpeg) return core::fail("A storyboard screenshot is missing on disk.");
    if (i >= bundle.scene_captions.size()) return core::fail("Missing screenshot caption.");
    core::Json scene;
    scene["caption"] = bundle.scene_captions[i];
    scene["jpeg_base64"] = core::base64_encode(as_bytes(*jpeg));
    const bool has_source = i < bundle.scene_sources.size() && bundle.scene_sources[i];
    scene["source"] = has_source ? core::Json(*bundle.scene_sources[i]) : core::Json(nullptr);
    scenes.push_back(std::move(scene));
  }
  return scenes;
}

core::Result<HostedLinks> send_upload(std::string body, std::size_t screenshot_count, const UploadTarget& target) {
  std::string base = target.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  core::http::Request request;
  request.method = "POST";
  request.url = base + "/v1/storyboards";
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(body);
  request.timeout = kUploadTimeout;
  request.follow_redirects = false;
  request.max_body_bytes = kAnswerLimitBytes;
  auto& log = core::log::logger(core::log::target::app);
  auto response = core::http::perform(request);
  // Only a transport failure has no usable status; other failures carry the status they got.
  if (!response && response.error().kind == core::http::Failure::Kind::Transport) {
    log.warn("Storyboard upload failed: {}", response.error().message);
    return core::fail("Couldn't upload. Check your connection, then retry. Your storyboard is saved locally.");
  }
  const long status = response ? response->status : response.error().status;
  if (status < 200 || status > 299) {
    log.warn("Storyboard upload refused with status {}", status);
    return core::fail(cloud::upload_error(status));
  }
  // Reached with a 2xx status whose response still failed, so the body cannot be used.
  if (!response) {
    log.warn("Storyboard upload: {}", response.error().message);
    return core::fail("The upload service returned an invalid response.");
  }
  auto links = parse_hosted_links(response->body);
  if (!links) return core::fail("The upload service returned an invalid response.");
  // The links must match the screenshot count and point at the configured public host.
  if (!cloud::validate_links(*links, screenshot_count, target.public_host)) {
    return core::fail("The upload service returned incomplete storyboard links.");
  }
  return std::move(*links);
}

}  // namespace

core::Result<std::string> upload_request_body(std::string_view id, const StoryboardBundle& bundle) {
  auto dir = bundle_dir(id);
  if (!dir) return core::fail(dir.error());
  auto scenes = scene_objects(*dir, bundle);
  if (!scenes) return core::fail(scenes.error());
  auto pdf = core::read_file(*dir / "storyboard.pdf");
  if (!pdf) return core::fail("The storyboard PDF is missing on disk.");
  core::Json body;
  body["pdf_base64"] = core::base64_encode(as_bytes(*pdf));
  pdf->clear();
  body["recent_activity"] = bundle.recent_activity;
  body["scenes"] = std::move(*scenes);
  body["system_context"] = bundle.system_context;
  body["transcript"] = bundle.transcript;
  body["version"] = 1;
  return core::to_compact(body);
}

core::Result<HostedLinks> upload_bundle_now(std::string_view id, const UploadTarget& target) {
  auto dir = bundle_dir(id);
  if (!dir) {
    core::log::logger(core::log::target::app).warn("Storyboard upload refused: malformed storyboard ID");
    return core::fail(dir.error());
  }
  // A saved, usable link ends the call before the service address is even checked. A missing or
  // unusable file falls through to a fresh upload, which replaces it.
  if (auto saved = load_hosted_links(id)) return std::move(*saved);
  if (!config::is_https_or_loopback(target.base_url)) return core::fail(std::string(kSharingUnavailable));

  auto bundle = load_bundle(id);
  if (!bundle) return core::fail(bundle.error());
  auto body = upload_request_body(id, *bundle);
  if (!body) return core::fail(body.error());
  // An oversized body is reported as status 413 without being sent.
  if (body->size() > kUploadLimitBytes) return core::fail(cloud::upload_error(413));

  auto links = send_upload(std::move(*body), bundle->image_files.size(), target);
  if (!links) return links;
  // A failed save fails the call even though the upload went through. With no file saved, the next
  // call uploads again.
  if (auto saved = save_hosted_links(*dir, *links); !saved) return core::fail(saved.error());
  return links;
}

boost::asio::awaitable<core::Result<HostedLinks>> upload_bundle(core::Runtime& runtime, std::string id) {
  const auto& settings = config::current();
  // The target is copied from the settings before the work leaves this thread, so the whole upload
  // uses one service address.
  auto work = [id = std::move(id), target = UploadTarget{settings.share_base_url, settings.share_public_host}] {
    return upload_bundle_now(id, target);
  };
  co_return co_await runtime.run_blocking(std::move(work));
}

}  // namespace share
