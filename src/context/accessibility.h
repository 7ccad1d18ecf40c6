#pragma once
// What the user is working in: the frontmost application, its window, document, selection and
// focused control, kept current by an observer thread and read on demand.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace context::accessibility {

struct ContextSnapshot {
  std::optional<std::string> active_app;
  std::optional<std::string> active_app_bundle;
  std::optional<std::string> window_title;
  std::optional<std::string> selected_text;
  std::optional<std::string> focused_element;
  std::optional<std::string> document_url;
  std::optional<std::pair<std::int64_t, std::int64_t>> cursor_position;  // never filled here
  std::chrono::system_clock::time_point timestamp{};

  [[nodiscard]] static ContextSnapshot empty_now();
  [[nodiscard]] static ContextSnapshot empty_at_epoch();
};

// The JSON object with the keys in their fixed order ("active_app" … "timestamp").
[[nodiscard]] core::Json to_json(const ContextSnapshot& snapshot);

[[nodiscard]] ContextSnapshot gather_snapshot();
// The application the user works in, even while our own window is frontmost.
[[nodiscard]] ContextSnapshot gather_storyboard_snapshot();

using Gatherer = ContextSnapshot (*)();
// Runs one of the two gatherers above; an internal failure becomes an error naming it.
[[nodiscard]] core::Result<ContextSnapshot> safe_snapshot(Gatherer gatherer);

// The shared current snapshot plus the observer that keeps it current.
class ContextLayer {
 public:
  ContextLayer();
  ~ContextLayer();
  ContextLayer(ContextLayer&&) noexcept;
  ContextLayer& operator=(ContextLayer&&) noexcept;

  // A copy of the current snapshot.
  [[nodiscard]] ContextSnapshot snapshot() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace context::accessibility
