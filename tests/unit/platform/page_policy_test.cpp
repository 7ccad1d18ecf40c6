/*
 * Checks the web view's page policy. is_own_page accepts only the tavro scheme with host localhost
 * and nothing else in the authority, and opens_in_browser accepts only http and https addresses.
 * accepts_message lets the bridge answer only a message that comes from an own page and carries
 * this launch's key as a string.
 */
#include <gtest/gtest.h>

#include "platform/linux/page_policy.h"

namespace {

using platform::page_policy::accepts_message;
using platform::page_policy::is_own_page;
using platform::page_policy::opens_in_browser;

// Each URI is checked against both predicates, and no case is true for both. Matching uses the
// parsed scheme and host, so our URI appearing in the path of an http address is a browser page,
// and a user part, a port or a longer host each disqualify an own page.
TEST(PagePolicy, OnlyOurEmbeddedPagesAreOwnAndOnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool own;
    bool browser;
  };
  const Case cases[] = {
      {"tavro://localhost/index.html", true, false},
      {"tavro://localhost/", true, false},
      {"tavro://localhost/index.html?view=settings#top", true, false},
      {"TAVRO://localhost/index.html", true, false},  // schemes are case-insensitive
      // Look-alikes: another host, credentials or a port in front of our host, our scheme as a path.
      {"tavro://evil.example/index.html", false, false},
      {"tavro://evil@localhost/index.html", false, false},
      {"tavro://localhost:80/index.html", false, false},
      {"tavro://localhost.evil.example/", false, false},
      {"tavrox://localhost/index.html", false, false},
      {"http://localhost/tavro://localhost/index.html", false, true},
      {"https://example.com/tavro://localhost/", false, true},
      {"http://127.0.0.1:8080/page", false, true},
      // Documents without a host or outside the web: neither ours nor the browser's business.
      {"about:blank", false, false},
      {"data:text/html,<script>1</script>", false, false},
      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"tavro-lite://open", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_own_page(c.uri), c.own);
    EXPECT_EQ(opens_in_browser(c.uri), c.browser);
  }
}

// The key must be a string field of an object message and equal this launch's key. A missing,
// different or non-string key, a non-object message, or a page other than our own is refused. The
// page is the view's current URI, so after navigation away even the right key is refused.
TEST(PagePolicy, BridgeAnswersOurPageWithThisLaunchsKeyOnly) {
  const std::string key = "6f1c2a9e-0d4b-4e57-9a1e-3c2b8d7f5a10";
  const std::string own = "tavro://localhost/index.html";
  const core::Json keyed = {{"name", "get_state"}, {"args", core::Json::object()}, {"key", key}};
  struct Case {
    const char* what;
    std::string page;
    core::Json message;
    bool accepted;
  };
  const Case cases[] = {
      {"our page, our script", own, keyed, true},
      {"a frame of another site inside our page: no key", own, {{"name", "get_state"}}, false},
      {"a guessed key", own, {{"name", "get_state"}, {"key", "00000000-0000-4000-8000-000000000000"}}, false},
      {"a key that is not a string", own, {{"name", "get_state"}, {"key", 1}}, false},
      {"the view has left our page", "http://127.0.0.1:8080/", keyed, false},
      {"no page at all", "", keyed, false},
      {"not an object", own, core::Json::array({key}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(accepts_message(c.page, c.message, key), c.accepted);
  }
  // A launch without a key answers nobody, even a message with an empty one.
  EXPECT_FALSE(accepts_message(own, {{"name", "get_state"}, {"key", ""}}, ""));
}

}  // namespace
