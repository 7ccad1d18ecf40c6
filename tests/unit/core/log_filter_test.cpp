/*
 * Checks parse_filter, which turns a comma-separated list of target=level directives into a filter
 * whose level_for gives the level of any logging target, and which lists a warning for each
 * directive it skips. The last test drives core::log::init through the TAVRO_LOG environment
 * variable, which init rewrites to a default when it is unset or not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "core/log.h"

using core::log::parse_filter;
using spdlog::level::level_enum;

// The longest matching directive wins whatever the order: with
// tavro_lib=warn,tavro_lib::audio=debug, tavro_lib::audio::mic gets debug and tavro_lib::dispatch
// falls back to warn. With no match the level is off unless a bare level sets a default.
// Surrounding spaces and case are ignored, and "warning" is read as warn.
TEST(LogFilter, LevelForTargetFollowsTheMostSpecificDirective) {
  struct Case {
    const char* filter;
    const char* target;
    level_enum expected;
  };
  const Case cases[] = {
      {"tavro_lib=info", "tavro_lib", level_enum::info},
      {"tavro_lib=info", "tavro_lib::audio", level_enum::info},
      {"tavro_lib=info", "other", level_enum::off},
      // A longer target wins, whatever the order of directives.
      {"tavro_lib::audio=debug,tavro_lib=warn", "tavro_lib::audio", level_enum::debug},
      {"tavro_lib=warn,tavro_lib::audio=debug", "tavro_lib::audio::mic", level_enum::debug},
      {"tavro_lib=warn,tavro_lib::audio=debug", "tavro_lib::dispatch", level_enum::warn},
      // A target prefix must end at a path separator.
      {"tavro_lib=warn", "tavro_library", level_enum::off},
      // Bare level = default for every target; bare name = that target at every level.
      {"error,tavro_lib=debug", "somewhere", level_enum::err},
      {"tavro_lib", "tavro_lib::audio", level_enum::trace},
      {"warning", "tavro_lib", level_enum::warn},
      {" tavro_lib = DEBUG ", "tavro_lib", level_enum::debug},
      {"tavro_lib=off", "tavro_lib", level_enum::off},
      {"", "tavro_lib", level_enum::off},
  };
  for (const auto& c : cases) {
    auto parsed = parse_filter(c.filter);
    EXPECT_EQ(parsed.filter.level_for(c.target), c.expected) << "filter '" << c.filter << "' target " << c.target;
  }
}

// Of the three directives, the unknown level and the empty target each add a warning and are
// dropped, while the valid one still applies. With tavro_lib=loud dropped, tavro_lib has no
// directive, hence off.
TEST(LogFilter, InvalidDirectivesAreReportedAndSkipped) {
  auto parsed = parse_filter("tavro_lib=loud,=info,tavro_lib::audio=debug");
  EXPECT_EQ(parsed.warnings.size(), 2u);
  EXPECT_EQ(parsed.filter.level_for("tavro_lib::audio"), level_enum::debug);
  EXPECT_EQ(parsed.filter.level_for("tavro_lib"), level_enum::off);
}

// init reads and may rewrite the real process environment, so the test unsets TAVRO_LOG at the
// end. A valid value is kept as is and applied to loggers obtained through core::log::logger.
TEST(LogFilter, InitDefaultsTheVariableWhenUnsetOrNotUtf8) {
  ::unsetenv("TAVRO_LOG");
  core::log::init();
  EXPECT_STREQ(std::getenv("TAVRO_LOG"), "tavro_lib=info");

  ::setenv("TAVRO_LOG", "tavro_lib=\xff\xfe", 1);
  core::log::init();
  EXPECT_STREQ(std::getenv("TAVRO_LOG"), "tavro_lib=info");

  ::setenv("TAVRO_LOG", "tavro_lib=debug", 1);
  core::log::init();
  EXPECT_STREQ(std::getenv("TAVRO_LOG"), "tavro_lib=debug");
  EXPECT_EQ(core::log::logger("tavro_lib::audio").level(), level_enum::debug);
  ::unsetenv("TAVRO_LOG");
}
