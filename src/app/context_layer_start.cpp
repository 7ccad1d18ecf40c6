#include "app/context_layer_start.h"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/onboarding.h"
#include "context/accessibility/accessibility.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using context::accessibility::ContextLayer;

constexpr auto kCheckEvery = 500ms;

boost::asio::awaitable<bool> ready_to_start(Application& application) {
  // The file check first: the permission probe asks the audio system too.
  if (!onboarding::is_onboarding_complete()) co_return false;
  auto check = [&application] { return application.setup.check_permissions(); };
  const core::Json permissions = co_await application.runtime.run_blocking(std::move(check));
  co_return permissions.is_object() && permissions.value("accessibility", false);
}

boost::asio::awaitable<void> context_layer_start(Application& application) {
  // GCC 12 miscompiles a co_await inside a loop condition: the result is named first.
  for (;;) {
    const bool ready = co_await ready_to_start(application);
    if (ready) break;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kCheckEvery);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  ContextLayer layer;
  {
    std::lock_guard lock(application.lock);
    layer = std::exchange(application.app.context_layer, ContextLayer{});
  }
  // Starting waits for the observer thread's first report: blocking work.
  // No request when the switch went off meanwhile: turning desktop accessibility on changes the
  // whole desktop for good, which only the user decides (onboarding, settings).
  auto start = [&layer] { (void)layer.start(context::accessibility::has_accessibility_permission(), {}); };
  co_await application.runtime.run_blocking(std::move(start));
  std::lock_guard lock(application.lock);
  application.app.context_layer = std::move(layer);
}

}  // namespace

void start_context_layer(Application& application) { application.runtime.spawn(context_layer_start(application)); }

void connect_frontmost_app(Application& application) {
  application.services.frontmost_app = [&application]() -> std::optional<std::string> {
    std::lock_guard lock(application.lock);
    return application.app.context_layer.snapshot().active_app;
  };
}

}  // namespace app
