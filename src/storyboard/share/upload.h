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
// The service answers with a few links; anything longer is refused unread.
inline constexpr std::size_t kAnswerLimitBytes = 1024 * 1024;

// What an upload answers when the configured share service may not be used.
inline constexpr std::string_view kSharingUnavailable =
    "Sharing is unavailable: the share service address is not secure (https). Copy image is still available.";

// The request body of a stored bundle, keys in order: pdf_base64, recent_activity, scenes,
// system_context, transcript, version. Its files are read from the storyboard's own folder
// (bundle_dir of `id`), never from a folder the bundle names. Fails with the user's message when
// a file of the bundle is missing.
[[nodiscard]] core::Result<std::string> upload_request_body(std::string_view id, const StoryboardBundle& bundle);

struct UploadTarget {
  std::string base_url;     // requests go to {base}/v1/storyboards; https, or http to a loopback host
  std::string public_host;  // host the returned links must point at
};

// Blocking. The storyboard is found by its ID alone: a malformed ID is refused ("Invalid
// storyboard ID.") and the bundle is read from its folder. Saved links are answered at once,
// without contacting the service.
[[nodiscard]] core::Result<HostedLinks> upload_bundle_now(std::string_view id, const UploadTarget& target);

// On the runtime's blocking pool, against the configured share service.
[[nodiscard]] boost::asio::awaitable<core::Result<HostedLinks>> upload_bundle(core::Runtime& runtime, std::string id);

}  // namespace share
