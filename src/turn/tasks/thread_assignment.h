#pragma once
// Which conversation thread a new task joins: the current one when the request follows soon
// after the last or refers back to it, otherwise a new one.
#include <chrono>
#include <string>
#include <string_view>

#include "turn/tasks/task_queue.h"

namespace task_queue {

// Requests this close together belong to one conversation, whatever they say.
inline constexpr std::chrono::seconds kThreadIdleLimit{90};

// Returns the thread id and records it, with `now`, as the current thread in `state`.
[[nodiscard]] std::string assign_thread(ThreadState& state, std::string_view text,
                                        std::chrono::steady_clock::time_point now);

}  // namespace task_queue
