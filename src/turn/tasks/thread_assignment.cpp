/*
 * Decides the conversation thread id for each new request and records it in ThreadState. A request
 * with no recorded thread always gets a new id. A later one keeps the current id if it comes
 * within kThreadIdleLimit of the previous assignment or refers back; otherwise a new id starts.
 * Every call resets the assignment time, so idle time is measured from the previous request, not
 * from the thread's start.
 */
#include "turn/tasks/thread_assignment.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/uuid.h"
#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace task_queue {
namespace {

constexpr std::array<std::string_view, 12> kBackReferences = {
    "it", "too", "that", "this", "them", "they", "also", "those", "these", "again", "instead", "actually",
};

// Each word must equal a listed word exactly, while "as well" is matched anywhere in the
// lowercased text.
bool refers_back(std::string_view text) {
  const std::string lower = text::lowercase(text);
  if (lower.find("as well") != std::string::npos) return true;
  return std::ranges::any_of(dispatch::alphanumeric_words(lower), [](std::string_view word) {
    return std::ranges::find(kBackReferences, word) != kBackReferences.end();
  });
}

// "91s", "89.5s", "250ms": short enough for a log line, exact enough to compare with the limit.
std::string format_duration(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  // 89500 ms gives "89.500", then "89.5s" once the zeros are trimmed; 91000 ms gives "91.000",
  // then "91.", then "91s".
  std::string out = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + "s";
}

}  // namespace

std::string assign_thread(ThreadState& state, std::string_view text, std::chrono::steady_clock::time_point now) {
  std::string id;
  if (state.current_id && state.last_assignment) {
    const bool referential = refers_back(text);
    // A clock that went backwards (never the steady one) counts as no idle time at all.
    const auto idle = std::max(now - *state.last_assignment, std::chrono::steady_clock::duration::zero());
    auto& log = core::log::logger(core::log::target::app);
    // Idle time of exactly 90 s still continues the thread, because the comparison is inclusive.
    if (referential || idle <= kThreadIdleLimit) {
      id = *state.current_id;
      log.debug("thread: continue ({}) \u2014 idle {}, referential={}", text::char_prefix(id, 8), format_duration(idle),
                referential);
    } else {
      id = core::new_uuid_v4();
      log.info("thread: new ({}) \u2014 idle {} > {}, no back-reference", text::char_prefix(id, 8),
               format_duration(idle), format_duration(kThreadIdleLimit));
    }
  } else {
    id = core::new_uuid_v4();
  }
  // The thread is recorded even when it continues, so each request restarts the idle window.
  state.current_id = id;
  state.last_assignment = now;
  return id;
}

}  // namespace task_queue
