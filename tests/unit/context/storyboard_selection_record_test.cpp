// The review's records in a turn's replay folder: every reply is outside input, and writing or
// copying JSON recurses once per level, so depth is measured without recursion and a record too
// deep to write becomes an error record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/review/storyboard_selection_ask.h"
#include "core/file_io.h"
#include "support/temp_home.h"

namespace sel = context::storyboard_selection;
using core::Json;

namespace {

// `depth` arrays inside each other around one number: [[…[1]…]].
Json nested(std::size_t depth) {
  return Json::parse(std::string(depth, '[') + "1" + std::string(depth, ']'));
}

// Values are built inside the loops: copying a deep value out of a table would itself recurse.
TEST(StoryboardSelectionRecord, NestingIsMeasuredWithoutRecursion) {
  struct Case {
    const char* name;
    std::function<Json()> make;
    std::size_t limit;
    bool deeper;
  };
  const std::vector<Case> cases = {
      {"scalar", [] { return Json(3); }, 0, false},
      {"empty array", [] { return Json::array(); }, 0, true},
      {"empty array at its own depth", [] { return Json::array(); }, 1, false},
      {"object inside an array", [] { return Json::array({Json{{"a", Json::array({1})}}}); }, 2, true},
      {"deep branch after a shallow one", [] { return Json{{"flat", 1}, {"deep", nested(10)}}; }, 10, true},
      {"at the limit", [] { return nested(256); }, 256, false},
      {"one past the limit", [] { return nested(257); }, 256, true},
      {"100,000 levels", [] { return nested(100000); }, 256, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sel::nested_deeper_than(c.make(), c.limit), c.deeper) << c.name;
  }
}

TEST(StoryboardSelectionRecord, TooDeepARecordIsWrittenAsAnError) {
  tavro_test::TempHome home;
  const std::optional<std::filesystem::path> dir = home.path();
  const Json error{{"error", "Record nested deeper than 256 levels was not written"}};
  struct Case {
    const char* name;
    std::function<Json()> make;
    bool written_as_is;
  };
  const std::vector<Case> cases = {
      {"plain", [] { return Json{{"status", 200}, {"body", nested(3)}}; }, true},
      {"at the limit", [] { return nested(256); }, true},
      {"one past the limit", [] { return nested(257); }, false},
      {"100,000 levels", [] { return nested(100000); }, false},
  };
  for (const auto& c : cases) {
    const Json value = c.make();
    sel::write_replay_record(dir, "record.json", value);
    auto text = core::read_file(home.path() / "record.json");
    ASSERT_TRUE(text) << c.name;
    if (c.written_as_is) {
      EXPECT_EQ(*text, core::to_compact(value)) << c.name;
    } else {
      EXPECT_EQ(Json::parse(*text), error) << c.name;
    }
  }
}

}  // namespace
