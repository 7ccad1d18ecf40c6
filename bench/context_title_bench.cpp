// How soon the context layer's snapshot holds the new title after the frontmost window renames
// itself (a browser switching tabs). BM_TitleFollowed: from the rename request to a snapshot with
// the new title, through the real observer thread (PropertyNotify, then a whole new reading of
// the frontmost application, its accessibility tree included). The peer, BM_PeerPropertyNotify,
// is the floor: a bare Xlib client waiting for the same PropertyNotify and reading the title.
// Goal: BM_TitleFollowed median at most 100 ms.
//
// A private Xvfb with openbox and a session bus (AT-SPI answers as on a desktop); the window is
// the GTK test window of the accessibility tests, which retitles itself on each SIGUSR1.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/accessibility/accessibility.h"
#include "platform/desktop_context.h"
#include "platform/permissions.h"
#include "support/x_session.h"
// Last: Xlib's macros clash with the names above.
#include "platform/linux/x11_properties.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTitles = 2000;  // more renames than all repetitions of both benchmarks need

class Desktop {
 public:
  Desktop() {
    auto session = tavro_test::XSession::start({.window_manager = true, .session_bus = true});
    if (!session) throw std::runtime_error(session.error());
    session_ = std::move(*session);
    std::vector<std::string> args = {"--title", "tab 0", "--text", "words"};
    for (int i = 1; i <= kTitles; ++i) args.insert(args.end(), {"--rename", "tab " + std::to_string(i)});
    auto window = session_->launch(TAVRO_AX_TEST_WINDOW, std::move(args));
    if (!window) throw std::runtime_error(window.error());
    window_ = *window;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto front = platform::frontmost_app();
      if (front && front->pid == window_->pid()) {
        id_ = front->window;
        break;
      }
      if (Clock::now() > give_up) throw std::runtime_error("the test window never came to the front");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Asks the window to retitle itself; returns the title it takes.
  std::string rename() {
    if (renamed_ >= kTitles || !window_->send_signal(SIGUSR1)) throw std::runtime_error("cannot rename the window");
    return "tab " + std::to_string(++renamed_);
  }

  [[nodiscard]] Window window() const { return id_; }

 private:
  std::unique_ptr<tavro_test::XSession> session_;
  std::shared_ptr<platform::ChildProcess> window_;
  Window id_ = None;
  int renamed_ = 0;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_TitleFollowed(benchmark::State& state) {
  Desktop& screen = desktop();
  // The observer starts only with desktop accessibility on, switched here on the private bus.
  if (auto refused = platform::request_permission("accessibility", [] { return true; })) {
    state.SkipWithError(refused->c_str());
    return;
  }
  context::accessibility::ContextLayer layer;
  if (!layer.start(true, {})) {
    state.SkipWithError("the context layer did not start");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string title = screen.rename();
    while (layer.snapshot().window_title != title) {
      if (Clock::now() - start > std::chrono::seconds(5)) {
        state.SkipWithError("the snapshot never followed the title");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_TitleFollowed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PeerPropertyNotify(benchmark::State& state) {
  Desktop& screen = desktop();
  auto watcher = platform::x11::open_display();
  Display* d = watcher.get();
  XSelectInput(d, screen.window(), PropertyChangeMask);
  XSync(d, False);
  const Atom name = platform::x11::atom(d, "_NET_WM_NAME");
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string title = screen.rename();
    for (bool seen = false; !seen;) {
      while (!seen && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        seen = event.type == PropertyNotify && event.xproperty.atom == name &&
               platform::x11::window_title(d, screen.window()) == title;
      }
      if (seen) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      if (::poll(&fd, 1, 5000) <= 0) {
        state.SkipWithError("no PropertyNotify");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_PeerPropertyNotify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
