#include <gtest/gtest.h>

#include "platform/linux/page_policy.h"

namespace {

using platform::page_policy::is_own_page;
using platform::page_policy::opens_in_browser;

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

}  // namespace
