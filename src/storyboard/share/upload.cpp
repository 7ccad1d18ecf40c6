#include "storyboard/share/upload.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/config.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/url.h"
#include "storyboard/cloud/share_links.h"

namespace share {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

core::Result<core::Json> scene_objects(const StoryboardBundle& bundle) {
  core::Json scenes = core::Json::array();
  for (std::size_t i = 0; i < bundle.image_files.size(); ++i) {
    // The name is checked before it is joined to the folder: bundle.json is read from disk.
    if (bundle.image_files[i] != fmt::format("shot-{}.jpg", i)) return core::fail("Invalid storyboard image filename.");
    auto jpeg = core::read_file(bundle.dir / bundle.image_files[i]);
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

bool usable_base(const std::string& base_url) {
  auto url = core::parse_url(base_url);
  return url && (url->scheme == "https" || url->scheme == "http") && !url->host.empty();
}

}  // namespace

core::Result<std::string> upload_request_body(const StoryboardBundle& bundle) {
  auto scenes = scene_objects(bundle);
  if (!scenes) return core::fail(scenes.error());
  auto pdf = core::read_file(bundle.dir / "storyboard.pdf");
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

core::Result<HostedLinks> upload_bundle_now(std::string_view id, const StoryboardBundle& bundle,
                                            const UploadTarget& target) {
  if (auto saved = load_hosted_links(id)) return std::move(*saved);

  auto body = upload_request_body(bundle);
  if (!body) return core::fail(body.error());
  if (body->size() > kUploadLimitBytes) return core::fail(cloud::upload_error(413));

  std::string base = target.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!usable_base(base)) return core::fail("Couldn't start the upload.");

  core::http::Request request;
  request.method = "POST";
  request.url = base + "/v1/storyboards";
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(*body);
  request.timeout = kUploadTimeout;
  request.follow_redirects = false;
  auto& log = core::log::logger(core::log::target::app);
  auto response = core::http::perform(request);
  if (!response) {
    log.warn("Storyboard upload failed: {}", response.error());
    return core::fail("Couldn't upload. Check your connection, then retry. Your storyboard is saved locally.");
  }
  if (response->status < 200 || response->status > 299) {
    log.warn("Storyboard upload refused with status {}", response->status);
    return core::fail(cloud::upload_error(response->status));
  }
  auto links = parse_hosted_links(response->body);
  if (!links) return core::fail("The upload service returned an invalid response.");
  if (!cloud::validate_links(*links, bundle.image_files.size(), target.public_host)) {
    return core::fail("The upload service returned incomplete storyboard links.");
  }
  if (auto saved = save_hosted_links(bundle.dir, *links); !saved) return core::fail(saved.error());
  return std::move(*links);
}

boost::asio::awaitable<core::Result<HostedLinks>> upload_bundle(core::Runtime& runtime, std::string id,
                                                                StoryboardBundle bundle) {
  const auto& settings = config::current();
  auto work = [id = std::move(id), bundle = std::move(bundle),
               target = UploadTarget{settings.share_base_url, settings.share_public_host}] {
    return upload_bundle_now(id, bundle, target);
  };
  co_return co_await runtime.run_blocking(std::move(work));
}

}  // namespace share
