#include <gtest/gtest.h>

#include <stdexcept>

#include "context/accessibility/accessibility.h"
#include "context/capture/window_under_cursor.h"

namespace {

using context::accessibility::ContextSnapshot;
using context::screenshot::window_at;
using platform::ListedWindow;

constexpr std::int32_t kOwnPid = 4242;

// Front to back: a tooltip over part of the editor, our own panel, a window without a pid, the
// editor, and a terminal below it all.
std::vector<ListedWindow> desk() {
  return {
      ListedWindow{.window = 1, .pid = 77, .ordinary = false, .bounds = {100, 100, 50, 20}, .title = "tip"},
      ListedWindow{.window = 2, .pid = kOwnPid, .ordinary = true, .bounds = {300, 0, 100, 100}, .title = "Tavro"},
      ListedWindow{.window = 3, .pid = 0, .ordinary = true, .bounds = {500, 0, 100, 100}, .title = "remote"},
      ListedWindow{.window = 4, .pid = 77, .ordinary = true, .bounds = {0, 0, 800, 600}, .title = "notes.txt"},
      ListedWindow{.window = 5, .pid = 88, .ordinary = true, .bounds = {0, 0, 1920, 1080}, .title = ""},
  };
}

TEST(WindowAt, PicksTheFrontmostOrdinaryWindowOfAnotherProcess) {
  struct Case {
    int x, y;
    std::optional<platform::WindowId> expected;
  };
  const Case cases[] = {
      {0, 0, 4},          // left and top edges belong to the window
      {799, 599, 4},      // the last pixel inside
      {800, 10, 5},       // the right edge does not: the window below
      {10, 600, 5},       // nor does the bottom edge
      {110, 110, 4},      // under a tooltip: the tooltip is not a candidate
      {350, 50, 4},       // under our own window
      {550, 50, 4},       // under a window that names no process
      {1919, 1079, 5},
      {1920, 500, std::nullopt},  // off every window
      {-1, 0, std::nullopt},
  };
  const auto windows = desk();
  for (const auto& c : cases) {
    auto found = window_at(windows, c.x, c.y, kOwnPid);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.x << "," << c.y;
    if (found) {
      EXPECT_EQ(found->window, *c.expected) << c.x << "," << c.y;
    }
  }
}

TEST(WindowAt, ReportsPidAndTitleAndNoTitleWhenEmpty) {
  const auto windows = desk();
  auto editor = window_at(windows, 10, 10, kOwnPid);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->pid, 77);
  EXPECT_EQ(editor->title, "notes.txt");
  auto terminal = window_at(windows, 1000, 10, kOwnPid);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->pid, 88);
  EXPECT_FALSE(terminal->title.has_value());
}

ContextSnapshot full_reading() {
  ContextSnapshot s;
  s.active_app = "Text Editor";
  s.active_app_bundle = "org.example.Editor";
  s.window_title = "notes.txt";
  s.selected_text = "chosen words";
  s.focused_element = "text";
  s.document_url = "file:///home/u/notes.txt";
  s.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  return s;
}

TEST(KeepWindowListTitle, KeepsTheReadingOnlyForTheSameWindow) {
  struct Case {
    const char* name;
    std::optional<std::string> reading_title;
    std::optional<std::string> list_title;
    bool kept_whole;
  };
  const Case cases[] = {
      {"same title", "notes.txt", "notes.txt", true},
      {"another window of the app", "todo.txt", "notes.txt", false},
      {"the list names no title", "notes.txt", std::nullopt, false},
      {"the reading names no title", std::nullopt, "notes.txt", false},
      {"neither names one", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ContextSnapshot reading = full_reading();
    reading.window_title = c.reading_title;
    const ContextSnapshot result = context::accessibility::keep_window_list_title(reading, c.list_title);
    if (c.kept_whole) {
      EXPECT_EQ(result, reading) << c.name;
      continue;
    }
    EXPECT_EQ(result.window_title, c.list_title) << c.name;
    EXPECT_FALSE(result.selected_text || result.focused_element || result.document_url) << c.name;
    EXPECT_EQ(result.active_app, reading.active_app) << c.name;
    EXPECT_EQ(result.active_app_bundle, reading.active_app_bundle) << c.name;
    EXPECT_EQ(result.timestamp, reading.timestamp) << c.name;
  }
}

TEST(ContextSnapshotJson, KeysInOrderCursorNullTimestampUtc) {
  const auto json = context::accessibility::to_json(full_reading());
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"active_app", "active_app_bundle", "window_title", "selected_text",
                                            "focused_element", "document_url", "cursor_position", "timestamp"}));
  EXPECT_TRUE(json["cursor_position"].is_null());
  EXPECT_EQ(json["timestamp"], "2027-01-15T08:00:00Z");
  const auto empty = context::accessibility::to_json(ContextSnapshot::empty_at_epoch());
  EXPECT_EQ(empty["timestamp"], "1970-01-01T00:00:00Z");
  EXPECT_TRUE(empty["active_app"].is_null());
  EXPECT_TRUE(empty["cursor_position"].is_null());
}

TEST(SafeSnapshot, TurnsAFailureIntoAnErrorWithItsMessage) {
  auto failed = context::accessibility::safe_snapshot(
      +[]() -> ContextSnapshot { throw std::runtime_error("tree went away"); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("tree went away"), std::string::npos) << failed.error();
  auto unknown = context::accessibility::safe_snapshot(+[]() -> ContextSnapshot { throw 7; });
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown"), std::string::npos) << unknown.error();
}

}  // namespace
