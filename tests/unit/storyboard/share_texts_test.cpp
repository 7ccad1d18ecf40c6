// The small text rules of a bundle: which IDs may name a folder, how sources are shown, escaping.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/source.h"

namespace {

// bundle_dir accepts the lower-case hyphenated form with a 4 in the version place and, as tested,
// 8 but not c in the variant place, and maps it to data_dir()/storyboards/<id>.
TEST(StoryboardId, OnlyTheCanonicalLowerCaseV4FormNamesAFolder) {
  const std::string good = "3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6b";
  auto dir = share::bundle_dir(good);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, core::paths::data_dir() / "storyboards" / good);

  // Every refused ID yields the same error text, whether it is another UUID spelling, has trailing
  // whitespace, or is a path with .. or a leading slash, so none of these spellings becomes a
  // folder path.
  const char* refused[] = {
      "",
      "3F2B8C1E-9A4D-4E6F-8B2A-1C0D9E8F7A6B",    // upper case
      "{3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6b}",  // braces
      "3f2b8c1e9a4d4e6f8b2a1c0d9e8f7a6b",        // no hyphens
      "urn:uuid:3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6b",
      "3f2b8c1e-9a4d-1e6f-8b2a-1c0d9e8f7a6b",    // version 1
      "3f2b8c1e-9a4d-4e6f-cb2a-1c0d9e8f7a6b",    // not the RFC 4122 variant
      "3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6b ",
      "../3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6",
      "..",
      "../../.ssh",
      "/etc/passwd",
      "3f2b8c1e-9a4d-4e6f-8b2a/../../../../etc",
      "3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6\n",
  };
  for (const char* id : refused) {
    auto refusal = share::bundle_dir(id);
    ASSERT_FALSE(refusal.has_value()) << id;
    EXPECT_EQ(refusal.error(), "Invalid storyboard ID.") << id;
  }
}

TEST(StoryboardSource, DisplayFormByKind) {
  struct Case {
    std::string source;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"file://localhost/Users/a%20b/x.txt", "Local file: /Users/a b/x.txt"},
      {"file:///tmp/%zz", "Local file: /tmp/%zz"},
      {"file:///tmp/50%", "Local file: /tmp/50%"},
      {"file:///tmp/%4", "Local file: /tmp/%4"},
      {"file:///tmp/%e4%B8%ad", "Local file: /tmp/\u4e2d"},
      {"file:///tmp/%ff.txt", "Local file: /tmp/\ufffd.txt"},
      {"file://localhos", "Local file: localhos"},
      {"  https://example.com/a?b=1  ", "Page: https://example.com/a?b=1"},
      {"http://example.com", "Page: http://example.com"},
      {"HTTPS://example.com", "Source: HTTPS://example.com"},
      {"FILE:///tmp/x", "Source: FILE:///tmp/x"},
      {"/home/a%20b/x.txt", "Local file: /home/a%20b/x.txt"},
      {"Terminal", "Source: Terminal"},
  };
  for (const Case& c : cases) EXPECT_EQ(share::format_source(c.source), c.shown) << c.source;
}

// Only <, > and & are escaped, quotes stay as they are, and an existing entity is escaped again,
// so the input is taken as raw text.
TEST(StoryboardSource, HtmlEscapeLeavesQuotes) {
  EXPECT_EQ(share::html_escape("<b>&\"'</b>"), "&lt;b&gt;&amp;\"'&lt;/b&gt;");
  EXPECT_EQ(share::html_escape("&lt;"), "&amp;lt;");
}

}  // namespace
