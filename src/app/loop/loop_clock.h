#pragma once
// The orchestration loop's sense of time. The app runs it on the steady clock; tests move a clock
// by hand, so the two-minute session timer and the three-second error display can be checked
// without waiting for them.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace app {

class LoopClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~LoopClock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  // Resumes the caller, on its own executor, once now() has reached `at`.
  virtual boost::asio::awaitable<void> wait_until(TimePoint at) = 0;
};

[[nodiscard]] std::shared_ptr<LoopClock> steady_loop_clock();

}  // namespace app
