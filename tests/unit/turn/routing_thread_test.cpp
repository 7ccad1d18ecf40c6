// Which conversation thread a request joins.
#include "turn/tasks/thread_assignment.h"

#include <regex>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kThread = "0d8c5a52-1b7e-4f0e-9a57-6c1f1d0b9e11";

bool is_v4_uuid(const std::string& id) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

// The idle limit is 90 s inclusive: 89 s and 90 s continue, 91 s does not. Past the limit, a
// whole-word back-reference still continues the thread. "it" counts in any case, and also as the
// letter run before the apostrophe in "it's". The phrases in these cases also count, but "item"
// and "aswell" do not.
TEST(AssignThread, ContinuesWhenRecentOrReferringBackOtherwiseStartsANewThread) {
  struct Case {
    std::string text;
    Clock::duration idle;
    bool continues;
  };
  const Case cases[] = {
      {"open the quarterly report", 89s, true},
      {"open the quarterly report", 90s, true},
      {"open the quarterly report", 91s, false},
      {"send it to Bob", 91s, true},
      {"IT needs a ticket", 91s, true},
      {"do the same as well", 10min, true},
      {"and the slides, too!", 91s, true},
      {"file the item under taxes", 91s, false},  // "item" is not "it"
      {"it's done", 91s, true},                   // words are runs of letters and digits
      {"aswell as before", 91s, false},
  };
  const auto start = Clock::now();
  for (const auto& c : cases) {
    // Each case gets its own state holding the same thread id and start instant, so no case sees
    // another's assignment.
    task_queue::ThreadState state{.current_id = kThread, .last_assignment = start};
    const auto now = start + c.idle;
    const std::string id = task_queue::assign_thread(state, c.text, now);
    if (c.continues) {
      EXPECT_EQ(id, kThread) << c.text;
    } else {
      EXPECT_NE(id, kThread) << c.text;
      EXPECT_TRUE(is_v4_uuid(id)) << id;
    }
    // Whether the thread continues or not, the call rewrites the state: the returned id becomes
    // current and the given instant becomes the last assignment.
    EXPECT_EQ(state.current_id, id) << c.text;
    EXPECT_EQ(state.last_assignment, now) << c.text;
  }
}

// An empty state, or an id with no last instant, always produces a fresh version 4 id, whatever
// the text says.
TEST(AssignThread, WithoutACurrentThreadAlwaysStartsOneEvenForABackReference) {
  const auto now = Clock::now();
  task_queue::ThreadState empty;
  const std::string first = task_queue::assign_thread(empty, "do it again", now);
  EXPECT_TRUE(is_v4_uuid(first)) << first;
  EXPECT_EQ(empty.current_id, first);

  // An id without an instant cannot be measured against the limit.
  task_queue::ThreadState no_instant{.current_id = kThread, .last_assignment = std::nullopt};
  const std::string second = task_queue::assign_thread(no_instant, "do it again", now);
  EXPECT_NE(second, kThread);
  // Each new thread gets a newly generated id, so two fresh assignments never share one here.
  EXPECT_NE(second, first);
  EXPECT_TRUE(is_v4_uuid(second)) << second;
}

// Idle time is counted from the previous assignment, not from when the thread began.
TEST(AssignThread, EachAssignmentRestartsTheIdleClock) {
  const auto start = Clock::now();
  task_queue::ThreadState state;
  const std::string id = task_queue::assign_thread(state, "plan the offsite", start);
  // Three requests 60 s apart stay on one thread although the last is 180 s after the first.
  EXPECT_EQ(task_queue::assign_thread(state, "book a venue", start + 60s), id);
  EXPECT_EQ(task_queue::assign_thread(state, "email the team", start + 120s), id);
  EXPECT_EQ(task_queue::assign_thread(state, "order lunch", start + 180s), id);
  // 272 s is 92 s after the previous assignment at 180 s, which is past the 90 s limit. The text
  // has no back-reference, so a new id replaces the old one.
  EXPECT_NE(task_queue::assign_thread(state, "order lunch", start + 272s), id);
}

}  // namespace
