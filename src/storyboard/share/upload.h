#pragma once
// Hosting a storyboard on the share service: one POST with the PDF and every screenshot, answered
// with the public links, which are then kept beside the bundle.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "core/runtime.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/hosted_links.h"

namespace share {

inline constexpr std::size_t kUploadLimitBytes = 25'165'824;  // serialized request body
inline constexpr std::chrono::seconds kUploadTimeout{90};

// The request body, keys in order: pdf_base64, recent_activity, scenes, system_context,
// transcript, version. Fails with the user's message when a file of the bundle is missing.
[[nodiscard]] core::Result<std::string> upload_request_body(const StoryboardBundle& bundle);

struct UploadTarget {
  std::string base_url;     // requests go to {base}/v1/storyboards
  std::string public_host;  // host the returned links must point at
};

// Blocking. Saved links are answered at once, without contacting the service.
[[nodiscard]] core::Result<HostedLinks> upload_bundle_now(std::string_view id, const StoryboardBundle& bundle,
                                                          const UploadTarget& target);

// On the runtime's blocking pool, against the configured share service.
[[nodiscard]] boost::asio::awaitable<core::Result<HostedLinks>> upload_bundle(core::Runtime& runtime, std::string id,
                                                                             StoryboardBundle bundle);

}  // namespace share
