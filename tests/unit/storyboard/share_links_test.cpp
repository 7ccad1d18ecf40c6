// What the share service may answer: the links must name the storyboard just sent, on the
// public host, and nothing else.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storyboard/cloud/share_links.h"

namespace {

// kHost is the public host the validator is told to expect, and kBase is a link prefix that
// validate_links accepts on it: https, that host, then the path parts shared and v1 and a UUID,
// with the file name still to follow.
constexpr const char* kHost = "files.share.test";
const std::string kBase = "https://files.share.test/shared/v1/5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d/";

share::HostedLinks good(std::size_t shots) {
  share::HostedLinks links{kBase + "storyboard.txt", {}, kBase + "storyboard.pdf"};
  for (std::size_t i = 0; i < shots; ++i) links.image_urls.push_back(fmt::format("{}shot-{}.jpg", kBase, i));
  return links;
}

// Zero shots with an empty image list is accepted too, and the host is compared without regard to
// case, so FILES.share.test matches kHost while the rest of each link stays as in kBase.
TEST(ShareLinks, AcceptsTheLinksOfTheStoryboardSent) {
  EXPECT_TRUE(cloud::validate_links(good(3), 3, kHost));
  EXPECT_TRUE(cloud::validate_links(good(0), 0, kHost));
  auto upper_host = good(1);
  upper_host.index_url = "https://FILES.share.test/shared/v1/5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d/storyboard.txt";
  upper_host.pdf_url = "https://FILES.share.test/shared/v1/5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d/storyboard.pdf";
  upper_host.image_urls = {"https://FILES.share.test/shared/v1/5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d/shot-0.jpg"};
  EXPECT_TRUE(cloud::validate_links(upper_host, 1, kHost));
}

TEST(ShareLinks, RefusesEveryOtherAnswer) {
  // Each case starts from good(2) and applies one change; sent defaults to 2, so only the last
  // case alters the count passed in, leaving the answer itself untouched.
  struct Case {
    const char* what;
    std::function<void(share::HostedLinks&)> change;
    std::size_t sent = 2;
  };
  const std::string uuid = "5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5d";
  // Replaces only the index link, so these cases exercise URL parsing on one field while the PDF
  // and image links stay valid.
  auto index_only = [](std::string url) { return [url](share::HostedLinks& l) { l.index_url = url; }; };
  const std::vector<Case> cases = {
      {"http scheme", index_only("http://files.share.test/shared/v1/" + uuid + "/storyboard.txt")},
      {"other host", index_only("https://evil.test/shared/v1/" + uuid + "/storyboard.txt")},
      {"host as user name", index_only("https://files.share.test@evil.test/shared/v1/" + uuid + "/storyboard.txt")},
      {"user name", index_only("https://me@files.share.test/shared/v1/" + uuid + "/storyboard.txt")},
      {"password", index_only("https://me:pw@files.share.test/shared/v1/" + uuid + "/storyboard.txt")},
      {"query", index_only(kBase + "storyboard.txt?x=1")},
      {"empty query", index_only(kBase + "storyboard.txt?")},
      {"fragment", index_only(kBase + "storyboard.txt#top")},
      {"too few path parts", index_only("https://files.share.test/v1/" + uuid + "/storyboard.txt")},
      {"too many path parts", index_only("https://files.share.test/shared/v1/x/" + uuid + "/storyboard.txt")},
      {"wrong first part", index_only("https://files.share.test/public/v1/" + uuid + "/storyboard.txt")},
      {"wrong version part", index_only("https://files.share.test/shared/v2/" + uuid + "/storyboard.txt")},
      {"bad UUID", index_only("https://files.share.test/shared/v1/5b7e2c4a-1d3f-4a6b-9c8d-0e1f2a3b4c5z/storyboard.txt")},
      {"wrong file name", index_only(kBase + "index.html")},
      {"not a URL", index_only("storyboard.txt")},
      {"pdf missing", [](share::HostedLinks& l) { l.pdf_url.reset(); }},
      {"pdf elsewhere", [](share::HostedLinks& l) { l.pdf_url = "https://evil.test/storyboard.pdf"; }},
      {"pdf renamed", [](share::HostedLinks& l) { l.pdf_url = kBase + "board.pdf"; }},
      {"one image short", [](share::HostedLinks& l) { l.image_urls.pop_back(); }},
      {"one image too many", [](share::HostedLinks& l) { l.image_urls.push_back(kBase + "shot-2.jpg"); }},
      {"images swapped", [](share::HostedLinks& l) { std::swap(l.image_urls[0], l.image_urls[1]); }},
      {"image elsewhere", [](share::HostedLinks& l) { l.image_urls[1] = "https://evil.test/shot-1.jpg"; }},
      {"fewer sent than returned", [](share::HostedLinks&) {}, 1},
  };
  for (const auto& c : cases) {
    auto links = good(2);
    c.change(links);
    EXPECT_FALSE(cloud::validate_links(links, c.sent, kHost)) << c.what;
  }
  // With an empty expected host, even an answer good(2) would otherwise pass is refused.
  EXPECT_FALSE(cloud::validate_links(good(2), 2, "")) << "no public host configured";
}

// Statuses 429 and 413 get their own messages, and every other status shown, a redirect and server
// errors alike, gets the generic retry message; each message names Copy image.
TEST(ShareLinks, UploadErrorsSteerToTheLocalCopy) {
  EXPECT_EQ(cloud::upload_error(429), "Sharing is temporarily at its beta limit. Try later, or use Copy image.");
  EXPECT_EQ(cloud::upload_error(413), "This storyboard is too large to host. Copy image is still available.");
  for (long status : {302L, 400L, 500L, 503L}) {
    EXPECT_EQ(cloud::upload_error(status), "Couldn't upload the storyboard. Retry upload, or use Copy image.") << status;
  }
}

}  // namespace
