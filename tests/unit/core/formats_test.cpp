// Identifier, time and encoding formats that stored files and peers depend on.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/config.h"
#include "core/json.h"
#include "core/text_utf8.h"
#include "core/time.h"
#include "core/uuid.h"

// 1000 ids must all match the version-4 layout (4 opening the third group; 8, 9, a or b opening
// the fourth; lower-case hex only), and all must differ, which the set size checks.
TEST(Uuid, IsVersion4HyphenatedLowerCaseAndUnique) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = core::new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The fraction is printed only when it is non-zero: three digits for milliseconds and six once
// microseconds are present, so +500ms gives .500 and +1234us gives .001234. The epoch and a leap
// day check the calendar conversion, and UtcSuffix chooses between +00:00 and Z.
TEST(Rfc3339, FormatsUtcWithFractionOnlyAsNeeded) {
  using namespace std::chrono;
  const auto base = sys_days{2026y / December / 15} + 2h + 4min + 5s;
  struct Case {
    core::SystemTime at;
    core::UtcSuffix suffix;
    const char* expected;
  };
  const Case cases[] = {
      {time_point_cast<core::SystemTime::duration>(base), core::UtcSuffix::PlusZero, "2026-12-15T02:04:05+00:00"},
      {time_point_cast<core::SystemTime::duration>(base + 500ms), core::UtcSuffix::PlusZero, "2026-12-15T02:04:05.500+00:00"},
      {time_point_cast<core::SystemTime::duration>(base + 1234us), core::UtcSuffix::PlusZero, "2026-12-15T02:04:05.001234+00:00"},
      {core::SystemTime{}, core::UtcSuffix::Z, "1970-01-01T00:00:00Z"},
      {time_point_cast<core::SystemTime::duration>(sys_days{2024y / February / 29} + 23h + 59min + 59s), core::UtcSuffix::Z,
       "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::rfc3339_utc(c.at, c.suffix), c.expected);
}

// Formatting now and parsing it back must give an exactly equal time point, so formatting may not
// drop any precision that now carries.
TEST(Rfc3339, ParsesOffsetsAndRoundTrips) {
  auto now = std::chrono::system_clock::now();
  auto back = core::parse_rfc3339(core::rfc3339_utc(now));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, now);

  // The offset is subtracted to reach UTC, so 04:04:05.5 at +02:00 becomes 02:04:05.500, and a
  // one-digit fraction is accepted and printed with three digits.
  auto shifted = core::parse_rfc3339("2026-12-15T04:04:05.5+02:00");
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(core::rfc3339_utc(*shifted), "2026-12-15T02:04:05.500+00:00");

  // Rejected inputs: empty text, a date alone, month 13, February 30, no offset, a dot without
  // digits, trailing text, and offsets whose hour exceeds 23 or whose minute exceeds 59.
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-15T02:04:05",
                          "2026-12-15T02:04:05.Z", "2026-12-15T02:04:05Zjunk", "2026-12-15T02:04:05+99:99",
                          "2026-12-15T02:04:05+24:00", "2026-12-15T02:04:05-05:60"}) {
    EXPECT_FALSE(core::parse_rfc3339(bad).has_value()) << bad;
  }
}

// The standard form pads with '=' to a multiple of four characters. The URL-safe form drops the
// padding and uses '-' and '_' where the standard form has '+' and '/', which the last case
// isolates. Round trips are checked only through the standard decoder.
TEST(Base64, StandardPaddedAndUrlSafeForms) {
  struct Case {
    std::string raw;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size());
    EXPECT_EQ(core::base64_encode(bytes), c.standard);
    EXPECT_EQ(core::base64url_encode(bytes), c.url);
    auto decoded = core::base64_decode(c.standard);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.raw);
  }
  // Padding only at the very end and at most two; no whitespace or other characters anywhere.
  for (const char* bad : {"abc", "ab!=", "Zg=a", "=Zg=", "AA==AAAA", "====", "Z===", "Zm 8", " Zm8", "Zm8\n",
                          "Zm9\nZm9v", "Zm8=\r\n\r\n", "Zm-_"}) {
    // Among the rejects, "abc" is not a multiple of four characters, and "Zm-_" uses the URL-safe
    // characters, which the standard decoder refuses.
    EXPECT_FALSE(core::base64_decode(bad).has_value()) << bad;
  }
}

// to_compact writes no spaces and keeps keys in insertion order, zeta before alpha. The invalid
// byte 0xff inside a string is replaced by the bytes shown, so serialisation neither fails nor
// drops it.
TEST(Json, CompactOrderedAndTolerantOfBadUtf8) {
  core::Json j;
  j["zeta"] = 1;
  j["alpha"] = "x";
  j["bad"] = std::string("a\xff");
  EXPECT_EQ(core::to_compact(j), "{\"zeta\":1,\"alpha\":\"x\",\"bad\":\"a\xEF\xBF\xBD\"}");

  // Parsing also keeps document order, so the first key is b. A truncated document fails with an
  // error message that contains "parse error".
  auto parsed = core::parse_json("{\"b\":1,\"a\":2}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->begin().key(), "b");
  auto broken = core::parse_json("{\"b\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos);
}

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// from_env takes a lookup function instead of reading the process environment, so the test
// supplies variables from a map. A set variable replaces its default, while one set to an empty
// string counts as unset and leaves model_url at the default.
TEST(Config, EnvironmentOverridesDefaultsButEmptyValuesDoNot) {
  std::map<std::string, std::string> env = {
      {"TAVRO_AI_BASE_URL", "http://127.0.0.1:9000"},
      {"TAVRO_MODEL_URL", ""},
  };
  auto settings = config::Settings::from_env([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(settings.ai_base_url, "http://127.0.0.1:9000");
  EXPECT_EQ(settings.model_url, config::Settings::defaults().model_url);
  EXPECT_TRUE(settings.model_url.ends_with("/ggml-large-v3-turbo.bin"));
}
