#include "context/accessibility/accessibility.h"

#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "context/capture/window_under_cursor.h"
#include "core/log.h"
#include "core/time.h"
#include "platform/permissions.h"

namespace context::accessibility {
namespace {

spdlog::logger& log() { return core::log::logger("tavro_lib::context"); }

core::Json optional_text(const std::optional<std::string>& text) {
  return text ? core::Json(*text) : core::Json(nullptr);
}

AppInfo info_of(const platform::AppIdentity& app) {
  return AppInfo{.name = app.name, .bundle = app.id, .pid = app.pid, .window_title = app.window_title};
}

std::string_view gatherer_name(Gatherer gatherer) {
  if (gatherer == &gather_snapshot) return "gather_snapshot";
  if (gatherer == &gather_storyboard_snapshot) return "gather_storyboard_snapshot";
  return "snapshot gatherer";
}

}  // namespace

ContextSnapshot ContextSnapshot::empty_now() {
  ContextSnapshot snapshot;
  snapshot.timestamp = std::chrono::system_clock::now();
  return snapshot;
}

ContextSnapshot ContextSnapshot::empty_at_epoch() { return ContextSnapshot{}; }

core::Json to_json(const ContextSnapshot& snapshot) {
  core::Json out = core::Json::object();
  out["active_app"] = optional_text(snapshot.active_app);
  out["active_app_bundle"] = optional_text(snapshot.active_app_bundle);
  out["window_title"] = optional_text(snapshot.window_title);
  out["selected_text"] = optional_text(snapshot.selected_text);
  out["focused_element"] = optional_text(snapshot.focused_element);
  out["document_url"] = optional_text(snapshot.document_url);
  out["cursor_position"] = snapshot.cursor_position
                               ? core::Json::array({snapshot.cursor_position->first, snapshot.cursor_position->second})
                               : core::Json(nullptr);
  out["timestamp"] = core::rfc3339_utc(snapshot.timestamp, core::UtcSuffix::Z);
  return out;
}

bool has_accessibility_permission() { return platform::desktop_accessibility_on(); }

AppInfo get_frontmost_app_info() {
  auto app = platform::frontmost_app();
  if (!app) return {};
  return info_of(*app);
}

ContextSnapshot gather_app_snapshot(const AppInfo& app) {
  ContextSnapshot snapshot;
  snapshot.active_app = app.name;
  snapshot.active_app_bundle = app.bundle;
  if (app.pid > 0) {
    // Without the accessibility bus the window manager's details still describe the app; the
    // reader has logged (once) why the rest is missing.
    if (auto reading = platform::read_accessible(app.pid, app.window_title)) {
      snapshot.window_title = reading->window_title;
      snapshot.selected_text = reading->selected_text;
      snapshot.focused_element = reading->focused_element;
      snapshot.document_url = reading->document_url;
    }
  }
  if (!snapshot.window_title) snapshot.window_title = app.window_title;
  snapshot.timestamp = std::chrono::system_clock::now();
  return snapshot;
}

ContextSnapshot gather_snapshot() { return gather_app_snapshot(get_frontmost_app_info()); }

ContextSnapshot keep_window_list_title(ContextSnapshot snapshot, const std::optional<std::string>& list_title) {
  if (list_title && snapshot.window_title == list_title) return snapshot;
  snapshot.window_title = list_title;
  snapshot.selected_text.reset();
  snapshot.focused_element.reset();
  snapshot.document_url.reset();
  return snapshot;
}

ContextSnapshot gather_storyboard_snapshot() {
  const AppInfo front = get_frontmost_app_info();
  if (front.pid <= 0 || front.pid != static_cast<std::int32_t>(::getpid())) return gather_app_snapshot(front);

  auto window = screenshot::source_window_under_cursor();
  if (!window) return ContextSnapshot::empty_at_epoch();
  auto owner = platform::app_of_window(window->window);
  if (!owner) return ContextSnapshot::empty_at_epoch();
  AppInfo app = info_of(*owner);
  app.pid = window->pid;
  app.window_title = window->title;
  return keep_window_list_title(gather_app_snapshot(app), window->title);
}

core::Result<ContextSnapshot> safe_snapshot(Gatherer gatherer) {
  try {
    return gatherer();
  } catch (const std::exception& e) {
    return core::fail(fmt::format("AX snapshot failed in {}: {}", gatherer_name(gatherer), e.what()));
  } catch (...) {
    return core::fail(fmt::format("AX snapshot failed in {} (unknown failure)", gatherer_name(gatherer)));
  }
}

ContextSnapshot SharedSnapshot::copy() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

void SharedSnapshot::replace(ContextSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

core::Result<ObserverHandle> start_ax_observer(std::shared_ptr<SharedSnapshot> shared) {
  if (!has_accessibility_permission()) {
    return core::fail(
        "Accessibility permission not granted. Turn on desktop accessibility in Tavro's settings or in your "
        "system settings.");
  }
  auto initial = safe_snapshot(gather_snapshot);
  if (!initial) log().warn("Initial AX snapshot failed ({}) — starting empty", initial.error());
  shared->replace(initial ? std::move(*initial) : ContextSnapshot::empty_now());

  auto on_change = [shared](std::string_view what) {
    log().debug("AX notification: {}", what);
    // Whatever changed, the reading follows the application that is in front now.
    auto snapshot = safe_snapshot(gather_snapshot);
    if (!snapshot) {
      log().warn("AX observer callback caught a failure; snapshot skipped ({})", snapshot.error());
      return;
    }
    shared->replace(std::move(*snapshot));
  };
  auto watch = platform::watch_desktop(std::move(on_change));
  if (!watch) return core::fail(watch.error());
  return std::move(*watch);
}

struct ContextLayer::State {
  std::shared_ptr<SharedSnapshot> shared = std::make_shared<SharedSnapshot>();
  ObserverHandle observer;
};

ContextLayer::ContextLayer() : state_(std::make_shared<State>()) {}
ContextLayer::~ContextLayer() = default;
ContextLayer::ContextLayer(ContextLayer&&) noexcept = default;
ContextLayer& ContextLayer::operator=(ContextLayer&&) noexcept = default;

ContextSnapshot ContextLayer::snapshot() const {
  if (!state_) return ContextSnapshot::empty_now();  // moved from
  return state_->shared->copy();
}

core::Status ContextLayer::start(bool permission, const std::function<void()>& request_permission) {
  if (!state_) state_ = std::make_shared<State>();
  log().info("Context layer starting (AX Observer)");
  auto started = [&]() -> core::Status {
    if (!permission) {
      log().warn("Accessibility permission not granted — requesting from user");
      if (request_permission) request_permission();
      return core::fail("Accessibility permission required. Turn on desktop accessibility in your system settings and restart Tavro.");
    }
    auto observer = start_ax_observer(state_->shared);
    if (!observer) {
      log().error("Failed to start AX observer: {}", observer.error());
      return core::fail(observer.error());
    }
    if (state_->observer) {
      state_->observer.reset();
      log().info("AX observer stopped");
    }
    state_->observer = std::move(*observer);
    log().info("AX observer started successfully");
    return {};
  }();
  if (started) {
    log().info("Context layer started");
  } else {
    log().warn("Context layer failed to start: {}", started.error());
  }
  return started;
}

}  // namespace context::accessibility
