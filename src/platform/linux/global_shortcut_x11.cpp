/*
 * Grabs Ctrl+G on the root window through its own Xlib connection and reports each press and
 * release to a handler on a background thread. grab_ctrl_g grabs the key under four lock-modifier
 * combinations. While it does, a temporary error handler notes BadAccess, and any such failure
 * undoes every grab. It then turns on detectable auto-repeat and gives the display to X11Shortcut.
 * X11Shortcut owns the display from then on. Its thread reads events and sleeps in poll on the X
 * socket and an eventfd. The destructor uses that eventfd to wake the thread before joining it.
 */
#include <atomic>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's `Status` macro would rewrite our core::Status.
#undef Status

#include "platform/linux/global_shortcut_x11.h"
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace platform {
namespace {

// The grab is made on the main thread during start-up; this flag is only touched there.
bool g_grab_failed = false;
// Only BadAccess, meaning another client holds the grab, counts as failure; returning 0 lets Xlib
// go on after any error.
int note_grab_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) g_grab_failed = true;
  return 0;
}

// Caps Lock and Num Lock must not stop the shortcut, so every combination is grabbed.
constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11Shortcut final : public GlobalShortcut {
 public:
  X11Shortcut(Display* display, KeyCode key, std::function<void(KeyState)> handler)
      : display_(display), key_(key), handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    // thread_ is the last member, so everything loop reads is set up before the thread starts.
    thread_ = std::jthread([this] { loop(); });
  }

  // The thread must be stopped and joined before display_ is touched here, since it uses the
  // connection without a lock.
  ~X11Shortcut() override {
    stop_ = true;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    Window root = DefaultRootWindow(display_);
    for (unsigned locks : kLockCombinations) XUngrabKey(display_, key_, ControlMask | locks, root);
    XCloseDisplay(display_);
    ::close(wake_);
  }

 private:
  void loop() {
    // Slot 0 is the X connection's socket; slot 1 is the eventfd the destructor writes to.
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stop_) {
      // Events already read into Xlib's queue would not wake poll, so the queue is drained before
      // every wait.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // The handler runs on this thread, not the main thread.
        if (event.type == KeyPress && event.xkey.keycode == key_) handler_(KeyState::Pressed);
        if (event.type == KeyRelease && event.xkey.keycode == key_) handler_(KeyState::Released);
      }
      ::poll(fds, 2, -1);
    }
  }

  Display* display_;
  KeyCode key_;
  std::function<void(KeyState)> handler_;
  int wake_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

}  // namespace

core::Result<std::unique_ptr<GlobalShortcut>> grab_ctrl_g(std::function<void(KeyState)> handler) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return core::fail("cannot open the X display");
  KeyCode key = XKeysymToKeycode(display, XK_g);
  if (key == 0) {
    XCloseDisplay(display);
    return core::fail("the keyboard has no G key");
  }
  Window root = DefaultRootWindow(display);
  // The first XSync lets earlier errors reach the previous handler; the second waits for the
  // server's answers to all grabs, so their errors arrive before that handler is restored.
  g_grab_failed = false;
  XSync(display, False);
  auto previous = XSetErrorHandler(note_grab_error);
  for (unsigned locks : kLockCombinations) XGrabKey(display, key, ControlMask | locks, root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  // One combination failing undoes all four, so no partial grab is left.
  if (g_grab_failed) {
    for (unsigned locks : kLockCombinations) XUngrabKey(display, key, ControlMask | locks, root);
    XCloseDisplay(display);
    return core::fail("Ctrl+G is already taken by another application");
  }
  // Without this, holding the key sends a release before every repeated press.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XFlush(display);
  // From here the shortcut object owns the display and closes it in its destructor.
  return std::unique_ptr<GlobalShortcut>(new X11Shortcut(display, key, std::move(handler)));
}

}  // namespace platform
